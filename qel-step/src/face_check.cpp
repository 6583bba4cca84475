#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/check.hpp"
#include "qel/step/face_domain.hpp"

namespace qel::step {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

using VertexId = std::optional<std::uint64_t>;

struct Sample {
    Vec2 uv{};
    VertexId vertex;
};

struct Segment {
    VertexId start_vertex;
    std::size_t loop = 0;
    std::size_t index = 0;
    Vec2 start{};
    Vec2 end{};
    VertexId end_vertex;
};

// Scales that turn the raw parameters into lengths; nothing for the kinds
// that are not checked.
std::optional<Vec2> uv_scales(const Surface& surface) {
    return std::visit(
        [](const auto& s) -> std::optional<Vec2> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Plane>) return Vec2{1, 1};
            else if constexpr (std::is_same_v<S, Cylinder>) return Vec2{s.r, 1};
            else if constexpr (std::is_same_v<S, Cone>) return Vec2{std::max(std::fabs(s.r), 1e-9), 1};
            else if constexpr (std::is_same_v<S, Torus>) return Vec2{s.major, s.minor};
            else if constexpr (std::is_same_v<S, Sphere>) return Vec2{s.r, s.r};
            else if constexpr (std::is_same_v<S, HeightField>) return Vec2{s.u[1], s.v[1]};
            else return std::nullopt;
        },
        surface);
}

// Samples per edge: one for a line, eight per spline span, and for circles
// and arcs enough that each chord stays within 0.1 tol of the curve.
std::size_t sample_count(const Curve& curve, double tol) {
    return std::visit(
        [&](const auto& c) -> std::size_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Line>) {
                return 1;
            } else if constexpr (std::is_same_v<C, Spline>) {
                if (c.poles.size() < 4) fault("spline with fewer than four poles");
                return 8 * (c.poles.size() - 3);
            } else {
                double sweep = two_pi;
                if constexpr (std::is_same_v<C, Arc>) sweep = std::fabs(c.sweep);
                double cosine = std::max(1.0 - 0.1 * tol / c.r, -1.0);
                if (std::isnan(cosine)) cosine = -1.0;
                const std::size_t n = qel::saturating_cast<std::size_t>(std::ceil(sweep / (2.0 * std::acos(cosine))));
                return std::clamp<std::size_t>(n, 8, 4096);
            }
        },
        curve);
}

double point_segment_distance(const Vec2& p, const Vec2& a, const Vec2& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

double segment_distance(const Segment& a, const Segment& b) {
    if (segments_cross(a.start, a.end, b.start, b.end)) return 0.0;
    double d = point_segment_distance(a.start, b.start, b.end);
    d = std::fmin(d, point_segment_distance(a.end, b.start, b.end));
    d = std::fmin(d, point_segment_distance(b.start, a.start, a.end));
    return std::fmin(d, point_segment_distance(b.end, a.start, a.end));
}

bool share_vertex(const Segment& a, const Segment& b) {
    for (const VertexId& x : {a.start_vertex, a.end_vertex})
        for (const VertexId& y : {b.start_vertex, b.end_vertex})
            if (x && y && *x == *y) return true;
    return false;
}

}  // namespace

std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol) {
    const std::optional<Vec2> scales = uv_scales(face.surface);
    if (!scales) return std::nullopt;
    const double su = (*scales)[0], sv = (*scales)[1];
    const SurfaceKind kind = kind_of(face.surface);
    const bool flat = kind == SurfaceKind::Plane || kind == SurfaceKind::HeightField;
    const Frame frame = face_frame(brep, face);

    // Raw (u,v) of a point, unwrapped against the previous sample and scaled.
    const auto scaled_uv = [&](const Vec3& p, const std::vector<Sample>& poly) {
        Vec2 uv = face_uv(face.surface, frame, p);
        if (!poly.empty() && !flat) {
            uv[0] = unwrap_near(uv[0], poly.back().uv[0] / su, two_pi);
            if (kind == SurfaceKind::Torus) uv[1] = unwrap_near(uv[1], poly.back().uv[1] / sv, two_pi);
        }
        return Vec2{uv[0] * su, uv[1] * sv};
    };

    std::vector<std::vector<Sample>> polylines;
    for (const Loop& loop : face.loops) {
        std::vector<Sample> poly;
        for (const EdgeUse& use : loop) {
            const Edge& edge = qel::at(brep.edges, use.edge);
            const std::size_t n = sample_count(edge.curve, tol);
            const std::uint64_t start = use_start(edge, use);
            bool first = true;
            for_each_use_point(brep, use, n, [&](const Vec3& pt) {
                const bool k0 = first;
                first = false;
                const Vec2 uv = scaled_uv(pt, poly);
                if (k0 && !poly.empty() && std::hypot(uv[0] - poly.back().uv[0], uv[1] - poly.back().uv[1]) < tol)
                    return;
                poly.push_back({uv, k0 ? VertexId{start} : VertexId{}});
            });
        }
        if (!poly.empty()) {
            const Edge& first = qel::at(brep.edges, loop.front().edge);
            const Vec3& p = qel::at(brep.vertices, use_start(first, loop.front()));
            const Sample closing{scaled_uv(p, poly), poly.front().vertex};
            poly.push_back(closing);
        }
        polylines.push_back(std::move(poly));
    }

    std::vector<Segment> segments;
    for (std::size_t l = 0; l < polylines.size(); ++l) {
        const auto& poly = polylines[l];
        for (std::size_t i = 0; i + 1 < poly.size(); ++i)
            segments.push_back({poly[i].vertex, l, i, poly[i].uv, poly[i + 1].uv, poly[i + 1].vertex});
    }
    if (segments.empty()) return std::nullopt;

    const auto low_u = [](const Segment& s) { return std::fmin(s.start[0], s.end[0]); };
    const auto high_u = [](const Segment& s) { return std::fmax(s.start[0], s.end[0]); };
    std::stable_sort(segments.begin(), segments.end(), [&](const Segment& a, const Segment& b) {
        return qel::total_less(low_u(a), low_u(b));
    });

    const double margin = 0.005 * tol;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& a = segments[i];
        const double reach = high_u(a) + margin;
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const Segment& b = segments[j];
            if (low_u(b) > reach) break;
            if (a.loop == b.loop) {
                const std::size_t gap = a.index > b.index ? a.index - b.index : b.index - a.index;
                if (gap < 2) continue;
            } else if (!flat) {
                continue;
            }
            if (share_vertex(a, b)) continue;
            if (margin > segment_distance(a, b))
                return Crossing{a.start_vertex, a.end_vertex, b.start_vertex, b.end_vertex};
        }
    }
    return std::nullopt;
}

}  // namespace qel::step
