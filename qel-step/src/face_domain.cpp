#include "qel/step/face_domain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/surface_eval.hpp"
#include "step_vectors.hpp"

namespace qel::step {

std::optional<Frame> sphere_area_frame(const Brep& brep, const Face& face, const Sphere& s) {
    Vec3 n{0, 0, 0};
    for (const Loop& loop : face.loops) {
        const std::vector<Vec3> pts = loop_points(brep, loop);
        for (std::size_t i = 0; i < pts.size(); ++i) n = add(n, area_vector(s.center, pts[i], pts[(i + 1) % pts.size()]));
    }
    const double len = norm(n);
    if (!(len > 1e-12)) return std::nullopt;
    const Vec3 z = divide(n, len);
    const Vec3 x = unit_or_same(cross(z, helper_axis(z)));
    return Frame{x, cross(z, x), z};
}

namespace {

constexpr int kChordParts = 4;       // samples along each chord between border points
constexpr double kLeastGap = 0.05;   // radians: a border this close to a whole turn keeps its frame

Frame sphere_frame(const Brep& brep, const Face& face, const Sphere& s) {
    Vec3 sum{0, 0, 0};
    std::size_t uses = 0;
    for (const Loop& loop : face.loops)
        for (const EdgeUse& use : loop) {
            const Edge& e = qel::at(brep.edges, use.edge);
            sum = add(sum, sub(qel::at(brep.vertices, e.a), s.center));
            ++uses;
        }
    if (uses == 0) return surface_frame(Surface{s});
    const Vec3 m = divide(sum, static_cast<double>(uses));
    const double big_m = norm(m);
    if (0.2 * s.r > big_m)
        // The boundary balances around the centre: the loops' vector area
        // gives the pole.
        if (const std::optional<Frame> frame = sphere_area_frame(brep, face, s)) return *frame;
    if (big_m < 1e-12) return surface_frame(Surface{s});
    // Angle 0 points at the boundary's mean; the poles lie across it.
    const Vec3 x = divide(m, big_m);
    const Vec3 z = unit_or_same(cross(x, helper_axis(x)));
    return {x, cross(z, x), z};
}

Vec2 required(const std::optional<Vec2>& uv) {
    if (!uv) fault("no (u,v) on the face's own surface");
    return *uv;
}

Vec3 circle_point(const Vec3& c, const Vec3& a, const Vec3& r, double radius, double angle) {
    return add(c, scale(add(scale(r, std::cos(angle)), scale(cross(a, r), std::sin(angle))), radius));
}

bool u_periodic(const Surface& s) {
    switch (kind_of(s)) {
        case SurfaceKind::Plane:
        case SurfaceKind::HeightField:
            return false;
        case SurfaceKind::Extrusion:
            return std::get<Extrusion>(s).closed;
        default:
            return true;
    }
}

}  // namespace

double unwrap_near(double value, double ref, double period) {
    const double half = period / 2;
    const double d = value - ref;
    if (!std::isfinite(d) || !(period > 0)) return value;
    if (d > half)
        value -= period * std::ceil((d - half) / period);
    else if (-d > half)
        value += period * std::ceil((-d - half) / period);
    // Rounding may leave the value a step off; a few single steps settle it.
    for (int k = 0; k < 4 && value - ref > half; ++k) value -= period;
    for (int k = 0; k < 4 && ref - value > half; ++k) value += period;
    return value;
}

Frame face_frame(const Brep& brep, const Face& face) {
    if (const auto* s = std::get_if<Sphere>(&face.surface)) return sphere_frame(brep, face, *s);
    return surface_frame(face.surface);
}

Frame written_frame(const Brep& brep, const Face& face) {
    const Frame frame = face_frame(brep, face);
    switch (kind_of(face.surface)) {
        case SurfaceKind::Cylinder:
        case SurfaceKind::Cone:
        case SurfaceKind::Torus:
        case SurfaceKind::Sphere:
            break;
        default:
            return frame;
    }
    // A reader lays each edge onto the surface on its own and each loop as a
    // whole, and a face that reaches across angle 0 may get curves in
    // different turns: an inner loop a whole turn off its outer loop, or an
    // edge whose curve jumps a turn in its middle. Where the face stays clear
    // of angle 0 no choice of turn arises. Straight edges are sampled along
    // their length too: a chord spans the angles between its ends.
    std::vector<double> angles;
    for (const Loop& loop : face.loops) {
        const std::vector<Vec3> pts = loop_points(brep, loop);
        for (std::size_t i = 0; i < pts.size(); ++i)
            for (int k = 0; k < kChordParts; ++k) {
                const Vec3 q = add(pts[i], scale(sub(pts[(i + 1) % pts.size()], pts[i]),
                                                 static_cast<double>(k) / kChordParts));
                const double a = face_uv(face.surface, frame, q)[0];
                if (std::isfinite(a)) angles.push_back(a);
            }
    }
    if (angles.empty()) return frame;
    std::sort(angles.begin(), angles.end());
    // The widest gap between angles next to each other round the turn.
    double gap = angles.front() + kTwoPi - angles.back(), middle = angles.back() + gap / 2;
    for (std::size_t i = 0; i + 1 < angles.size(); ++i)
        if (angles[i + 1] - angles[i] > gap) {
            gap = angles[i + 1] - angles[i];
            middle = angles[i] + gap / 2;
        }
    if (!(gap > kLeastGap)) return frame;
    // Angle 0 already well inside the gap: the frame stays.
    if (std::fabs(unwrap_near(0.0, middle, kTwoPi) - middle) < gap / 4) return frame;
    const Vec3 x = unit_or_same(add(scale(frame.x, std::cos(middle)), scale(frame.y, std::sin(middle))));
    return {x, cross(frame.z, x), frame.z};
}

Vec2 face_uv(const Surface& surface, const Frame& frame, const Vec3& point) {
    const auto local = [&](const Vec3& base) {
        const Vec3 d = sub(point, base);
        return Vec3{dot(frame.x, d), dot(frame.y, d), dot(frame.z, d)};
    };
    return std::visit(
        [&](const auto& s) -> Vec2 {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Plane>) {
                const Vec3 l = local(s.origin);
                return {l[0], l[1]};
            } else if constexpr (std::is_same_v<S, Cylinder>) {
                const Vec3 l = local(s.origin);
                return {std::atan2(l[1], l[0]), l[2]};
            } else if constexpr (std::is_same_v<S, Cone>) {
                const Vec3 l = local(s.origin);
                return {std::atan2(l[1], l[0]), l[2] + s.r / std::fabs(s.taper)};
            } else if constexpr (std::is_same_v<S, Torus>) {
                const Vec3 l = local(s.center);
                return {std::atan2(l[1], l[0]),
                        std::atan2(l[2], std::sqrt(l[0] * l[0] + l[1] * l[1]) - s.major)};
            } else if constexpr (std::is_same_v<S, Sphere>) {
                const Vec3 l = local(s.center);
                return {std::atan2(l[1], l[0]), std::atan2(l[2], std::sqrt(l[0] * l[0] + l[1] * l[1]))};
            } else if constexpr (std::is_same_v<S, HeightField>) {
                const Vec3 l = local(s.origin);
                return {(l[0] - s.u[0]) / s.u[1], (l[1] - s.v[0]) / s.v[1]};
            } else if constexpr (std::is_same_v<S, Helicoid>) {
                return required(helicoid_uv(surface, point));
            } else if constexpr (std::is_same_v<S, TubeField>) {
                return required(tubefield_uv(surface, point));
            } else if constexpr (std::is_same_v<S, Pipe>) {
                return required(pipe_uv(surface, point));
            } else {
                return required(extrusion_uv(surface, point));
            }
        },
        surface);
}

std::vector<Vec3> edge_points(const std::vector<Vec3>& vertices, const Edge& edge, std::size_t n) {
    const Vec3& pa = qel::at(vertices, edge.a);
    std::vector<Vec3> pts;
    visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Line>) {
                pts.push_back(pa);
            } else if constexpr (std::is_same_v<C, Spline>) {
                pts.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const auto p = spline_point(edge.curve, static_cast<double>(i) / static_cast<double>(n));
                    if (!p) fault("spline edge without a point");
                    pts.push_back(*p);
                }
            } else {
                const Vec3 a = unit_or_same(c.axis);
                Vec3 r;
                double sweep;
                if constexpr (std::is_same_v<C, Circle>) {
                    r = unit_across(sub(pa, c.center), a);
                    sweep = kTwoPi;
                } else {
                    r = unit_across(c.ref_dir, a);
                    sweep = c.sweep;
                }
                pts.reserve(n);
                for (std::size_t i = 0; i < n; ++i)
                    pts.push_back(circle_point(c.center, a, r, c.r,
                                               sweep * static_cast<double>(i) / static_cast<double>(n)));
            }
        },
        edge.curve);
    return pts;
}

std::vector<Vec3> use_points(const Brep& brep, const EdgeUse& use, std::size_t n) {
    const Edge& edge = qel::at(brep.edges, use.edge);
    std::vector<Vec3> pts = edge_points(brep.vertices, edge, n);
    if (!use.forward) {
        pts.push_back(qel::at(brep.vertices, edge.b));
        std::reverse(pts.begin(), pts.end());
        pts.pop_back();
    }
    return pts;
}

std::vector<Vec3> loop_points(const Brep& brep, const Loop& loop) {
    std::vector<Vec3> pts;
    for (const EdgeUse& use : loop) {
        const std::vector<Vec3> more = use_points(brep, use, 8);
        pts.insert(pts.end(), more.begin(), more.end());
    }
    return pts;
}

bool face_sense(const Brep& brep, const Face& face) {
    std::vector<Vec2> uv;
    return face_sense(brep, face, uv);
}

bool face_sense(const Brep& brep, const Face& face, std::vector<Vec2>& uv) {
    const Frame frame = face_frame(brep, face);
    const Surface& surface = face.surface;
    const bool periodic_u = u_periodic(surface);
    const bool periodic_v = kind_of(surface) == SurfaceKind::Torus;
    const Helicoid* helicoid = std::get_if<Helicoid>(&surface);
    const double helix_period = helicoid ? std::fabs(helicoid->pitch) : 0.0;

    // The axial offset along the profile of a Helicoid's profile parameter.
    const auto profile_offset = [&](double v) {
        const auto& prof = helicoid->profile;
        if (prof.size() < 2) fault("helicoid profile of fewer than two points");
        const std::size_t k = std::min(qel::saturating_cast<std::size_t>(std::max(std::floor(v), 0.0)),
                                       prof.size() - 2);
        return prof[k][0] + (prof[k + 1][0] - prof[k][0]) * (v - static_cast<double>(k));
    };
    const auto unwrap = [&](Vec2 p, const Vec2& prev) {
        if (periodic_u) p[0] = unwrap_near(p[0], prev[0], kTwoPi);
        if (periodic_v) p[1] = unwrap_near(p[1], prev[1], kTwoPi);
        if (helicoid && helix_period > 0) {
            const double q = std::round((prev[1] - p[1]) / helix_period);
            if (std::isfinite(q)) p[1] += q * helix_period;
        }
        return p;
    };

    // Twice the area three ways: the shoelace, and the integrals of -v du and
    // of u dv. A loop that goes round a periodic direction does not close
    // once unrolled, and its shoelace then depends on where the loop starts:
    // the seam that would close it is missing, with its share of the area.
    // Along a seam in u (at one u) -v du takes nothing, and over loops whose
    // turns cancel it does not depend on where they start; so it gives the
    // area of a band of loops going round in u, and u dv that of loops going
    // round in v.
    double shoelace = 0, minus_v_du = 0, u_dv = 0;
    long turns_u = 0, turns_v = 0;
    bool wound_u = false, wound_v = false;
    for (const Loop& loop : face.loops) {
        if (loop.empty()) continue;
        uv.clear();
        for (const EdgeUse& use : loop)
            for_each_use_point(brep, use, 8, [&](const Vec3& p) {
                Vec2 q = face_uv(surface, frame, p);
                if (helicoid) q[1] = profile_offset(q[1]);
                if (!uv.empty()) q = unwrap(q, uv.back());
                uv.push_back(q);
            });
        if (uv.empty()) continue;
        uv.push_back(unwrap(uv.front(), uv.back()));
        for (std::size_t j = 0; j + 1 < uv.size(); ++j) {
            shoelace += uv[j][0] * uv[j + 1][1] - uv[j + 1][0] * uv[j][1];
            minus_v_du -= (uv[j][1] + uv[j + 1][1]) * (uv[j + 1][0] - uv[j][0]);
            u_dv += (uv[j][0] + uv[j + 1][0]) * (uv[j + 1][1] - uv[j][1]);
        }
        const auto turns = [&](int c) {
            const double t = std::round((uv.back()[c] - uv.front()[c]) / kTwoPi);
            return std::isfinite(t) ? static_cast<long>(t) : 0L;
        };
        const long tu = periodic_u ? turns(0) : 0, tv = periodic_v ? turns(1) : 0;
        turns_u += tu;
        turns_v += tv;
        wound_u = wound_u || tu != 0;
        wound_v = wound_v || tv != 0;
    }
    if (!helicoid && wound_u && !wound_v && turns_u == 0) return minus_v_du > 0;
    if (!helicoid && wound_v && !wound_u && turns_v == 0) return u_dv > 0;
    return shoelace > 0;
}

}  // namespace qel::step
