#include "qel/facet/geometry/uv_crossings.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <utility>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/step/surface_eval.hpp"
#include "geometry/uv_plane.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// An angle brought into [0, 2 pi).
double turn(double x) {
    double m = std::fmod(x, kTwoPi);
    if (m < 0) m += kTwoPi;
    return m;
}

double polygon_length(const std::vector<Vec3>& points, bool closed) {
    double len = 0;
    for (std::size_t i = 1; i < points.size(); ++i) len += norm(sub(points[i], points[i - 1]));
    if (closed) len += norm(sub(qel::at(points, 0), qel::at(points, points.size() - 1)));
    return len;
}

// The unrolling of one surface: (u, v) of a point and the two periods (0: not periodic).
struct UvMap {
    std::function<Vec2(const Vec3&)> uv;
    double pu = 0;
    double pv = 0;
};

// Angle of a point about an axis through `base`, in the plane_frame of the axis.
struct AxisAngle {
    Vec3 base{};
    PlaneFrame frame{};
    double operator()(const Vec3& p) const { return angle_about(p, base, frame); }
};

Vec2 or_zero(const std::optional<Vec2>& uv) { return uv ? *uv : Vec2{0, 0}; }

// Nothing for a Sphere: its faces are never counted.
std::optional<UvMap> uv_map(const Surface& surface, const Vec3& p0) {
    return std::visit(
        [&](const auto& s) -> std::optional<UvMap> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Plane>) {
                const PlaneFrame f = plane_frame(s.normal);
                return UvMap{[f](const Vec3& p) { return Vec2{dot(f.e1, p), dot(f.e2, p)}; }};
            } else if constexpr (std::is_same_v<S, Cylinder> || std::is_same_v<S, Cone>) {
                const AxisAngle theta{s.origin, plane_frame(s.axis)};
                const double t0 = wrap_angle(theta(p0));
                return UvMap{[theta, t0, s](const Vec3& p) {
                                 return Vec2{s.r * wrap_angle(theta(p) - t0), dot(sub(p, s.origin), s.axis)};
                             },
                             kTwoPi * s.r};
            } else if constexpr (std::is_same_v<S, Torus>) {
                const AxisAngle theta{s.center, plane_frame(s.axis)};
                const auto phi = [s](const Vec3& p) { return torus_phi(s, p); };
                const double t0 = wrap_angle(theta(p0));
                const double phi0 = phi(p0);
                return UvMap{[theta, phi, t0, phi0, s](const Vec3& p) {
                                 return Vec2{s.major * wrap_angle(theta(p) - t0), s.minor * wrap_angle(phi(p) - phi0)};
                             },
                             kTwoPi * s.major, kTwoPi * s.minor};
            } else if constexpr (std::is_same_v<S, Sphere>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, Helicoid>) {
                return UvMap{[surface](const Vec3& p) { return or_zero(helicoid_uv(surface, p)); }};
            } else if constexpr (std::is_same_v<S, HeightField>) {
                return UvMap{[s](const Vec3& p) {
                    const Vec3 d = sub(p, s.origin);
                    return Vec2{dot(d, s.x), dot(d, s.y)};
                }};
            } else if constexpr (std::is_same_v<S, TubeField>) {
                const double a0 = or_zero(tubefield_uv(surface, p0))[0];
                return UvMap{[surface, a0, major = s.major](const Vec3& p) {
                                 const Vec2 ab = or_zero(tubefield_uv(surface, p));
                                 return Vec2{major * turn(ab[0] - a0), major * ab[1]};
                             },
                             kTwoPi * s.major};
            } else if constexpr (std::is_same_v<S, Pipe>) {
                const double a0 = or_zero(pipe_uv(surface, p0))[0];
                const double len = polygon_length(s.spine, false);
                return UvMap{[surface, a0, len, r = s.r](const Vec3& p) {
                                 const Vec2 ab = or_zero(pipe_uv(surface, p));
                                 return Vec2{r * turn(ab[0] - a0 + kPi), len * ab[1]};
                             },
                             kTwoPi * s.r};
            } else {
                const double len = polygon_length(s.curve, s.closed);
                // A closed profile's parameter is an angle: a full turn spans the whole length.
                const double turn_len = s.closed ? kTwoPi : 1.0;
                return UvMap{[surface, len, turn_len](const Vec3& p) {
                                 const Vec2 ab = or_zero(extrusion_uv(surface, p));
                                 return Vec2{ab[0] * len / turn_len, ab[1]};
                             },
                             s.closed ? len : 0.0};
            }
        },
        surface);
}

struct Sample {
    Vec2 uv{};
    Id id = 0;
};

struct UvSegment {
    Vec2 a{};
    Vec2 b{};
    Id ida = 0;
    Id idb = 0;
    // The boundary step the segment stands for; the step across a period's
    // seam stands as two copies, one shifted by a period.
    std::size_t step = 0;
    bool across = false;
    double umin() const { return std::fmin(a[0], b[0]); }
    double umax() const { return std::fmax(a[0], b[0]); }
    double vmin() const { return std::fmin(a[1], b[1]); }
    double vmax() const { return std::fmax(a[1], b[1]); }
};

bool boxes_meet(const UvSegment& a, const UvSegment& b) {
    return !(b.umin() > a.umax() || a.umin() > b.umax() || b.vmin() > a.vmax() || b.vmax() < a.vmin());
}

bool cross_apart(const UvSegment& a, const UvSegment& b) {
    if (b.ida == a.ida || b.ida == a.idb || b.idb == a.ida || b.idb == a.idb) return false;
    return segments_cross(a.a, a.b, b.a, b.b);
}

// Counts crossing pairs of segments. A pair of boundary steps counts once,
// however many of their copies across a seam cross: the copies of two steps
// that cross beside the seam meet on both sides of it.
class CrossingTally {
public:
    void add(const UvSegment& a, const UvSegment& b) {
        if (!a.across && !b.across) ++plain_;
        else across_.insert({std::min(a.step, b.step), std::max(a.step, b.step)});
    }
    std::uint64_t count() const { return plain_ + across_.size(); }

private:
    std::uint64_t plain_ = 0;
    std::set<std::pair<std::size_t, std::size_t>> across_;
};

constexpr std::size_t kGridFrom = 256;  // fewer segments are swept along u alone

// The number of crossing pairs the sweep along u counts (pairs whose closed
// boxes meet, sharing no sample, that cross), found through a grid of cells
// over (u, v): each segment is listed in the cells its box covers, and a pair
// is looked at in the first cell both cover. The sweep pairs a segment with
// every later one in its u range, on a face with many holes a whole column of
// them. Nothing for few segments or coordinates that are not finite.
std::optional<std::uint64_t> grid_crossings(const std::vector<UvSegment>& segments) {
    const std::size_t n = segments.size();
    if (n < kGridFrom) return std::nullopt;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY}, lengths = 0;
    for (const UvSegment& s : segments) {
        for (const Vec2& q : {s.a, s.b})
            for (int c = 0; c < 2; ++c) {
                if (!std::isfinite(q[c])) return std::nullopt;
                lo[c] = std::min(lo[c], q[c]);
                hi[c] = std::max(hi[c], q[c]);
            }
        lengths += std::max(s.umax() - s.umin(), s.vmax() - s.vmin());
    }
    double cell = std::max(2 * lengths / static_cast<double>(n), 1e-300);
    const auto count_of = [&](int c) { return static_cast<std::size_t>(std::min((hi[c] - lo[c]) / cell, 1e9)) + 1; };
    while (static_cast<double>(count_of(0)) * static_cast<double>(count_of(1)) > 4.0 * static_cast<double>(n))
        cell *= 2;
    const std::size_t nu = count_of(0), nv = count_of(1);
    // Monotone in x, so boxes that meet share the cell of a common point.
    const auto index = [&](int c, double x) {
        const double at = std::floor((x - lo[c]) / cell);
        return at <= 0 ? std::size_t{0} : std::min(static_cast<std::size_t>(at), (c == 0 ? nu : nv) - 1);
    };
    struct Range {
        std::size_t u0, u1, v0, v1;
    };
    std::vector<Range> ranges;
    ranges.reserve(n);
    for (const UvSegment& s : segments)
        ranges.push_back({index(0, s.umin()), index(0, s.umax()), index(1, s.vmin()), index(1, s.vmax())});
    std::vector<std::size_t> start(nu * nv + 1, 0);
    for (const Range& r : ranges)
        for (std::size_t u = r.u0; u <= r.u1; ++u)
            for (std::size_t v = r.v0; v <= r.v1; ++v) ++start[u * nv + v + 1];
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    std::vector<std::size_t> items(start.back());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t u = ranges[i].u0; u <= ranges[i].u1; ++u)
            for (std::size_t v = ranges[i].v0; v <= ranges[i].v1; ++v) items[fill[u * nv + v]++] = i;
    CrossingTally tally;
    for (std::size_t u = 0; u < nu; ++u)
        for (std::size_t v = 0; v < nv; ++v)
            for (std::size_t x = start[u * nv + v]; x < start[u * nv + v + 1]; ++x)
                for (std::size_t y = x + 1; y < start[u * nv + v + 1]; ++y) {
                    const Range& rx = ranges[items[x]];
                    const Range& ry = ranges[items[y]];
                    if (std::max(rx.u0, ry.u0) != u || std::max(rx.v0, ry.v0) != v) continue;
                    const UvSegment& a = segments[items[x]];
                    const UvSegment& b = segments[items[y]];
                    if (boxes_meet(a, b) && cross_apart(a, b)) tally.add(a, b);
                }
    return tally.count();
}

constexpr std::uint64_t kLineSamples = 8;  // interior points of a straight edge on a curved surface

// Interior samples of the edge of one use, in the use's direction; with
// `lines` also those of a straight edge.
std::vector<Vec3> use_interior(const Polyhedron& p, const EdgeUse& use, bool lines) {
    const Edge& e = qel::at(p.edges, use.edge);
    std::uint64_t n = 0;
    if (holds_alternative<Circle>(e.curve)) n = 32;
    else if (holds_alternative<Arc>(e.curve)) n = saturating_cast<std::uint64_t>(std::ceil(arc_sweep(p, use.edge) / (kPi / 16)));
    else if (holds_alternative<Spline>(e.curve)) n = 16;
    else if (lines) n = kLineSamples;
    std::vector<Vec3> pts = n >= 2 ? sample_edge(p, use.edge, n) : std::vector<Vec3>{};
    if (!use.forward) std::reverse(pts.begin(), pts.end());
    return pts;
}

// Whether a loop winds once around a periodic direction (coordinate c, period
// period); a loop of one full circle decides by its axis instead.
bool loop_winds(const Polyhedron& p, const Surface& surface, const Loop& loop, const std::vector<Sample>& samples,
                int c, double period, bool around_axis) {
    if (loop.size() == 1) {
        const auto* circle = get_if<Circle>(&qel::at(p.edges, loop[0].edge).curve);
        const Vec3* axis = nullptr;
        if (const auto* s = std::get_if<Cylinder>(&surface)) axis = &s->axis;
        if (const auto* s = std::get_if<Cone>(&surface)) axis = &s->axis;
        if (const auto* s = std::get_if<Torus>(&surface)) axis = &s->axis;
        if (circle && axis) {
            const double along = std::fabs(dot(circle->axis, *axis));
            return around_axis ? along > 0.5 : along <= 0.5;
        }
    }
    long long sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double step = samples[(i + 1) % samples.size()].uv[c] - samples[i].uv[c];
        if (step < -period / 2) ++sum;
        if (step > period / 2) --sum;
    }
    return sum != 0;
}

}  // namespace

PlaneFrame plane_frame(const Vec3& n) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    Vec3 h{0, 1, 0};
    if (ax <= ay && ax <= az) h = {1, 0, 0};
    else if (az < ay) h = {0, 0, 1};
    const Vec3 c = cross(h, n);
    const Vec3 e1 = step::unit_or_zero(c);
    return {e1, cross(n, e1)};
}

namespace {

std::uint64_t count_uv_crossings(const Polyhedron& p, const Face& face, bool projected) {
    Vec3 p0{0, 0, 0};
    for (const Loop& loop : face.loops)
        if (!loop.empty()) {
            p0 = qel::at(p.vertices, qel::at(p.edges, loop[0].edge).a);
            break;
        }
    const std::optional<UvMap> map = uv_map(face.surface, p0);
    if (!map) return 0;

    // Projected, a boundary point is first moved to its nearest point on the
    // surface, and a straight edge on a curved surface is followed point by
    // point: the curves a reader builds on the face from its edges.
    const bool lines = projected && !holds_alternative<Plane>(face.surface);
    const auto place = [&](const Vec3& q) {
        if (lines)
            if (const std::optional<Vec3> on = project_to_surface(face.surface, q)) return map->uv(*on);
        return map->uv(q);
    };
    std::vector<std::vector<Sample>> loops;
    Id fresh = p.vertices.size();
    for (const Loop& loop : face.loops) {
        std::vector<Sample> samples;
        for (const EdgeUse& use : loop) {
            const Id start = use_start(qel::at(p.edges, use.edge), use);
            samples.push_back({place(qel::at(p.vertices, start)), start});
            for (const Vec3& q : use_interior(p, use, lines)) samples.push_back({place(q), fresh++});
        }
        loops.push_back(std::move(samples));
    }

    // A step longer than half a period crosses the period's seam. Unprojected
    // it is left out. Projected, it stands as two copies, one from each end
    // with the other end shifted by the period: a straight edge laid onto a
    // thin cylinder sweeps round its axis, and where it crosses another edge
    // beside the seam only the copies show it.
    std::vector<UvSegment> segments;
    for (const auto& samples : loops)
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            const Sample& t = samples[(i + 1) % samples.size()];
            Vec2 shift{0, 0};
            for (int c = 0; c < 2; ++c) {
                const double period = c == 0 ? map->pu : map->pv;
                const double d = t.uv[c] - s.uv[c];
                if (period > 0 && std::fabs(d) > period / 2) shift[c] = d > 0 ? -period : period;
            }
            const std::size_t step = segments.size();
            if (shift[0] == 0 && shift[1] == 0) {
                segments.push_back({s.uv, t.uv, s.id, t.id, step});
            } else if (projected) {
                const Vec2 t_shifted{t.uv[0] + shift[0], t.uv[1] + shift[1]};
                const Vec2 s_shifted{s.uv[0] - shift[0], s.uv[1] - shift[1]};
                segments.push_back({s.uv, t_shifted, s.id, t.id, step, true});
                segments.push_back({s_shifted, t.uv, s.id, t.id, step, true});
            }
        }

    for (int c = 0; c < 2; ++c) {
        const double period = c == 0 ? map->pu : map->pv;
        if (!(period > 0)) continue;
        std::uint64_t winding = 0;
        for (std::size_t l = 0; l < loops.size(); ++l)
            if (loop_winds(p, face.surface, face.loops[l], loops[l], c, period, c == 0)) ++winding;
        if (winding % 2 == 1) return winds_alone;
    }

    if (const std::optional<std::uint64_t> count = grid_crossings(segments)) return *count;
    std::vector<std::size_t> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return total_less(segments[x].umin(), segments[y].umin());
    });
    CrossingTally tally;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const UvSegment& a = segments[order[i]];
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            const UvSegment& b = segments[order[j]];
            if (b.umin() > a.umax()) break;
            if (b.vmin() > a.vmax() || b.vmax() < a.vmin()) continue;
            if (b.ida == a.ida || b.ida == a.idb || b.idb == a.ida || b.idb == a.idb) continue;
            if (segments_cross(a.a, a.b, b.a, b.b)) tally.add(a, b);
        }
    }
    return tally.count();
}

}  // namespace

std::uint64_t uv_crossings(const Polyhedron& p, const Face& face) { return count_uv_crossings(p, face, false); }

std::uint64_t projected_uv_crossings(const Polyhedron& p, const Face& face) {
    return count_uv_crossings(p, face, true);
}

std::vector<HelicoidSide> helicoid_straight_sides(const Polyhedron& p, const step::Face& face) {
    std::vector<HelicoidSide> sides;
    if (!std::holds_alternative<step::Helicoid>(face.surface)) return sides;
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop) {
            const step::Edge& e = qel::at(p.edges, u.edge);
            if (!holds_alternative<step::Line>(e.curve)) continue;
            const auto ua = step::helicoid_uv(face.surface, qel::at(p.vertices, e.a));
            const auto ub = step::helicoid_uv(face.surface, qel::at(p.vertices, e.b));
            if (ua && ub) sides.push_back({u.edge, e.a, e.b, *ua, *ub});
        }
    return sides;
}

}  // namespace qel::facet
