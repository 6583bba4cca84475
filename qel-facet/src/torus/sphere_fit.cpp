// Sphere fit, candidate deviations, round-set points and radius snapping. The
// deviations take the largest value with NaN skipped, so a point that cannot be
// measured never refuses a fit on its own.
#include "qel/facet/torus/sphere_fit.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/torus_sums.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kCoarseGrid = 0.005;  // round radius grid, model units (0.05 mm)

// Keeps the larger value; a NaN value leaves the maximum as it was.
void keep_max(double& m, double v) {
    if (v > m)
        m = v;
}

// Orders point lists by the room they have.
bool less_room(const returned_array<Vec3>& a, const returned_array<Vec3>& b) { return a.capacity() < b.capacity(); }

}  // namespace

std::optional<SphereFit> fit_sphere(std::span<const Vec3> points) {
    Mat4 m{};
    std::array<double, 4> v{};
    for (const Vec3& p : points) {
        const std::array<double, 4> a{2 * p[0], 2 * p[1], 2 * p[2], 1};
        const double b = step::dot(p, p);
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j)
                m[i][j] += a[i] * a[j];
            v[i] += b * a[i];
        }
    }
    const auto solution = solve4(m, v);
    if (!solution)
        return std::nullopt;
    const Vec3 c{(*solution)[0], (*solution)[1], (*solution)[2]};
    const double r2 = step::dot(c, c) + (*solution)[3];
    if (!(r2 > 0))
        return std::nullopt;
    SphereFit fit{c, std::sqrt(r2), 0};
    for (const Vec3& p : points)
        keep_max(fit.max_dev, std::fabs(step::norm(step::sub(p, c)) - fit.r));
    return fit;
}

double torus_max_deviation(std::span<const Vec3> points, const Vec3& center, const Vec3& axis, double major,
                           double minor) {
    const PlaneFrame f = plane_frame(axis);
    return largest_torus_distance(points, {center, f.e1, f.e2, axis, major, minor});
}

double max_deviation(const TorusCandidate& candidate, std::span<const Vec3> points) {
    if (const auto* t = std::get_if<TorusForm>(&candidate))
        return torus_max_deviation(points, t->centre, t->axis, t->major, t->minor);
    const auto& s = std::get<SphereForm>(candidate);
    double worst = 0;
    for (const Vec3& p : points)
        keep_max(worst, std::fabs(step::norm(step::sub(p, s.centre)) - s.r));
    return worst;
}

returned_array<Vec3> torus_candidate_step(const Provider& provider, const std::vector<Shape>& rounds,
                                          const RoundKey& key) {
    returned_array<Vec3> points;
    fill_candidate_points(provider, rounds, key, points);
    return points;
}

void fill_candidate_points(const Provider& provider, const std::vector<Shape>& rounds, const RoundKey& key,
                           returned_array<Vec3>& points) {
    // Sized first: a region's list runs to megabytes, and growing it by
    // doubling would copy it and hold up to twice its size.
    std::size_t n = 0;
    for (const Id k : key)
        for (const Id f : qel::at(rounds, k).facets)
            n += provider_face(provider, f).vertices.size();
    points.clear();
    if (n > points.capacity())
        points.reserve(std::max(n, points.capacity() + points.capacity() / 2));
    for (const Id k : key)
        for (const Id f : qel::at(rounds, k).facets) {
            const ProviderFace& face = provider_face(provider, f);
            points.insert(points.end(), face.vertices.begin(), face.vertices.end());
        }
}

returned_array<Vec3> PointLists::take() {
    const std::lock_guard held(lock_);
    if (kept_.empty())
        return {};
    auto roomiest = std::max_element(kept_.begin(), kept_.end(), less_room);
    returned_array<Vec3> list = std::move(*roomiest);
    kept_.erase(roomiest);
    return list;
}

void PointLists::give(returned_array<Vec3> list) {
    list.clear();
    const std::lock_guard held(lock_);
    kept_.push_back(std::move(list));
    if (kept_.size() > keep_)
        kept_.erase(std::min_element(kept_.begin(), kept_.end(), less_room));
}

double snap_fitted_radius(double f, double tol, double radius_step) {
    if (radius_step == 0)
        return f;
    double k = std::rint(f / kCoarseGrid) * kCoarseGrid;
    if (std::fabs(k - f) > 0.2 * tol)
        k = std::rint(f / radius_step) * radius_step;
    return std::fabs(k - f) <= tol ? k : f;
}

}  // namespace qel::facet
