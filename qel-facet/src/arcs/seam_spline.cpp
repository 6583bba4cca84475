// The spline of a seam between two faces. The run's points are resampled at
// 201 even arc-length fractions and each sample is moved onto the seam (the
// curve where both surfaces meet, or in the one-surface mode a curve on the
// first surface that stays near the second). The spline then interpolates seam
// points at its Greville abscissae; 6 poles are tried first, then 9, 15, 27 and
// 51, and the first that stays within the reach of both surfaces at 8 points
// per span is the result. The end poles are the run's ends moved onto the seam.
#include "qel/facet/arcs/seam_spline.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr int kProjections = 4;          // projection steps onto A in the one-surface mode
constexpr int kNewtonSteps = 200;        // damped Newton steps onto the seam
constexpr double kConverged = 0.0003;    // of tol: both distances this small ends the steps
constexpr double kOnBothSurfaces = 0.003;        // of tol: a seam point lies this close to both
constexpr double kMaxMove = 10;          // of tol: the farthest a sample may move
constexpr double kDamping = 1.000001;    // diagonal of the 2x2 step system
constexpr double kDampingSq = 1.000002000001;
constexpr double kShortMove = 1e-12;     // a shorter step ends the iteration
constexpr int kDenseSamples = 200;       // the dense seam has this many spans
constexpr std::size_t kPoleLimit = 97;   // pole counts 6, 9, 15, 27, 51 lie below it
constexpr int kChecksPerSpan = 8;

bool is_kind(const Surface& s, SurfaceKind k) { return kind_of(s) == k; }

// Pipes and extrusions get a second, one-surface try.
bool one_surface_kind(const Surface& s) { return is_kind(s, SurfaceKind::Pipe) || is_kind(s, SurfaceKind::Extrusion); }

}  // namespace

ChordPolyline chord_polyline(std::vector<Vec3> points) {
    ChordPolyline line;
    line.lengths.reserve(points.size());
    double k = 0;
    for (std::size_t j = 0; j < points.size(); ++j) {
        if (j > 0) k += norm(sub(points[j], points[j - 1]));
        line.lengths.push_back(k);
    }
    line.total = k;
    line.points = std::move(points);
    return line;
}

std::optional<Vec3> seam_point(const Vec3& q0, const SeamContext& ctx) {
    const double tol = ctx.tol;
    Vec3 q = q0;
    if (ctx.one_surface) {
        for (int i = 0; i < kProjections; ++i) {
            const auto sa = signed_distance(*ctx.a, q);
            if (!sa) return std::nullopt;
            q = sub(q, scale(sa->normal, sa->d));
        }
        const auto sb = signed_distance(*ctx.b, q);
        if (!sb) return std::nullopt;
        if (!(std::abs(sb->d) <= ctx.reach * tol) || !(norm(sub(q, q0)) <= kMaxMove * tol)) return std::nullopt;
        return q;
    }
    for (int i = 0; i < kNewtonSteps; ++i) {
        const auto sa = signed_distance(*ctx.a, q);
        const auto sb = signed_distance(*ctx.b, q);
        if (!sa || !sb) return std::nullopt;
        if (std::max(std::abs(sa->d), std::abs(sb->d)) <= kConverged * tol) break;
        const double c = dot(sa->normal, sb->normal);
        const double den = kDampingSq - c * c;
        const double ua = (kDamping * sa->d - c * sb->d) / den;
        const double ub = (kDamping * sb->d - c * sa->d) / den;
        const Vec3 move = add(scale(sa->normal, ua), scale(sb->normal, ub));
        q = sub(q, move);
        if (norm(move) < kShortMove) break;
    }
    const auto sa = signed_distance(*ctx.a, q);
    const auto sb = signed_distance(*ctx.b, q);
    if (!sa || !sb) return std::nullopt;
    if (!(std::max(std::abs(sa->d), std::abs(sb->d)) <= kOnBothSurfaces * tol) || !(norm(sub(q, q0)) <= kMaxMove * tol))
        return std::nullopt;
    return q;
}

std::optional<Vec3> seam_point_at(double f, const ChordPolyline& line, const SeamContext& ctx, bool& failed) {
    const std::size_t count = line.points.size();
    if (count < 2 || line.lengths.size() != count) fault("a seam polyline needs two points");
    const double s = f * line.total;
    const auto first_at = std::lower_bound(line.lengths.begin(), line.lengths.end(), s);
    const std::size_t i = std::clamp<std::size_t>(static_cast<std::size_t>(first_at - line.lengths.begin()), 1, count - 1);
    const double t =
        std::clamp((s - line.lengths[i - 1]) / std::max(line.lengths[i] - line.lengths[i - 1], 1e-300), 0.0, 1.0);
    const Vec3 point = add(line.points[i - 1], scale(sub(line.points[i], line.points[i - 1]), t));
    auto q = seam_point(point, ctx);
    if (!q) failed = true;
    return q;
}

std::optional<std::vector<Vec3>> fit_seam_spline(const step::Surface& a, const step::Surface& b,
                                                 std::span<const Vec3> run, double tol, bool one_surface) {
    if (run.empty()) fault("a seam spline needs a run point");
    if (!signed_distance(a, run[0]) || !signed_distance(b, run[0])) return std::nullopt;
    const SeamContext ctx{&a, &b, tol, one_surface, one_surface ? 0.3 : 0.03};
    const ChordPolyline path = chord_polyline({run.begin(), run.end()});
    if (path.total <= 0) return std::nullopt;

    bool failed = false;
    std::vector<Vec3> dense;
    dense.reserve(kDenseSamples + 1);
    for (int i = 0; i <= kDenseSamples; ++i) {
        const auto q = seam_point_at(static_cast<double>(i) / kDenseSamples, path, ctx, failed);
        if (!q) return std::nullopt;
        dense.push_back(*q);
    }
    const ChordPolyline seam = chord_polyline(std::move(dense));

    const double reach = ctx.reach * tol;
    for (std::size_t m = 6; m < kPoleLimit; m = 2 * m - 3) {
        std::vector<Vec3> targets;
        targets.reserve(m);
        for (std::size_t j = 0; j < m; ++j) {
            const auto y = seam_point_at(step::greville(j, m), seam, ctx, failed);
            if (!y) return std::nullopt;
            targets.push_back(*y);
        }
        const std::vector<Vec3> poles = step::solve_points(step::collocation_rows(m), targets);
        const std::size_t checks = kChecksPerSpan * (m - 3);
        bool follows = true;
        for (std::size_t l = 0; l < checks && follows; ++l) {
            const Vec3 x = step::bspline_point(poles, (static_cast<double>(l) + 0.5) / static_cast<double>(checks));
            const auto da = signed_distance(a, x);
            const auto db = signed_distance(b, x);
            follows = da && db && std::abs(da->d) <= reach && std::abs(db->d) <= reach;
        }
        if (follows) return poles;
    }
    return std::nullopt;
}

bool seam_spline_applies(const Surface& s, const Surface& t) {
    if (is_kind(s, SurfaceKind::Plane) && is_kind(t, SurfaceKind::Plane)) return false;
    if (is_kind(s, SurfaceKind::HeightField) && !one_surface_kind(t)) return false;
    if (is_kind(t, SurfaceKind::HeightField) && !one_surface_kind(s)) return false;
    return true;
}

std::optional<std::vector<Vec3>> fit_seam_spline_either(const Surface& a, const Surface& b, std::span<const Vec3> run,
                                                        double tol) {
    auto poles = fit_seam_spline(a, b, run, tol, false);
    if (!poles && (one_surface_kind(a) || one_surface_kind(b))) poles = fit_seam_spline(a, b, run, tol, true);
    return poles;
}

}  // namespace qel::facet
