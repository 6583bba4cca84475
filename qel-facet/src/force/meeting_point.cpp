// Each step moves the point by the shortest displacement that puts it, to first
// order, on the tangent planes of all surfaces at once: one row (direction n_i
// towards the closest point, offset b_i) per surface, the Gram matrix of the
// directions damped by 1e-9 on its diagonal so that parallel or repeated
// directions still give a solution, solved by elimination with partial pivoting.
#include "qel/facet/force/meeting_point.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr int kMeetingSteps = 20;             // largest number of correction steps
constexpr double kOnSurface = 1e-12;   // closer than this to the closest point: use the normal
constexpr double kGramDamping = 1e-9;      // added to the Gram matrix's diagonal
constexpr double kMeetingStepDone = 1e-9;    // a step shorter than this ends the iteration

// Solves g x = b in place; the last row of equal largest magnitude is the pivot.
std::vector<double> solve_gram(std::vector<std::vector<double>> g, std::vector<double> b) {
    const std::size_t k = b.size();
    for (std::size_t j = 0; j < k; ++j) {
        std::size_t piv = j;
        for (std::size_t r = j; r < k; ++r)
            if (std::fabs(g[r][j]) >= std::fabs(g[piv][j])) piv = r;
        std::swap(g[j], g[piv]);
        std::swap(b[j], b[piv]);
        for (std::size_t r = j + 1; r < k; ++r) {
            const double f = g[r][j] / g[j][j];
            for (std::size_t c = j; c < k; ++c) g[r][c] -= f * g[j][c];
            b[r] -= f * b[j];
        }
    }
    std::vector<double> x(k, 0.0);
    for (std::size_t j = k; j-- > 0;) {
        double s = b[j];
        for (std::size_t c = j + 1; c < k; ++c) s -= g[j][c] * x[c];
        x[j] = s / g[j][j];
    }
    return x;
}

}  // namespace

bool meets_in_solve(const Surface& s) {
    switch (kind_of(s)) {
    case SurfaceKind::Plane:
    case SurfaceKind::Cylinder:
    case SurfaceKind::Cone:
    case SurfaceKind::Torus:
    case SurfaceKind::Sphere: return true;
    default: return false;
    }
}

std::optional<Vec3> meeting_point(std::span<const Surface* const> surfaces, Vec3 start) {
    Vec3 x = start;
    for (int step = 0; step < kMeetingSteps; ++step) {
        std::vector<Vec3> n;
        std::vector<double> b;
        for (const Surface* s : surfaces) {
            if (!meets_in_solve(*s)) continue;
            const auto c = project_to_surface(*s, x);
            if (!c) return std::nullopt;
            const Vec3 d = sub(*c, x);
            const double t = norm(d);
            Vec3 dir;
            if (t > kOnSurface) {
                dir = divide(d, t);
            } else {
                const auto normal = surface_normal(*s, x);
                if (!normal) return std::nullopt;
                dir = *normal;
            }
            n.push_back(dir);
            b.push_back(dot(d, dir));
        }
        const std::size_t k = n.size();
        std::vector<std::vector<double>> g(k, std::vector<double>(k));
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t j = 0; j < k; ++j) g[i][j] = dot(n[i], n[j]);
            g[i][i] += kGramDamping;
        }
        const std::vector<double> lambda = solve_gram(std::move(g), std::move(b));
        Vec3 delta{0, 0, 0};
        for (std::size_t i = 0; i < k; ++i) delta = add(delta, scale(n[i], lambda[i]));
        x = add(x, delta);
        if (norm(delta) < kMeetingStepDone) return x;
    }
    return x;
}

}  // namespace qel::facet
