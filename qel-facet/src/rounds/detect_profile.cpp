// The refit of a long cylinder round: its facets are long strips whose
// vertices all lie on the true cylinder, so a direct least-squares fit to the
// distinct vertices (Gauss-Newton on the inliers of a median-based band)
// measures axis and radius better than the fit from the normals. The refit is
// taken only when it is clearly better and changes the round only a little.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr int kOuterIterations = 4;   // inlier bands at most
constexpr int kBandSteps = 30;            // Gauss-Newton steps per band at most
constexpr double kMinChange = 0.005;  // a radius change below this share of r_mid is not worth taking

double residual(const Vec3& p, const Vec3& c, const Vec3& d, double radius) {
    const Vec3 w = step::sub(p, c);
    return std::fabs(step::norm(step::sub(w, step::scale(d, step::dot(w, d)))) - radius);
}

bool lex_less(const Vec3& a, const Vec3& b) {
    for (int i = 0; i < 3; ++i)
        if (const auto c = total_cmp(a[i], b[i]); c != 0) return c < 0;
    return false;
}

struct Fit {
    Vec3 c;
    Vec3 d;
    Vec3 e1;
    Vec3 e2;
    double radius;
};

// Gauss-Newton steps on the inliers; returns false when the system went singular.
void gauss_newton(const std::vector<Vec3>& inliers, Fit& f, bool free_axis) {
    const std::size_t n = free_axis ? 5 : 3;
    for (int step_no = 0; step_no < kBandSteps; ++step_no) {
        std::vector<std::vector<double>> jtj(n, std::vector<double>(n, 0.0));
        std::vector<double> rhs(n, 0.0);
        for (const Vec3& p : inliers) {
            const Vec3 w = step::sub(p, f.c);
            const double t = step::dot(w, f.d);
            const Vec3 q = step::sub(w, step::scale(f.d, t));
            const double q1 = step::dot(q, f.e1);
            const double q2 = step::dot(q, f.e2);
            const double rho = step::norm(q);
            if (rho < 1e-12) continue;
            const double row[5] = {-q1 / rho, -q2 / rho, -1, -t * q1 / rho, -t * q2 / rho};
            const double res = rho - f.radius;
            for (std::size_t a = 0; a < n; ++a) {
                rhs[a] -= row[a] * res;
                for (std::size_t b = 0; b < n; ++b) jtj[a][b] += row[a] * row[b];
            }
        }
        const auto delta = solve_dense(jtj, rhs, n);
        if (!delta) return;
        const std::vector<double>& x = *delta;
        f.c = step::add(f.c, step::add(step::scale(f.e1, x[0]), step::scale(f.e2, x[1])));
        f.radius += x[2];
        if (free_axis) {
            f.d = step::unit_or_zero(step::add(f.d, step::add(step::scale(f.e1, x[3]), step::scale(f.e2, x[4]))));
            f.e1 = step::unit_or_zero(step::sub(f.e1, step::scale(f.d, step::dot(f.e1, f.d))));
            f.e2 = step::cross(f.d, f.e1);
        }
        double size = 0;
        for (const double v : x) size += std::fabs(v);
        if (size < 1e-7 * std::fabs(f.radius)) return;
    }
}

}  // namespace

double median_cylinder_residual(std::span<const Vec3> points, const Vec3& c, const Vec3& d, double radius) {
    if (points.empty()) fault("median_cylinder_residual of no points");
    std::vector<double> res;
    res.reserve(points.size());
    for (const Vec3& p : points) res.push_back(residual(p, c, d, radius));
    return *upper_median(res);
}

Shape detect_profile(const Provider& provider, const Shape& shape, bool free_axis, double tol, double angle,
                     double grid) {
    if (shape.is_cone() || shape.len < 5 * shape.r_mid) return shape;
    std::vector<Vec3> points;
    for (const ProviderFace* f : facet_refs(provider, shape.facets))
        points.insert(points.end(), f->vertices.begin(), f->vertices.end());
    if (points.empty()) return shape;
    std::sort(points.begin(), points.end(), lex_less);
    points.erase(std::unique(points.begin(), points.end()), points.end());

    Fit f{shape.centre, shape.axis, shape.u, step::cross(shape.axis, shape.u), shape.r_mid};
    const double med0 = median_cylinder_residual(points, f.c, f.d, f.radius);
    if (med0 <= 0.01 * tol) return shape;
    const auto usable = [&] { return step::finite(f.c) && step::finite(f.d) && std::isfinite(f.radius) && f.radius > 0; };
    for (int it = 0; it < kOuterIterations && usable(); ++it) {
        const double threshold = 3 * median_cylinder_residual(points, f.c, f.d, f.radius) + 1e-6;
        std::vector<Vec3> inliers;
        for (const Vec3& p : points)
            if (residual(p, f.c, f.d, f.radius) <= threshold) inliers.push_back(p);
        if (inliers.size() < (free_axis ? 8u : 6u)) break;
        gauss_newton(inliers, f, free_axis);
    }
    if (!usable()) return shape;
    const double change = std::fabs(f.radius - shape.r_mid);
    if (!(median_cylinder_residual(points, f.c, f.d, f.radius) < med0) || change > tol ||
        change < kMinChange * shape.r_mid ||
        std::fabs(step::dot(f.d, shape.axis)) < std::cos(angle * std::numbers::pi / 180))
        return shape;

    Shape out = shape;
    out.axis = step::dot(f.d, shape.axis) < 0 ? step::scale(f.d, -1) : f.d;
    out.u = step::unit_or_zero(step::sub(shape.u, step::scale(out.axis, step::dot(shape.u, out.axis))));
    out.v = step::cross(out.axis, out.u);
    out.centre = step::add(f.c, step::scale(out.axis, step::dot(step::sub(shape.centre, f.c), out.axis)));
    out.r_mid = f.radius;
    out.r = snap_cylinder_radius(f.radius, tol, grid);
    return out;
}

}  // namespace qel::facet
