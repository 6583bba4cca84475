// The whole-model check and its mend. The checks read the model as the writer
// will see it (arcs refitted to their end vertices, sphere and height field
// senses settled from the mesh); each names the faces that show its fault.
// The mend merges the ends of short straight edges and puts every other faulty
// face back to its mesh triangles, one plane face each: a sound polyhedral
// patch in place of a malformed analytic face. The faces around follow the
// triangles' border along the edges they shared with it, so the shell stays
// closed; a neighbour that the change breaks is checked and mended in the next
// round.
#include "qel/facet/rewrite/sound_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/smallest_root_groups.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_face_copy.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/face_domain.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::facet {
namespace {

using step::Vec2;
using step::Vec3;

constexpr std::size_t kArcSamples = 16;  // points per curved edge when a loop is laid into its plane
constexpr int kRounds = 8;                // check-and-mend rounds before what is left is reported
constexpr double kMeetingNear = 0.1;      // edges meeting this share of the tolerance from a shared end meet there
constexpr double kFieldFar = 10;          // a height field's border this many tolerances off it has left it
constexpr std::size_t kLineSamples = 8;   // points along a straight edge when its way over a field is followed
constexpr double kTouchNear = 1e-3;        // a loop vertex this share of the tolerance from an edge of its face touches it
constexpr int kFieldGrid = 33;             // grid points along each side of a height field's patch when projecting onto it
constexpr double kFieldStepEnd = 1e-4;     // (s, t) step at which the search for a patch's nearest point stops
constexpr double kStandInNear = 2;          // a loop node this near (x tol) a border corner no loop passes may take its place
constexpr double kFieldJump = 3;           // a border step landing this many times longer on the patch has jumped
constexpr std::size_t kFollowLineSamples = 22;  // steps along a straight edge when a reader follows it over a field
constexpr double kFollowStepMost = 4;      // x tol: the longest of those steps followed along a long edge
constexpr double kFollowTurnBack = 3;      // x tol: a followed step back along the edge landing off the field zigzags
constexpr int kFollowSteps = 25;           // Newton steps a reader takes to lay a point of a curve it follows
constexpr double kFollowSettled = 1e-10;   // (s, t) step at which that walk has settled
constexpr double kPipeMargin = 0.05;       // radians a pipe's range is widened past its border's farthest point
constexpr double kSameSurfaceCos = 0.99995;  // normals closer than 0.01 rad: two faces' surfaces agree there

std::vector<Id> ascending(std::set<Id> faces) { return {faces.begin(), faces.end()}; }

// The faces of `ids` (live, ascending) for which `faulty(p, f)` holds, in the
// order given, checked as run_face_checks checks them.
template <class Faulty>
std::vector<Id> faulty_among(const Polyhedron& p, const std::vector<Id>& ids, const Faulty& faulty) {
    const std::vector<char> hit = run_face_checks(p, ids, [&](std::size_t k) { return faulty(p, ids[k]); });
    std::vector<Id> out;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (hit[k]) out.push_back(ids[k]);
    return out;
}

// The live faces for which `faulty(p, f)` holds, ascending.
template <class Faulty>
std::vector<Id> faces_where(const Polyhedron& p, Faulty faulty) {
    return live_faces_where(p, [&](Id f) { return faulty(p, f); });
}

// The edge as the writer writes it: an arc refitted to its end vertices.
step::Edge written_edge(const Polyhedron& p, Id e) { return refit_arc_ends(p.vertices, qel::at(p.edges, e)); }

double edge_length(const Polyhedron& p, Id e) {
    const step::Edge edge = written_edge(p, e);
    if (const auto* c = get_if<step::Circle>(&edge.curve)) return 2 * std::numbers::pi * std::fabs(c->r);
    if (const auto* a = get_if<step::Arc>(&edge.curve)) return std::fabs(a->r * a->sweep);
    if (holds_alternative<step::Line>(edge.curve))
        return step::distance(qel::at(p.vertices, edge.a), qel::at(p.vertices, edge.b));
    // A spline: the length of a fine polyline along it.
    std::vector<Vec3> pts = step::edge_points(p.vertices, edge, 4 * kArcSamples);
    pts.push_back(qel::at(p.vertices, edge.b));
    double length = 0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) length += step::distance(pts[i], pts[i + 1]);
    return length;
}

// The edges one loop runs along twice: its seams.
std::set<Id> seams_of(const step::Loop& loop) {
    std::set<Id> seen, twice;
    for (const step::EdgeUse& u : loop)
        if (!seen.insert(u.edge).second) twice.insert(u.edge);
    return twice;
}

// Points of a loop in its running direction, curved edges sampled.
std::vector<Vec3> loop_polygon(const Polyhedron& p, const step::Loop& loop) {
    std::vector<Vec3> pts;
    for (const step::EdgeUse& u : loop) {
        const step::Edge edge = written_edge(p, u.edge);
        std::vector<Vec3> more = step::edge_points(p.vertices, edge, kArcSamples);
        if (!u.forward) {
            // Run backwards: from b, then the inner samples in reverse.
            more.erase(more.begin());
            std::reverse(more.begin(), more.end());
            more.insert(more.begin(), qel::at(p.vertices, edge.b));
        }
        pts.insert(pts.end(), more.begin(), more.end());
    }
    return pts;
}

// Points laid into the plane across the unit normal n.
std::vector<Vec2> in_plane(const std::vector<Vec3>& pts, const Vec3& n) {
    const PlaneFrame frame = plane_frame(n);
    std::vector<Vec2> out;
    out.reserve(pts.size());
    for (const Vec3& q : pts) out.push_back({step::dot(q, frame.e1), step::dot(q, frame.e2)});
    return out;
}

double signed_area(const std::vector<Vec2>& poly) {
    double s = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Vec2& a = poly[i];
        const Vec2& b = poly[(i + 1) % poly.size()];
        s += a[0] * b[1] - b[0] * a[1];
    }
    return s / 2;
}

// Crossing-number test; a point on the border counts as either.
bool inside(const std::vector<Vec2>& poly, const Vec2& q) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec2& a = poly[i];
        const Vec2& b = poly[j];
        if ((a[1] > q[1]) != (b[1] > q[1]) && q[0] < (b[0] - a[0]) * (q[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
    }
    return in;
}

bool all_inside(const std::vector<Vec2>& poly, const std::vector<Vec2>& pts) {
    return std::all_of(pts.begin(), pts.end(), [&](const Vec2& q) { return inside(poly, q); });
}

bool any_inside(const std::vector<Vec2>& poly, const std::vector<Vec2>& pts) {
    return std::any_of(pts.begin(), pts.end(), [&](const Vec2& q) { return inside(poly, q); });
}

// Whether the inner loops of a plane face lie inside its outer loop and
// outside each other.
bool plane_loops_nest(const Polyhedron& p, const step::Face& face, const step::Plane& plane) {
    const Vec3 n = step::normalized(plane.normal);
    std::vector<std::vector<Vec2>> polys;
    for (const step::Loop& loop : face.loops) polys.push_back(in_plane(loop_polygon(p, loop), n));
    std::size_t outer = 0;
    for (std::size_t k = 1; k < polys.size(); ++k)
        if (std::fabs(signed_area(polys[k])) > std::fabs(signed_area(polys[outer]))) outer = k;
    // A point beside a polygon's box is outside it: above or below, no side
    // crosses its level; left or right (with room for the rounding of the
    // crossing's x), the sides cross its level an even number of times on its
    // right or none. So a face with many holes compares only holes whose boxes meet.
    struct Box {
        double lo[2], hi[2];
    };
    std::vector<Box> boxes;
    for (const std::vector<Vec2>& poly : polys) {
        Box b{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
        for (const Vec2& q : poly)
            for (int c = 0; c < 2; ++c) {
                // A coordinate that is not finite makes the box unbounded.
                b.lo[c] = std::isfinite(q[c]) ? std::fmin(b.lo[c], q[c]) : -INFINITY;
                b.hi[c] = std::isfinite(q[c]) ? std::fmax(b.hi[c], q[c]) : INFINITY;
            }
        boxes.push_back(b);
    }
    const auto apart = [&](const Box& x, const Box& y) {
        const double room = 1e-9 * (1 + std::fabs(x.lo[0]) + std::fabs(x.hi[0]) + std::fabs(y.lo[0]) + std::fabs(y.hi[0]));
        // Not finite: compared in full.
        if (!std::isfinite(room) || !std::isfinite(x.lo[1]) || !std::isfinite(x.hi[1])) return false;
        return x.lo[1] > y.hi[1] || x.hi[1] < y.lo[1] || x.lo[0] > y.hi[0] + room || x.hi[0] < y.lo[0] - room;
    };
    for (std::size_t k = 0; k < polys.size(); ++k) {
        if (k == outer) continue;
        if (!all_inside(polys[outer], polys[k])) return false;
        for (std::size_t j = 0; j < polys.size(); ++j)
            if (j != outer && j != k && !apart(boxes[k], boxes[j]) && any_inside(polys[j], polys[k])) return false;
    }
    return true;
}

// The sum over the face's mesh triangles of each one's area vector dotted with
// the oriented surface normal at its centre: negative when the face looks
// against its triangles. Nothing for the sampled kinds, whose normals the
// writer takes from their own parameters.
std::optional<double> facing_triangles(const Polyhedron& p, Id f, bool sense) {
    const step::Face& face = *p.faces[f];
    if (step::is_sampled(face.surface)) return std::nullopt;
    double s = 0;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& a = qel::at(p.vertices, tri[0]);
        const Vec3& b = qel::at(p.vertices, tri[1]);
        const Vec3& c = qel::at(p.vertices, tri[2]);
        const Vec3 centre = step::scale(step::add(step::add(a, b), c), 1.0 / 3);
        const auto normal = surface_normal(face.surface, centre);
        if (!normal) continue;
        s += step::dot(step::area_vector(a, b, c), *normal);
    }
    return sense ? s : -s;
}

// The side the writer gives face f: its settled sense, or else the one its
// loops enclose in the surface's (u, v) plane, which the writer takes then.
// Nothing for the sampled kinds.
std::optional<bool> written_sense(const Polyhedron& p, Id f) {
    if (const std::optional<bool> sense = settled_sense(p, f)) return sense;
    const step::Face& face = *p.faces[f];
    if (face.loops.empty() || step::is_sampled(face.surface)) return std::nullopt;
    // The face alone, its edges as written.
    step::Brep alone;
    step::Face copy{face.surface, {}, std::nullopt};
    std::unordered_map<Id, std::uint32_t, IdHash> vertex_at;
    const auto vertex = [&](Id v) {
        const auto [it, fresh] = vertex_at.emplace(v, static_cast<std::uint32_t>(alone.vertices.size()));
        if (fresh) alone.vertices.push_back(qel::at(p.vertices, v));
        return it->second;
    };
    for (const step::Loop& loop : face.loops) {
        step::Loop& out = copy.loops.emplace_back();
        for (const step::EdgeUse& u : loop) {
            step::Edge edge = written_edge(p, u.edge);
            edge.a = vertex(edge.a);
            edge.b = vertex(edge.b);
            out.push_back({static_cast<std::uint32_t>(alone.edges.size()), u.forward});
            alone.edges.push_back(std::move(edge));
        }
    }
    // Through a point that is not finite the loops give no side.
    for (const Vec3& q : alone.vertices)
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) return std::nullopt;
    return step::face_sense(alone, copy);
}

// A plane face's straight and circular edges, laid into its plane: a segment
// from a to b, or an arc about c of radius r from angle start over sweep
// (either way round). None for a spline or a circle off the plane's axis.
struct PlaneCurve {
    Id edge = 0;
    Id a = 0, b = 0;  // end vertices
    bool round = false;
    Vec2 p0{}, p1{};  // a segment's ends
    Vec2 c{};
    double r = 0, start = 0, sweep = 0;
    Vec2 lo{}, hi{};  // box
};

std::optional<PlaneCurve> plane_curve(const Polyhedron& p, Id e, const PlaneFrame& frame, const Vec3& n) {
    const step::Edge edge = written_edge(p, e);
    const auto flat = [&](const Vec3& q) { return Vec2{step::dot(q, frame.e1), step::dot(q, frame.e2)}; };
    PlaneCurve out{e, edge.a, edge.b};
    if (holds_alternative<step::Line>(edge.curve)) {
        out.p0 = flat(qel::at(p.vertices, edge.a));
        out.p1 = flat(qel::at(p.vertices, edge.b));
        for (int k = 0; k < 2; ++k) out.lo[k] = std::fmin(out.p0[k], out.p1[k]), out.hi[k] = std::fmax(out.p0[k], out.p1[k]);
        return out;
    }
    Vec3 axis, center, ref;
    double r = 0, sweep = 2 * std::numbers::pi;
    if (const auto* c = get_if<step::Circle>(&edge.curve)) {
        axis = c->axis, center = c->center, r = c->r;
        ref = step::sub(qel::at(p.vertices, edge.a), center);
    } else if (const auto* a = get_if<step::Arc>(&edge.curve)) {
        axis = a->axis, center = a->center, r = a->r, ref = a->ref_dir, sweep = a->sweep;
    } else {
        return std::nullopt;
    }
    const double along = step::dot(step::normalized(axis), n);
    if (!(std::fabs(along) > 1 - 1e-9) || !(r > 0)) return std::nullopt;
    out.round = true;
    out.c = flat(center);
    out.r = std::fabs(r);
    const Vec2 d = flat(ref);
    out.start = std::atan2(d[1], d[0]);
    // About an axis against the plane's normal the arc turns the other way.
    out.sweep = along > 0 ? sweep : -sweep;
    for (int k = 0; k < 2; ++k) out.lo[k] = out.c[k] - out.r, out.hi[k] = out.c[k] + out.r;
    return out;
}

// Whether the angle of q about the arc's centre lies on its sweep.
bool on_sweep(const PlaneCurve& arc, const Vec2& q) {
    constexpr double two_pi = 2 * std::numbers::pi;
    double t = std::atan2(q[1] - arc.c[1], q[0] - arc.c[0]) - arc.start;
    if (arc.sweep < 0) t = -t;
    t -= two_pi * std::floor(t / two_pi);
    return t <= std::fabs(arc.sweep);
}

// The points where two plane curves meet.
std::vector<Vec2> meeting_points(const PlaneCurve& x, const PlaneCurve& y) {
    std::vector<Vec2> out;
    const auto on = [](const PlaneCurve& k, const Vec2& q) {
        if (k.round) return on_sweep(k, q);
        const Vec2 d{k.p1[0] - k.p0[0], k.p1[1] - k.p0[1]};
        const double len2 = d[0] * d[0] + d[1] * d[1];
        const double t = ((q[0] - k.p0[0]) * d[0] + (q[1] - k.p0[1]) * d[1]) / len2;
        return t >= 0 && t <= 1;
    };
    const auto keep = [&](const Vec2& q) {
        if (std::isfinite(q[0]) && std::isfinite(q[1]) && on(x, q) && on(y, q)) out.push_back(q);
    };
    if (!x.round && !y.round) {
        const Vec2 d{x.p1[0] - x.p0[0], x.p1[1] - x.p0[1]}, e{y.p1[0] - y.p0[0], y.p1[1] - y.p0[1]};
        const double den = d[0] * e[1] - d[1] * e[0];
        if (den == 0) return out;
        const double t = ((y.p0[0] - x.p0[0]) * e[1] - (y.p0[1] - x.p0[1]) * e[0]) / den;
        keep({x.p0[0] + t * d[0], x.p0[1] + t * d[1]});
    } else if (x.round != y.round) {
        const PlaneCurve& seg = x.round ? y : x;
        const PlaneCurve& arc = x.round ? x : y;
        const Vec2 d{seg.p1[0] - seg.p0[0], seg.p1[1] - seg.p0[1]}, f{seg.p0[0] - arc.c[0], seg.p0[1] - arc.c[1]};
        const double a = d[0] * d[0] + d[1] * d[1], b = f[0] * d[0] + f[1] * d[1], c = f[0] * f[0] + f[1] * f[1] - arc.r * arc.r;
        const double disc = b * b - a * c;
        if (!(disc >= 0) || !(a > 0)) return out;
        for (const double t : {(-b - std::sqrt(disc)) / a, (-b + std::sqrt(disc)) / a})
            keep({seg.p0[0] + t * d[0], seg.p0[1] + t * d[1]});
    } else {
        const Vec2 d{y.c[0] - x.c[0], y.c[1] - x.c[1]};
        const double dist = std::hypot(d[0], d[1]);
        if (!(dist > 0) || dist > x.r + y.r || dist < std::fabs(x.r - y.r)) return out;
        const double a = (x.r * x.r - y.r * y.r + dist * dist) / (2 * dist);
        const double h = std::sqrt(std::fmax(0.0, x.r * x.r - a * a));
        const Vec2 m{x.c[0] + a * d[0] / dist, x.c[1] + a * d[1] / dist};
        keep({m[0] - h * d[1] / dist, m[1] + h * d[0] / dist});
        keep({m[0] + h * d[1] / dist, m[1] - h * d[0] / dist});
    }
    return out;
}

// Whether two straight or circular edges of a plane face meet anywhere but
// within `near` of a vertex they share: an arc run on past its tangent point
// with a straight edge, so that the two come back across each other. Sampled
// curves do not see such a meeting, which may lie a thousandth of the arc's
// radius off both.
bool plane_edges_meet(const Polyhedron& p, const step::Face& face, const step::Plane& plane, double near) {
    const Vec3 n = step::normalized(plane.normal);
    const PlaneFrame frame = plane_frame(n);
    std::vector<PlaneCurve> curves;
    std::set<Id> seen;
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop)
            if (seen.insert(u.edge).second)
                if (std::optional<PlaneCurve> c = plane_curve(p, u.edge, frame, n)) curves.push_back(*c);
    const auto flat = [&](Id v) {
        const Vec3& q = qel::at(p.vertices, v);
        return Vec2{step::dot(q, frame.e1), step::dot(q, frame.e2)};
    };
    for (std::size_t i = 0; i < curves.size(); ++i)
        for (std::size_t j = i + 1; j < curves.size(); ++j) {
            const PlaneCurve &x = curves[i], &y = curves[j];
            if (x.lo[0] > y.hi[0] + near || y.lo[0] > x.hi[0] + near || x.lo[1] > y.hi[1] + near || y.lo[1] > x.hi[1] + near)
                continue;
            std::vector<Id> shared;
            for (const Id v : {x.a, x.b})
                if (v == y.a || v == y.b) shared.push_back(v);
            for (const Vec2& q : meeting_points(x, y)) {
                const bool at_shared = std::any_of(shared.begin(), shared.end(), [&](Id v) {
                    const Vec2 w = flat(v);
                    return std::hypot(q[0] - w[0], q[1] - w[1]) <= near;
                });
                if (!at_shared) return true;
            }
        }
    return false;
}

}  // namespace

std::vector<Id> faces_with_open_loops(const Polyhedron& p) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto& loops = p.faces[f]->loops;
        // A face without loops is a whole closed surface.
        const step::SurfaceKind kind = step::kind_of(p.faces[f]->surface);
        const bool closed_surface = kind == step::SurfaceKind::Sphere || kind == step::SurfaceKind::Torus;
        const bool open = (loops.empty() && !closed_surface) || std::any_of(loops.begin(), loops.end(), [&](const step::Loop& loop) {
                              if (loop.empty()) return true;
                              for (std::size_t i = 0; i < loop.size(); ++i) {
                                  const step::EdgeUse& u = loop[i];
                                  const step::EdgeUse& next = loop[(i + 1) % loop.size()];
                                  if (step::use_end(qel::at(p.edges, u.edge), u) !=
                                      step::use_start(qel::at(p.edges, next.edge), next))
                                      return true;
                              }
                              return false;
                          });
        if (open) out.push_back(f);
    }
    return out;
}

std::vector<Id> faces_passing_a_vertex_twice(const Polyhedron& p) {
    std::vector<Id> out;
    std::unordered_set<Id, IdHash> seen;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        bool twice = false;
        // Only a surface that closes on itself has seams: elsewhere an edge
        // run both ways is a spike, and its far end a vertex passed twice.
        const step::Surface& surface = p.faces[f]->surface;
        const step::SurfaceKind kind = step::kind_of(surface);
        const auto* extrusion = std::get_if<step::Extrusion>(&surface);
        const bool has_seams = kind != step::SurfaceKind::Plane && kind != step::SurfaceKind::HeightField &&
                               !(extrusion && !extrusion->closed);
        for (const step::Loop& loop : p.faces[f]->loops) {
            const std::set<Id> seams = has_seams ? seams_of(loop) : std::set<Id>{};
            std::set<Id> seam_ends;
            for (const Id e : seams) seam_ends.insert({p.edges[e].a, p.edges[e].b});
            seen.clear();
            for (const step::EdgeUse& u : loop) {
                const step::Edge& edge = qel::at(p.edges, u.edge);
                if (edge.a == edge.b) continue;  // a closed edge starts and ends at its one vertex
                const Id v = step::use_start(edge, u);
                if (!seen.insert(v).second && !seam_ends.contains(v)) twice = true;
            }
        }
        if (twice) out.push_back(f);
    }
    return out;
}

// True when the face lies on a surface closed round an axis it never meets (a
// cylinder, or a torus whose tube stays clear of its axis) and its loops go
// round that surface on balance. Such loops bound no region there: the face
// needs a loop going round the other way (as an end disc a fit took in leaves
// its tip without one). A lone loop round a sphere, a cone or a torus whose
// tube crosses the axis is sound: the face closes over the pole.
bool loops_bound_nothing(const Polyhedron& p, const step::Face& face) {
    const auto* torus = std::get_if<step::Torus>(&face.surface);
    if (!torus && !std::holds_alternative<step::Cylinder>(face.surface)) return false;
    if (torus && torus->minor > torus->major) return false;
    const step::Frame frame = step::surface_frame(face.surface);
    constexpr double two_pi = 2 * std::numbers::pi;
    const auto wrapped = [&](double d) { return d - two_pi * std::round(d / two_pi); };
    for (int c = 0; c < (torus ? 2 : 1); ++c) {
        double total = 0;
        for (const step::Loop& loop : face.loops) {
            const std::vector<Vec3> pts = loop_polygon(p, loop);
            for (std::size_t i = 0; i < pts.size(); ++i)
                total += wrapped(step::face_uv(face.surface, frame, pts[(i + 1) % pts.size()])[c] -
                                 step::face_uv(face.surface, frame, pts[i])[c]);
        }
        if (std::fabs(total) > std::numbers::pi) return true;
    }
    return false;
}

namespace {

// Whether the inner loops of a face on a cylinder or cone lie inside its outer
// loop where no loop goes round the axis. A reader lays the loops into (angle,
// height), takes the one of largest area as the face's outer bound and trims
// the surface there: a hole laid beside that bound, not in it, leaves the
// face's wires apart and its region open. Each loop is unrolled along its own
// points, and a hole is compared at every whole turn about the axis; it nests
// when any of its points lies inside the outer loop.
bool round_loops_nest(const Polyhedron& p, const step::Face& face) {
    const step::Frame frame = step::surface_frame(face.surface);
    constexpr double two_pi = 2 * std::numbers::pi;
    const auto wrapped = [&](double d) { return d - two_pi * std::round(d / two_pi); };
    std::vector<std::vector<Vec2>> polys;
    for (const step::Loop& loop : face.loops) {
        std::vector<Vec2> poly;
        double last = 0;
        for (const Vec3& q : loop_polygon(p, loop)) {
            Vec2 uv = step::face_uv(face.surface, frame, q);
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return true;
            const double raw = uv[0];
            if (!poly.empty()) uv[0] = poly.back()[0] + wrapped(raw - last);
            last = raw;
            poly.push_back(uv);
        }
        if (poly.size() < 3) return true;
        // A loop round the axis bounds a band with another: nothing to nest.
        if (std::fabs(poly.back()[0] + wrapped(poly.front()[0] - last) - poly.front()[0]) > std::numbers::pi)
            return true;
        polys.push_back(std::move(poly));
    }
    std::size_t outer = 0;
    for (std::size_t k = 1; k < polys.size(); ++k)
        if (std::fabs(signed_area(polys[k])) > std::fabs(signed_area(polys[outer]))) outer = k;
    for (std::size_t k = 0; k < polys.size(); ++k) {
        if (k == outer) continue;
        bool in = false;
        for (int turns = -2; turns <= 2 && !in; ++turns) {
            std::vector<Vec2> moved = polys[k];
            for (Vec2& q : moved) q[0] += turns * two_pi;
            in = any_inside(polys[outer], moved);
        }
        if (!in) return false;
    }
    return true;
}

bool loops_misplaced(const Polyhedron& p, Id f) {
    if (!p.faces[f]) return false;
    const step::Face& face = *p.faces[f];
    if (loops_bound_nothing(p, face)) return true;
    if (face.loops.size() < 2) return false;
    // Loops that share a vertex touch.
    std::map<Id, std::size_t> loop_of;
    for (std::size_t k = 0; k < face.loops.size(); ++k)
        for (const step::EdgeUse& u : face.loops[k]) {
            const step::Edge& edge = qel::at(p.edges, u.edge);
            for (const Id v : {Id{edge.a}, Id{edge.b}}) {
                const auto [it, fresh] = loop_of.emplace(v, k);
                if (!fresh && it->second != k) return true;
            }
        }
    if (std::holds_alternative<step::Cylinder>(face.surface) || std::holds_alternative<step::Cone>(face.surface))
        return !round_loops_nest(p, face);
    const auto* plane = std::get_if<step::Plane>(&face.surface);
    return plane && !plane_loops_nest(p, face, *plane);
}

}  // namespace

std::vector<Id> faces_with_misplaced_loops(const Polyhedron& p) { return faces_where(p, loops_misplaced); }

namespace {

bool loops_cross(const Polyhedron& p, Id f, double near) {
    if (!p.faces[f] || p.faces[f]->loops.empty()) return false;
    // A loop count that leaves a periodic direction wound once is not a
    // crossing; the writer's seams settle it. Straight edges are laid onto
    // a curved surface as the reader lays them: two chords close together
    // on a cone or torus can cross there though their ends do not.
    const std::uint64_t n = projected_uv_crossings(p, *p.faces[f]);
    const auto* plane = std::get_if<step::Plane>(&p.faces[f]->surface);
    return (n > 0 && n != winds_alone) || (plane && plane_edges_meet(p, *p.faces[f], *plane, near));
}

bool reaches_past_apex(const Polyhedron& p, Id f) {
    if (!p.faces[f]) return false;
    const auto* cone = std::get_if<step::Cone>(&p.faces[f]->surface);
    if (!cone || !(std::fabs(cone->taper) > 0)) return false;
    const Vec3 axis = step::normalized(cone->axis);
    bool past = false;
    for (const step::Loop& loop : p.faces[f]->loops)
        for (const Vec3& q : loop_polygon(p, loop))
            // The cone's radius at q's height: below zero past the apex.
            past = past || cone->r + cone->taper * step::dot(step::sub(q, cone->origin), axis) < 0;
    return past;
}

}  // namespace

std::vector<Id> faces_with_crossing_loops(const Polyhedron& p, double near) {
    return faces_where(p, [near](const Polyhedron& q, Id f) { return loops_cross(q, f, near); });
}

std::vector<Id> cones_reaching_past_their_apex(const Polyhedron& p) { return faces_where(p, reaches_past_apex); }

namespace {

// The points along an edge as the writer writes it: its curve's own samples,
// and along a straight edge kLineSamples points between its ends.
std::vector<Vec3> border_points(const Polyhedron& p, Id e) {
    const step::Edge edge = written_edge(p, e);
    std::vector<Vec3> pts = step::edge_points(p.vertices, edge, kArcSamples);
    if (holds_alternative<step::Line>(edge.curve)) {
        const Vec3& a = qel::at(p.vertices, edge.a);
        const Vec3& b = qel::at(p.vertices, edge.b);
        for (std::size_t i = 1; i < kLineSamples; ++i)
            pts.push_back(step::add(a, step::scale(step::sub(b, a), static_cast<double>(i) / kLineSamples)));
    }
    // The far end too: a loop's last edge ends at its first vertex, but an
    // edge's own points stop short of its end.
    pts.push_back(qel::at(p.vertices, edge.b));
    return pts;
}

// Whether q lies nearer the sheet of a torus whose tube crosses its axis that
// the tube across the axis makes than the sheet its own side's tube makes:
// the two tube circles of q's half-plane, about (major, 0) and (-major, 0) in
// (distance from the axis, height), and q's distance from each.
bool nearer_second_sheet(const step::Torus& t, const Vec3& q) {
    const Vec3 axis = step::normalized(t.axis);
    const Vec3 d = step::sub(q, t.center);
    const double h = step::dot(d, axis);
    const double rho = step::norm(step::sub(d, step::scale(axis, h)));
    const double own = std::fabs(std::hypot(rho - t.major, h) - t.minor);
    const double across = std::fabs(std::hypot(rho + t.major, h) - t.minor);
    return across < own;
}

bool read_onto_second_sheet(const Polyhedron& p, Id f) {
    const auto* torus = std::get_if<step::Torus>(&p.faces[f]->surface);
    if (!torus || !(torus->major < torus->minor)) return false;
    bool across = false;
    for (const step::Loop& loop : p.faces[f]->loops)
        for (const step::EdgeUse& u : loop)
            for (const Vec3& q : border_points(p, u.edge)) across = across || nearer_second_sheet(*torus, q);
    return across;
}

}  // namespace

std::vector<Id> tori_read_onto_their_second_sheet(const Polyhedron& p) {
    return faces_where(p, read_onto_second_sheet);
}

namespace {

// How far q lies from the height field's patch: its distance from the surface
// over the patch, and beyond the patch its distance from the patch's point at
// the nearest (s, t) on it.
double field_offset(const step::HeightField& hf, const Vec3& q) {
    const Vec2 st = step::heightfield_st(hf, q);
    if (!std::isfinite(st[0]) || !std::isfinite(st[1])) return INFINITY;
    const double s = std::clamp(st[0], 0.0, 1.0), t = std::clamp(st[1], 0.0, 1.0);
    if (s == st[0] && t == st[1])
        if (const std::optional<double> d = surface_distance(hf, q)) return *d;
    const Vec3 n = step::cross(hf.x, hf.y);
    const Vec3 on = step::add(step::add(hf.origin, step::add(step::scale(hf.x, hf.u[0] + s * hf.u[1]),
                                                           step::scale(hf.y, hf.v[0] + t * hf.v[1]))),
                              step::scale(n, step::heightfield_height(hf, s, t)));
    return step::distance(q, on);
}

// Whether a vertex or a point along an edge of the face's loops lies farther
// than `far` from the height field (see `field_offset`).
bool border_leaves_field(const Polyhedron& p, const step::Face& face, const step::HeightField& hf, double far) {
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop)
            for (const Vec3& q : border_points(p, u.edge))
                if (!(field_offset(hf, q) <= far)) return true;
    return false;
}

bool field_left(const Polyhedron& p, Id f, double far) {
    if (!p.faces[f]) return false;
    const auto* hf = std::get_if<step::HeightField>(&p.faces[f]->surface);
    return hf && border_leaves_field(p, *p.faces[f], *hf, far);
}

}  // namespace

std::vector<Id> fields_left_by_their_border(const Polyhedron& p, double far) {
    return faces_where(p, [far](const Polyhedron& q, Id f) { return field_left(q, f, far); });
}

namespace {

// A pipe face written over part of a turn is a patch that ends at its angle
// range's ends. The angles of its border points about the spine, each as its
// offset from the middle of the range in (-pi, pi], with the point's spine
// parameter: inside the range an offset lies within half the range's span.
struct PipeBorderPoint {
    Vec3 q;
    double offset = 0;
    double t = 0;
};

std::vector<PipeBorderPoint> pipe_border(const Polyhedron& p, const step::Face& face, const step::Pipe& pipe) {
    std::vector<Vec3> pts;
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop)
            for (const Vec3& q : border_points(p, u.edge)) pts.push_back(q);
    const std::vector<Vec2> uvs = step::pipe_uvs(pipe, pts);
    const double mid = (pipe.phi[0] + pipe.phi[1]) / 2;
    std::vector<PipeBorderPoint> out;
    out.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // pipe_uv gives the angle in [phi0, phi0 + 2 pi).
        double d = uvs[i][0] - mid;
        if (d > kPi) d -= kTwoPi;
        out.push_back({pts[i], d, uvs[i][1]});
    }
    return out;
}

const step::Pipe* partial_pipe(const Polyhedron& p, Id f) {
    if (!p.faces[f]) return nullptr;
    const auto* pipe = std::get_if<step::Pipe>(&p.faces[f]->surface);
    if (!pipe || pipe->spine.size() < 4 || step::pipe_written_whole(*pipe)) return nullptr;
    if (!std::isfinite(pipe->phi[0]) || !std::isfinite(pipe->phi[1])) return nullptr;
    return pipe;
}

// Whether a border point of a pipe face written over part of a turn lies
// beyond the range's ends farther than `near` from the patch's point at the
// range's end: a reader lays it onto the patch's side there.
bool pipe_left(const Polyhedron& p, Id f, double near) {
    const step::Pipe* pipe = partial_pipe(p, f);
    if (!pipe) return false;
    const double mid = (pipe->phi[0] + pipe->phi[1]) / 2, half = (pipe->phi[1] - pipe->phi[0]) / 2;
    for (const PipeBorderPoint& b : pipe_border(p, *p.faces[f], *pipe)) {
        if (std::fabs(b.offset) <= half) continue;
        const std::optional<Vec3> side = step::pipe_point(p.faces[f]->surface, mid + std::clamp(b.offset, -half, half), b.t);
        if (!side || !(step::distance(*side, b.q) <= near)) return true;
    }
    return false;
}

}  // namespace

std::vector<Id> pipes_left_by_their_border(const Polyhedron& p, double near) {
    return faces_where(p, [near](const Polyhedron& q, Id f) { return pipe_left(q, f, near); });
}

std::uint64_t widen_pipes_to_their_borders(Polyhedron& p) {
    std::uint64_t widened = 0;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const step::Pipe* pipe = partial_pipe(p, f);
        if (!pipe) continue;
        const double mid = (pipe->phi[0] + pipe->phi[1]) / 2, half = (pipe->phi[1] - pipe->phi[0]) / 2;
        double lo = -half, hi = half;
        for (const PipeBorderPoint& b : pipe_border(p, *p.faces[f], *pipe)) {
            lo = std::min(lo, b.offset);
            hi = std::max(hi, b.offset);
        }
        if (lo >= -half && hi <= half) continue;
        // Each end the border passes moves past its farthest point.
        const step::Vec2 range{lo < -half ? mid + lo - kPipeMargin : pipe->phi[0],
                               hi > half ? mid + hi + kPipeMargin : pipe->phi[1]};
        // A range that reaches a full turn would write another surface:
        // pipes_left_by_their_border faults the face instead.
        step::Pipe wider = *pipe;
        wider.phi = range;
        if (step::pipe_written_whole(wider)) continue;
        std::get<step::Pipe>(face_mut(p, f).surface).phi = range;
        ++widened;
    }
    return widened;
}

double written_edge_length(const Polyhedron& p, Id e) { return edge_length(p, e); }
namespace {

// A height field's patch sampled on a grid of kFieldGrid x kFieldGrid
// points, and the nearest point of the patch to a point in space as (s, t):
// the nearest grid point, then a pattern search about it with halving steps.
// The search's first step spans a grid cell, so a point finds the patch's
// nearest point across the whole patch, as a reader's projection does, and
// not only the one beneath it.
class FieldProjection {
public:
    explicit FieldProjection(const step::HeightField& hf) : hf_(hf), n_(step::cross(hf.x, hf.y)) {
        grid_.reserve(kFieldGrid * kFieldGrid);
        for (int i = 0; i < kFieldGrid; ++i)
            for (int j = 0; j < kFieldGrid; ++j) grid_.push_back(point(cell(i), cell(j)));
    }

    Vec2 nearest(const Vec3& q) const {
        std::size_t best = 0;
        for (std::size_t k = 1; k < grid_.size(); ++k)
            if (step::distance(q, grid_[k]) < step::distance(q, grid_[best])) best = k;
        Vec2 st{cell(static_cast<int>(best / kFieldGrid)), cell(static_cast<int>(best % kFieldGrid))};
        double d = step::distance(q, grid_[best]);
        for (double step = 1.0 / (kFieldGrid - 1); step > kFieldStepEnd; step /= 2) {
            bool moved = true;
            while (moved) {
                moved = false;
                for (const Vec2 dir : {Vec2{1, 0}, Vec2{-1, 0}, Vec2{0, 1}, Vec2{0, -1}}) {
                    const Vec2 next{std::clamp(st[0] + step * dir[0], 0.0, 1.0),
                                    std::clamp(st[1] + step * dir[1], 0.0, 1.0)};
                    const double dn = step::distance(q, point(next[0], next[1]));
                    if (dn < d) {
                        d = dn;
                        st = next;
                        moved = true;
                    }
                }
            }
        }
        return st;
    }

    // How far q lies from the patch's point at (s, t).
    double offset(const Vec3& q, const Vec2& st) const { return step::distance(q, point(st[0], st[1])); }

    // (s, t) scaled to lengths along the patch's base plane.
    Vec2 planar(const Vec2& st) const { return {st[0] * hf_.u[1], st[1] * hf_.v[1]}; }

    // Where a reader lays q when it follows a curve along the patch: Newton
    // steps towards a point where q - S(s, t) stands square to the patch,
    // started from `from`, near the points laid before. Such a point need not
    // be the nearest: where the curve runs off a wavy field, the walk keeps
    // to the fold it started on while the nearest point moves to another
    // wave. Nothing when the walk leaves the patch, grows the offset past
    // twice its start or does not settle; a reader lays q by its nearest
    // point then.
    std::optional<Vec2> follow(const Vec2& from, const Vec3& q) const {
        Vec2 st = from;
        const double first = step::distance(q, point(st[0], st[1]));
        for (int i = 0; i < kFollowSteps; ++i) {
            const Derivatives d = derivatives(st[0], st[1]);
            const Vec3 n = step::cross(d.ps, d.pt);
            const double n2 = step::dot(n, n);
            if (!(n2 >= 1e-10)) return std::nullopt;
            // Newton's step on (r . S_s, r . S_t) = 0 with r = q - S.
            const Vec3 r = step::sub(q, d.p);
            const double rss = step::dot(r, d.pss), rtt = step::dot(r, d.ptt), rst = step::dot(r, d.pst);
            const double a = step::dot(d.ps, d.ps) - rss, b = step::dot(d.ps, d.pt) - rst, c = step::dot(d.pt, d.pt) - rtt;
            const double det = a * c - b * b;
            if (!(std::abs(det) >= 1e-10)) return std::nullopt;
            const double gs = step::dot(r, d.ps), gt = step::dot(r, d.pt);
            const double ds = (c * gs - b * gt) / det, dt = (a * gt - b * gs) / det;
            st = {st[0] + ds, st[1] + dt};
            if (!(st[0] >= 0 && st[0] <= 1 && st[1] >= 0 && st[1] <= 1)) return std::nullopt;
            if (step::dot(r, r) > 4 * first * first) return std::nullopt;
            if (std::abs(ds) + std::abs(dt) <= kFollowSettled) return st;
        }
        return std::nullopt;
    }

private:
    // A point of the patch and its first and second derivatives in (s, t),
    // by central differences of the height (taken inside the patch at its
    // sides).
    struct Derivatives {
        Vec3 p, ps, pt, pss, ptt, pst;
    };
    Derivatives derivatives(double s, double t) const {
        constexpr double h = 1e-4;
        const double cs = std::clamp(s, h, 1 - h), ct = std::clamp(t, h, 1 - h);
        const auto z = [&](double a, double b) { return step::heightfield_height(hf_, a, b); };
        const double z0 = z(cs, ct);
        const double zs = (z(cs + h, ct) - z(cs - h, ct)) / (2 * h), zt = (z(cs, ct + h) - z(cs, ct - h)) / (2 * h);
        const double zss = (z(cs + h, ct) - 2 * z0 + z(cs - h, ct)) / (h * h);
        const double ztt = (z(cs, ct + h) - 2 * z0 + z(cs, ct - h)) / (h * h);
        const double zst = (z(cs + h, ct + h) - z(cs + h, ct - h) - z(cs - h, ct + h) + z(cs - h, ct - h)) / (4 * h * h);
        return {point(s, t),
                step::add(step::scale(hf_.x, hf_.u[1]), step::scale(n_, zs)),
                step::add(step::scale(hf_.y, hf_.v[1]), step::scale(n_, zt)),
                step::scale(n_, zss),
                step::scale(n_, ztt),
                step::scale(n_, zst)};
    }
    static double cell(int i) { return static_cast<double>(i) / (kFieldGrid - 1); }
    Vec3 point(double s, double t) const {
        return step::add(step::add(hf_.origin, step::add(step::scale(hf_.x, hf_.u[0] + s * hf_.u[1]),
                                                         step::scale(hf_.y, hf_.v[0] + t * hf_.v[1]))),
                         step::scale(n_, step::heightfield_height(hf_, s, t)));
    }

    const step::HeightField& hf_;
    Vec3 n_;
    std::vector<Vec3> grid_;
};

double cross2(const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Whether segments ab and cd cross, each passing strictly between the
// other's ends.
bool segments_cross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const double c1 = cross2(a, b, c), c2 = cross2(a, b, d), c3 = cross2(c, d, a), c4 = cross2(c, d, b);
    return ((c1 > 0 && c2 < 0) || (c1 < 0 && c2 > 0)) && ((c3 > 0 && c4 < 0) || (c3 < 0 && c4 > 0));
}

// A border point laid onto a height field's patch (planar), the point of the
// edge it lies from and that edge.
struct Laid {
    Vec2 at;
    Vec3 q;
    Id edge;
};

// A step between two laid points.
struct Segment {
    const Laid* a;
    const Laid* b;
};

// Whether the point where segment x crosses segment y is where their edges
// meet at a vertex, as a reader takes curves that pass within a vertex's
// tolerance (`reach(v)`) of it. At a vertex both edges end at, their curves
// may end up to that tolerance from it, and the last step of one then crosses
// the first one of the other there: the crossing need lie within reach
// along x only. With `passing`, an edge passing a vertex it does not end at
// crosses the other edge's step into it unless the crossing lies within reach
// along both: where the field is steep, a crossing beside the vertex on the
// patch can lie far from it along the passing edge.
template <class Reach>
bool beside_an_end(const Polyhedron& p, const Segment& x, const Segment& y, const Reach& reach, bool passing) {
    const Vec2 d{x.b->at[0] - x.a->at[0], x.b->at[1] - x.a->at[1]};
    const Vec2 e{y.b->at[0] - y.a->at[0], y.b->at[1] - y.a->at[1]};
    const Vec2 w{y.a->at[0] - x.a->at[0], y.a->at[1] - x.a->at[1]};
    const double den = d[0] * e[1] - d[1] * e[0];
    const double tx = std::clamp((w[0] * e[1] - w[1] * e[0]) / den, 0.0, 1.0);
    const double ty = std::clamp((w[0] * d[1] - w[1] * d[0]) / den, 0.0, 1.0);
    const Vec3 on_x = step::add(x.a->q, step::scale(step::sub(x.b->q, x.a->q), tx));
    const Vec3 on_y = step::add(y.a->q, step::scale(step::sub(y.b->q, y.a->q), ty));
    const auto ends = [&](const Segment& s, Id v) {
        for (const Laid* l : {s.a, s.b}) {
            const step::Edge& edge = qel::at(p.edges, l->edge);
            if (edge.a == v || edge.b == v) return true;
        }
        return false;
    };
    for (const Laid* l : {x.a, x.b, y.a, y.b}) {
        const step::Edge& edge = qel::at(p.edges, l->edge);
        for (const Id v : {Id{edge.a}, Id{edge.b}}) {
            const Vec3& at = qel::at(p.vertices, v);
            const double r = reach(v);
            if (step::distance(on_x, at) <= r &&
                (!passing || (ends(x, v) && ends(y, v)) || step::distance(on_y, at) <= r))
                return true;
        }
    }
    return false;
}

// Whether the face's border, laid onto its height field the way a reader lays
// it, crosses itself where a walk strayed. A reader lays each edge's curve
// through points it walks onto the patch one after the other, the way the
// face's loop runs along the edge (FieldProjection::follow), each walk started
// where the last two points laid lead: kFollowLineSamples steps along a
// straight edge, or steps of kFollowStepMost tolerances along a long one.
// Where the edge runs off a wavy field, such a walk can keep to another fold
// of the field than the nearest points, come back to them farther on and
// swing the curve across a neighbouring edge; a walk that steps back along
// its way onto a point off the field zigzags between folds, and the curve
// through its points swings out wherever they lie. Only walks that strayed
// (laid a point more than `near` farther off than the nearest one) are tested
// against the other edges: elsewhere the walked border is the one laid by
// nearest points.
bool walked_border_crosses(const Polyhedron& p, const step::Face& face, const FieldProjection& projection, double near) {
    std::vector<std::vector<Laid>> walks;
    std::vector<char> strayed;
    std::map<Id, double> reach;  // vertex -> the farthest a curve ending at it lies from its edge
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop) {
            const step::Edge& edge = qel::at(p.edges, u.edge);
            std::vector<Vec3> pts;
            if (holds_alternative<step::Line>(edge.curve)) {
                const Vec3& a = qel::at(p.vertices, edge.a);
                const Vec3& b = qel::at(p.vertices, edge.b);
                const auto n = std::max(kFollowLineSamples,
                                        static_cast<std::size_t>(std::ceil(step::distance(a, b) / (kFollowStepMost * near))));
                for (std::size_t i = 0; i <= n; ++i)
                    pts.push_back(step::add(a, step::scale(step::sub(b, a), static_cast<double>(i) / n)));
            } else {
                pts = border_points(p, u.edge);
            }
            if (!u.forward) std::reverse(pts.begin(), pts.end());
            std::vector<Laid> walk;
            bool off = false;
            Vec2 st = projection.nearest(pts.front());
            // The edge's way on the patch, from its first point's nearest
            // point to its last one's: a step of the walk running back
            // against it turns back.
            const Vec2 first_at = projection.planar(st), last_at = projection.planar(projection.nearest(pts.back()));
            Vec2 way{last_at[0] - first_at[0], last_at[1] - first_at[1]};
            const double way_length = std::hypot(way[0], way[1]);
            way = way_length > 0 ? Vec2{way[0] / way_length, way[1] / way_length} : Vec2{0, 0};
            bool turned = false;
            double farthest = projection.offset(pts.front(), st);
            walk.push_back({projection.planar(st), pts.front(), u.edge});
            Vec2 before = st;
            for (std::size_t i = 1; i < pts.size(); ++i) {
                // Each walk starts where the last two points laid lead.
                const Vec2 from = i == 1 ? st
                                         : Vec2{std::clamp(2 * st[0] - before[0], 0.0, 1.0),
                                                std::clamp(2 * st[1] - before[1], 0.0, 1.0)};
                before = st;
                const std::optional<Vec2> next = projection.follow(from, pts[i]);
                st = next ? *next : projection.nearest(pts[i]);
                // A point laid within `near` of the edge cannot lie `near`
                // farther off than the nearest one.
                const double offset = projection.offset(pts[i], st);
                farthest = std::max(farthest, offset);
                const bool strays = next && offset > near &&
                                    offset > projection.offset(pts[i], projection.nearest(pts[i])) + near;
                off = off || strays;
                // Only a step back that lands off the field zigzags: a walk
                // that overshoots and steps back onto the nearest points has
                // come back to them.
                const Vec2 at = projection.planar(st);
                turned = turned || (strays && (at[0] - walk.back().at[0]) * way[0] + (at[1] - walk.back().at[1]) * way[1] <
                                                  -kFollowTurnBack * near);
                walk.push_back({at, pts[i], u.edge});
            }
            // A walk that stepped back by kFollowTurnBack tolerances onto a
            // point off the field zigzags between folds of the field: the
            // curve a reader passes through its points swings far past them
            // (across a neighbouring edge, though the points themselves cross
            // none).
            if (off && turned) return true;
            walks.push_back(std::move(walk));
            strayed.push_back(off);
            // A reader widens each vertex's tolerance to the gaps of the
            // curves ending at it.
            for (const Id v : {Id{edge.a}, Id{edge.b}}) {
                double& r = reach[v];
                r = std::max({r, near, farthest});
            }
        }
    if (std::find(strayed.begin(), strayed.end(), 1) == strayed.end()) return false;
    // Each strayed walk against every other edge's, the crossing measured
    // along the strayed walk's edge: a reader takes a curve crossing within
    // its own gap of its vertex as meeting there.
    for (std::size_t i = 0; i < walks.size(); ++i) {
        if (!strayed[i]) continue;
        for (std::size_t j = 0; j < walks.size(); ++j) {
            if (j == i || (strayed[j] && j < i)) continue;  // a strayed pair was tested from j
            const std::vector<Laid>& x = walks[i];
            const std::vector<Laid>& y = walks[j];
            for (std::size_t k = 0; k + 1 < x.size(); ++k)
                for (std::size_t l = 0; l + 1 < y.size(); ++l)
                    if (segments_cross(x[k].at, x[k + 1].at, y[l].at, y[l + 1].at) &&
                        !beside_an_end(p, {&x[k], &x[k + 1]}, {&y[l], &y[l + 1]},
                                       [&](Id v) { return reach.at(v); }, false))
                        return true;
        }
    }
    return false;
}

// Whether the face's border, laid onto its height field by nearest points,
// jumps or crosses itself: two points next to each other along an edge land
// farther apart on the patch than kFieldJump times their own distance (plus
// `near`), or the laid loops cross themselves or each other away from the
// ends of the edges crossing (see beside_an_end). Then whether the border as a
// reader walks it crosses itself.
bool border_folds_on_field(const Polyhedron& p, const step::Face& face, const step::HeightField& hf, double near) {
    const FieldProjection projection(hf);
    std::vector<std::vector<Laid>> loops;
    for (const step::Loop& loop : face.loops) {
        std::vector<Laid> laid;
        for (const step::EdgeUse& u : loop) {
            std::vector<Vec3> pts = border_points(p, u.edge);
            if (!u.forward) std::reverse(pts.begin(), pts.end());
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const Vec2 at = projection.planar(projection.nearest(pts[i]));
                if (i > 0 && std::hypot(at[0] - laid.back().at[0], at[1] - laid.back().at[1]) >
                                 kFieldJump * step::distance(pts[i], pts[i - 1]) + near)
                    return true;
                laid.push_back({at, pts[i], u.edge});
            }
        }
        loops.push_back(std::move(laid));
    }
    // Segments of every loop, each closed; zero-length ones (where an edge
    // ends and the next begins) left out.
    std::vector<Segment> segments;
    for (const std::vector<Laid>& laid : loops)
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const Laid& a = laid[i];
            const Laid& b = laid[(i + 1) % laid.size()];
            if (a.at != b.at) segments.push_back({&a, &b});
        }
    for (std::size_t i = 0; i < segments.size(); ++i)
        for (std::size_t j = i + 1; j < segments.size(); ++j)
            if (segments_cross(segments[i].a->at, segments[i].b->at, segments[j].a->at, segments[j].b->at) &&
                !beside_an_end(p, segments[i], segments[j], [near](Id) { return near; }, true))
                return true;
    return walked_border_crosses(p, face, projection, near);
}

}  // namespace

namespace {

// Whether a vertex of the face's loops lies within `near` of one of the
// face's edges that does not end at it. An edge between the vertex's two
// neighbours along its loop is left out: a thin triangle's corner lies that
// close to its far side, and the loop does not touch itself there.
bool loops_touch_their_edges(const Polyhedron& p, const step::Face& face, double near) {
    std::set<Id> edges;
    std::map<Id, std::set<Id>> beside;  // loop vertex -> the vertices next to it along its loops
    for (const step::Loop& loop : face.loops)
        for (const step::EdgeUse& u : loop) {
            const step::Edge& edge = p.edges[u.edge];
            edges.insert(u.edge);
            beside[edge.a].insert(edge.b);
            beside[edge.b].insert(edge.a);
        }
    // The loop vertices by x, so that each edge reads only those within its
    // box's x range: a face of many holes has as many vertices as edges.
    struct ByX {
        double x;
        Id v;
        const std::set<Id>* next_to;
    };
    std::vector<ByX> by_x;
    by_x.reserve(beside.size());
    for (const auto& [v, next_to] : beside) by_x.push_back({qel::at(p.vertices, v)[0], v, &next_to});
    std::sort(by_x.begin(), by_x.end(), [](const ByX& a, const ByX& b) { return a.x < b.x || (a.x == b.x && a.v < b.v); });
    for (const Id e : edges) {
        const step::Edge& edge = p.edges[e];
        const std::vector<Vec3> pts = border_points(p, e);
        Vec3 lo = pts.front(), hi = pts.front();
        for (const Vec3& q : pts)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], q[k] - near);
                hi[k] = std::max(hi[k], q[k] + near);
            }
        const auto first =
            std::lower_bound(by_x.begin(), by_x.end(), lo[0], [](const ByX& a, double x) { return a.x < x; });
        for (auto it = first; it != by_x.end() && !(it->x > hi[0]); ++it) {
            const Id v = it->v;
            const std::set<Id>& next_to = *it->next_to;
            if (v == edge.a || v == edge.b || (next_to.contains(edge.a) && next_to.contains(edge.b))) continue;
            const Vec3& q = qel::at(p.vertices, v);
            if (q[1] < lo[1] || q[2] < lo[2] || q[1] > hi[1] || q[2] > hi[2]) continue;
            // A straight edge's points run along it in order, a curve's
            // samples follow its curve: either way the polyline through them.
            for (std::size_t i = 0; i + 1 < pts.size(); ++i)
                if (step::segment_distance(q, pts[i], pts[i + 1]) < near) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<Id> faces_touching_their_own_edges(const Polyhedron& p, double near) {
    return faces_where(p, [near](const Polyhedron& q, Id f) { return loops_touch_their_edges(q, *q.faces[f], near); });
}

bool face_touches_its_own_edges(const Polyhedron& p, Id f, double tol) {
    return p.faces[f] && loops_touch_their_edges(p, *p.faces[f], kTouchNear * tol);
}

std::vector<Id> fields_whose_border_folds(const Polyhedron& p, double near) {
    return faces_where(p, [near](const Polyhedron& q, Id f) {
        const auto* hf = std::get_if<step::HeightField>(&q.faces[f]->surface);
        return hf && border_folds_on_field(q, *q.faces[f], *hf, near);
    });
}

std::vector<Id> short_edges(const Polyhedron& p, double length) {
    std::set<Id> used;
    for (const auto& slot : p.faces)
        if (slot)
            for (const step::Loop& loop : slot->loops)
                for (const step::EdgeUse& u : loop) used.insert(u.edge);
    std::vector<Id> out;
    for (const Id e : used)
        if (edge_length(p, e) < length) out.push_back(e);
    return out;
}

namespace {

// The corners of a loop of three straight edges, in the loop's order.
std::optional<std::array<std::uint32_t, 3>> triangle_corners(const Polyhedron& p, const step::Loop& loop) {
    if (loop.size() != 3) return std::nullopt;
    std::array<std::uint32_t, 3> corners{};
    for (std::size_t i = 0; i < 3; ++i) {
        const step::Edge& e = p.edges[loop[i].edge];
        if (!holds_alternative<step::Line>(e.curve)) return std::nullopt;
        corners[i] = static_cast<std::uint32_t>(loop[i].forward ? e.a : e.b);
    }
    return corners;
}

// Whether face f is a flat triangle written as its loop runs: a plane the
// writer faces the way its one loop of three straight edges turns.
bool flat_triangle(const Polyhedron& p, Id f) {
    const step::Face& face = *p.faces[f];
    const auto* plane = get_if<step::Plane>(&face.surface);
    if (!plane || face.loops.size() != 1) return false;
    const auto corners = triangle_corners(p, face.loops[0]);
    if (!corners) return false;
    const std::optional<Vec3> normal = triangle_normal(p.vertices, *corners).normal;
    const std::optional<bool> sense = written_sense(p, f);
    return normal && sense && (step::dot(*normal, plane->normal) > 0) == *sense;
}

// A face whose sense is left open gets the one the writer reads from its
// loops: that too must face the way its triangles do. A flat triangle cannot
// be written turned over: where its mesh triangles face the other way, the
// mesh folds there and the faces across its edges decide.
bool faces_against_its_triangles(const Polyhedron& p, Id f) {
    if (!p.faces[f] || flat_triangle(p, f)) return false;
    const std::optional<bool> sense = written_sense(p, f);
    if (!sense) return false;
    const auto s = facing_triangles(p, f, *sense);
    return s && *s < 0;
}

}  // namespace

std::vector<Id> faces_against_neighbours(const Polyhedron& p) {
    std::set<Id> out;
    // Per face: its shared edges, and those the face across runs the same way.
    std::vector<std::uint64_t> shared(p.faces.size(), 0), same(p.faces.size(), 0);
    for (const auto& [edge, uses] : edge_faces(p.faces)) {
        if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
        const bool agree = uses[0].forward != uses[1].forward;
        for (const FaceUse& u : uses) {
            ++shared[u.face];
            if (!agree) ++same[u.face];
        }
    }
    // The faces that their neighbours do not already fault are weighed
    // against their triangles.
    std::vector<Id> rest;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        if (same[f] > 0 && 2 * same[f] >= shared[f])
            out.insert(f);
        else
            rest.push_back(f);
    }
    for (const Id f : faulty_among(p, rest, faces_against_its_triangles)) out.insert(f);
    return ascending(std::move(out));
}

bool face_shape_faulty(const Polyhedron& p, Id f, double tol) {
    return loops_misplaced(p, f) || loops_cross(p, f, kMeetingNear * tol) || reaches_past_apex(p, f) ||
           field_left(p, f, kFieldFar * tol) || faces_against_its_triangles(p, f);
}

namespace {

// The border run of every use of a face: use (loop, index) -> the vertices
// its mesh triangles' border passes from the use's start to its end.
using Runs = std::map<std::pair<std::size_t, std::size_t>, std::vector<Id>>;

// A face's mesh triangles as the fall-back lays them: each facet's corners and
// the mesh triangle it stands for.
struct LaidTriangles {
    std::vector<Triangle> corners;
    std::vector<Id> source;
};

// The triangles of tris, with the loop nodes that none of them has (points a
// cut placed on mesh sides without splitting the mesh) laid into their
// border. Between two loop nodes the triangles have, the border runs one way
// from the first to the second (or back, for a face wound against its
// triangles); the nodes the loop passes in between go, in the loop's order,
// each onto the side along that run nearest it, within tol and strictly
// between the side's ends. The triangle with that side is split at its nodes
// into a fan about its third corner, each part standing for the mesh
// triangle, so that the border passes the nodes as the loop does. A loop of
// one closed edge keeps its vertex off the triangles (a circle laid round a
// faceted hole takes a ring of the border). A node that finds no side but
// lies within kStandInNear tol of a corner of the run (a copy of that mesh
// vertex, or the vertex a short side's merge kept for it; the corner itself
// on no loop) takes the corner's place in every triangle. Other nodes that
// find no side stay off.
LaidTriangles laid_triangles(const Polyhedron& p, const step::Face& face, const std::vector<Id>& tris, double tol) {
    LaidTriangles out;
    std::unordered_set<Id, IdHash> has;
    std::map<std::pair<Id, Id>, std::size_t> side_of;  // directed side -> its triangle
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int k = 0; k < 3; ++k) side_of.emplace(std::pair<Id, Id>{tri[k], tri[(k + 1) % 3]}, out.corners.size());
        out.corners.push_back(tri);
        out.source.push_back(t);
        has.insert(tri.begin(), tri.end());
    }
    std::map<Id, std::vector<Id>> next;  // border vertex -> the border vertices after it
    for (const auto& [side, i] : side_of)
        if (!side_of.contains({side.second, side.first})) next[side.first].push_back(side.second);
    std::set<Id> on_mesh;  // loop nodes the triangles have
    std::vector<std::vector<Id>> loops;
    for (const step::Loop& loop : face.loops) {
        if (loop.size() == 1 && p.edges[loop[0].edge].a == p.edges[loop[0].edge].b) continue;
        std::vector<Id>& nodes = loops.emplace_back();
        for (const step::EdgeUse& u : loop) {
            nodes.push_back(step::use_start(qel::at(p.edges, u.edge), u));
            if (has.contains(nodes.back())) on_mesh.insert(nodes.back());
        }
    }
    // The border from a to b passing no other loop node, or nothing.
    const auto border_path = [&](Id a, Id b) -> std::optional<std::vector<Id>> {
        std::vector<Id> path{a};
        for (std::size_t guard = 0; guard <= side_of.size(); ++guard) {
            const auto it = next.find(path.back());
            if (it == next.end() || it->second.size() != 1) return std::nullopt;
            path.push_back(it->second[0]);
            if (path.back() == b) return path;
            if (on_mesh.contains(path.back())) return std::nullopt;
        }
        return std::nullopt;
    };
    std::map<std::pair<Id, Id>, std::vector<std::pair<double, Id>>> cuts;  // directed side -> (where, node)
    std::set<Id> placed;
    std::map<Id, Id> stand_ins;  // border corner -> the loop node that takes its place
    for (const std::vector<Id>& nodes : loops) {
        const std::size_t n = nodes.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!has.contains(nodes[i]) || has.contains(nodes[(i + 1) % n])) continue;
            std::vector<Id> chain;
            std::size_t k = (i + 1) % n;
            for (; !has.contains(nodes[k]) && chain.size() < n; k = (k + 1) % n) chain.push_back(nodes[k]);
            if (chain.size() >= n) break;
            std::optional<std::vector<Id>> path = border_path(nodes[i], nodes[k]);
            if (!path) {
                path = border_path(nodes[k], nodes[i]);
                std::reverse(chain.begin(), chain.end());
            }
            if (!path) continue;
            std::size_t at = 0;
            double past = 0;
            for (const Id v : chain) {
                if (placed.contains(v)) break;
                const Vec3& q = qel::at(p.vertices, v);
                std::optional<std::pair<std::size_t, double>> best;
                double best_d = tol;
                for (std::size_t j = at; j + 1 < path->size(); ++j) {
                    const Vec3 &pa = p.vertices[(*path)[j]], &pb = p.vertices[(*path)[j + 1]];
                    const Vec3 ab = step::sub(pb, pa);
                    const double len2 = step::dot(ab, ab);
                    if (!(len2 > 0)) continue;
                    const double where = step::dot(step::sub(q, pa), ab) / len2;
                    if (!(where > (j == at ? past : 0) && where < 1)) continue;
                    const double d = step::distance(q, step::add(pa, step::scale(ab, where)));
                    if (d < best_d) best_d = d, best = {j, where};
                }
                if (!best) {
                    // A node the triangles do not have that no side passes
                    // near may stand in for a corner of the border between:
                    // a copy of that mesh vertex that the loop runs through
                    // instead, moved a little off it, or the mesh vertex a
                    // short side's merge kept in the corner's place. The
                    // corner then goes where the node stands.
                    std::optional<std::size_t> corner;
                    double corner_d = kStandInNear * tol;
                    for (std::size_t j = at + 1; j + 1 < path->size(); ++j)
                        if (const double d = step::distance(q, p.vertices[(*path)[j]]);
                            d < corner_d && !stand_ins.contains((*path)[j]))
                            corner_d = d, corner = j;
                    if (!corner) break;
                    stand_ins.emplace((*path)[*corner], v);
                    at = *corner;
                    past = 0;
                    placed.insert(v);
                    continue;
                }
                at = best->first;
                past = best->second;
                cuts[{(*path)[at], (*path)[at + 1]}].emplace_back(past, v);
                placed.insert(v);
            }
        }
    }
    for (auto& [side, along] : cuts) {
        std::sort(along.begin(), along.end());
        const std::size_t i = side_of.at(side);
        const Triangle tri = out.corners[i];
        int k = 0;
        while (tri[k] != side.first) ++k;
        const Id c = tri[(k + 2) % 3];
        Id from = side.first;
        for (std::size_t j = 0; j <= along.size(); ++j) {
            const Id to = j < along.size() ? along[j].second : side.second;
            if (j == 0) {
                out.corners[i] = triangle_of(from, to, c);
            } else {
                out.corners.push_back(triangle_of(from, to, c));
                out.source.push_back(out.source[i]);
            }
            from = to;
        }
    }
    for (Triangle& tri : out.corners)
        for (auto& v : tri)
            if (const auto it = stand_ins.find(v); it != stand_ins.end()) v = corner_of(it->second);
    return out;
}

// The runs, or nothing when the border does not follow the face's loops: a
// run that passes another loop vertex, border left over or walked twice. Where
// the border passes a vertex twice (loops that touch there), the way on is the
// border side of the same fan of triangles around it as the way in.
std::optional<Runs> border_runs(const Polyhedron& p, const step::Face& face, const std::vector<Triangle>& corners) {
    using Side = std::pair<Id, Id>;
    std::map<Side, Id> third;  // directed side -> the third corner of its triangle
    for (const Triangle& tri : corners) {
        for (int k = 0; k < 3; ++k)
            if (!third.emplace(Side{tri[k], tri[(k + 1) % 3]}, tri[(k + 2) % 3]).second) return std::nullopt;
    }
    const auto on_border = [&](const Side& s) { return third.contains(s) && !third.contains({s.second, s.first}); };
    std::map<Id, std::vector<Id>> out;  // border vertex -> the border vertices after it
    std::size_t border = 0;
    for (const auto& [side, c] : third)
        if (on_border(side)) out[side.first].push_back(side.second), ++border;
    std::set<Side> used;
    const auto unused_out = [&](Id v) {
        std::vector<Id> left;
        if (const auto it = out.find(v); it != out.end())
            for (const Id w : it->second)
                if (!used.contains({v, w})) left.push_back(w);
        return left;
    };
    // The border side after the way in (a, v): around v through the fan.
    const auto after = [&](Id a, Id v) -> std::optional<Id> {
        Id x = a;
        for (std::size_t guard = 0; guard <= third.size(); ++guard) {
            const auto it = third.find({x, v});
            if (it == third.end()) return std::nullopt;
            if (on_border({v, it->second})) return it->second;
            x = it->second;
        }
        return std::nullopt;
    };
    Runs runs;
    std::vector<std::size_t> pending(face.loops.size());
    for (std::size_t k = 0; k < pending.size(); ++k) pending[k] = k;
    while (!pending.empty()) {
        bool progress = false;
        for (auto it = pending.begin(); it != pending.end();) {
            const step::Loop& loop = face.loops[*it];
            std::set<Id> starts;
            for (const step::EdgeUse& u : loop) starts.insert(step::use_start(qel::at(p.edges, u.edge), u));
            // Start at a use whose start vertex leaves the border one way only.
            std::size_t first = loop.size();
            for (std::size_t i = 0; i < loop.size() && first == loop.size(); ++i)
                if (unused_out(step::use_start(p.edges[loop[i].edge], loop[i])).size() == 1) first = i;
            if (first == loop.size()) {
                ++it;
                continue;
            }
            std::optional<Id> came_from;
            for (std::size_t j = 0; j < loop.size(); ++j) {
                const std::size_t i = (first + j) % loop.size();
                const step::Edge& edge = qel::at(p.edges, loop[i].edge);
                const Id from = step::use_start(edge, loop[i]);
                const Id to = step::use_end(edge, loop[i]);
                // The first way out that reaches the use's end, passing no other
                // loop vertex; the way through the fan first.
                std::vector<Id> ways = unused_out(from);
                if (came_from)
                    if (const auto on = after(*came_from, from)) {
                        std::erase(ways, *on);
                        ways.insert(ways.begin(), *on);
                    }
                std::optional<std::vector<Id>> run;
                for (const Id way : ways) {
                    std::vector<Id> trial{from, way};
                    std::set<Side> taken{{from, way}};
                    bool ok = !used.contains({from, way});
                    while (ok && trial.back() != to) {
                        const Id at = trial.back();
                        const auto next = starts.contains(at) ? std::nullopt : after(trial[trial.size() - 2], at);
                        ok = next && !used.contains({at, *next}) && taken.insert({at, *next}).second;
                        if (ok) trial.push_back(*next);
                    }
                    if (ok) {
                        run = std::move(trial);
                        used.insert(taken.begin(), taken.end());
                        break;
                    }
                }
                if (!run) return std::nullopt;
                came_from = (*run)[run->size() - 2];
                runs[{*it, i}] = std::move(*run);
            }
            it = pending.erase(it);
            progress = true;
        }
        if (progress) continue;
        // A loop of one closed edge whose vertex is none of the triangles'
        // (a circle laid round a faceted hole) takes the ring of border from
        // the border vertex nearest to it.
        const std::size_t k = pending.front();
        if (face.loops[k].size() != 1) return std::nullopt;
        const step::Edge& circle = qel::at(p.edges, face.loops[k][0].edge);
        if (circle.a != circle.b || out.contains(circle.a)) return std::nullopt;
        const Vec3& at = qel::at(p.vertices, circle.a);
        std::optional<Id> start;
        for (const auto& [v, ways] : out)
            if (!unused_out(v).empty() &&
                (!start || step::distance(qel::at(p.vertices, v), at) < step::distance(qel::at(p.vertices, *start), at)))
                start = v;
        if (!start) return std::nullopt;
        std::vector<Id> ring{*start, unused_out(*start)[0]};
        used.insert({ring[0], ring[1]});
        while (ring.back() != *start) {
            const auto next = after(ring[ring.size() - 2], ring.back());
            if (!next || !used.insert({ring.back(), *next}).second) return std::nullopt;
            ring.push_back(*next);
        }
        // The ring must turn about the circle's axis the way the loop runs.
        const auto* round = get_if<step::Circle>(&circle.curve);
        if (!round) return std::nullopt;
        double turn = 0;
        for (std::size_t i = 0; i + 1 < ring.size(); ++i)
            turn += step::dot(step::area_vector(round->center, qel::at(p.vertices, ring[i]),
                                                qel::at(p.vertices, ring[i + 1])),
                              round->axis);
        if (!(face.loops[k][0].forward ? turn > 0 : turn < 0)) return std::nullopt;
        runs[{k, 0}] = std::move(ring);
        pending.erase(pending.begin());
    }
    if (used.size() != border) return std::nullopt;
    return runs;
}

// The mesh triangles of a shell's faces, each once, and six times the volume
// they enclose: positive when they face outwards.
struct ShellTriangles {
    std::vector<Id> faces;
    std::vector<Id> tris;
    double six_volume = 0;
};

// `seen` holds a flag per mesh triangle, all clear, and is left so.
ShellTriangles shell_triangles(const Polyhedron& p, std::vector<Id> faces, std::vector<char>& seen) {
    ShellTriangles s{std::move(faces), {}, 0};
    for (const Id f : s.faces)
        for (const Id t : qel::at(p.tris, f))
            if (char& flag = qel::at(seen, t); !flag) {
                flag = 1;
                s.tris.push_back(t);
            }
    for (const Id t : s.tris) seen[t] = 0;
    if (s.tris.empty()) return s;
    // Summed about a corner of the shell, which keeps the products small.
    const Vec3 o = qel::at(p.vertices, qel::at(p.triangles, s.tris[0])[0]);
    for (const Id t : s.tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        s.six_volume += step::dot(step::sub(qel::at(p.vertices, tri[0]), o),
                                  step::area_vector(o, qel::at(p.vertices, tri[1]), qel::at(p.vertices, tri[2])));
    }
    return s;
}

// The centre of the largest of the triangles.
Vec3 inner_point(const Polyhedron& p, const std::vector<Id>& tris) {
    double largest = -1;
    Vec3 point{};
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3 &a = qel::at(p.vertices, tri[0]), &b = qel::at(p.vertices, tri[1]), &c = qel::at(p.vertices, tri[2]);
        const double area = step::norm(step::area_vector(a, b, c));
        if (!(area > largest)) continue;
        largest = area;
        point = step::scale(step::add(step::add(a, b), c), 1.0 / 3);
    }
    return point;
}

// The winding number of the triangles about q: 1 inside a closed shell that
// faces outwards, 0 outside.
double winding(const Polyhedron& p, const std::vector<Id>& tris, const Vec3& q) {
    double sum = 0;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        sum += solid_angle(qel::at(p.vertices, tri[0]), qel::at(p.vertices, tri[1]), qel::at(p.vertices, tri[2]), q);
    }
    return sum / (4 * std::numbers::pi);
}

// Where the vertices merged away stood, by the vertex that took each over. A
// merge keeps one end of a short edge; a run of short edges merged one after
// another would walk a corner along the run, each step shorter than the
// tolerance and the whole walk far longer.
class MergedPlaces {
public:
    // Whether every place kept and gone stand for lies within tol of kept.
    bool may_merge(const Polyhedron& p, Id kept, Id gone, double tol) const {
        const Vec3& at = qel::at(p.vertices, kept);
        if (!(step::distance(at, qel::at(p.vertices, gone)) < tol)) return false;
        for (const Id v : {kept, gone})
            if (const auto it = places_.find(v); it != places_.end())
                for (const Vec3& q : it->second)
                    if (!(step::distance(at, q) < tol)) return false;
        return true;
    }
    void merge(const Polyhedron& p, Id kept, Id gone) {
        std::vector<Vec3>& to = places_[kept];
        to.push_back(qel::at(p.vertices, gone));
        if (const auto it = places_.find(gone); it != places_.end()) {
            to.insert(to.end(), it->second.begin(), it->second.end());
            places_.erase(it);
        }
    }

private:
    std::unordered_map<Id, std::vector<Vec3>, IdHash> places_;
};

// How many live faces hold each mesh triangle, up to 2. The fall-back does
// not change it: the facets hold the triangles of the face they replace.
std::vector<std::uint8_t> triangle_holders(const Polyhedron& p) {
    std::vector<std::uint8_t> holders(p.triangles.size(), 0);
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            for (const Id t : face_tris(p.tris, f)) qel::at(holders, t) = static_cast<std::uint8_t>(std::min(qel::at(holders, t) + 1, 2));
    return holders;
}

// The loop with every use that runs straight back along the edge before it
// taken out with that edge, also across the loop's start. Where the border
// runs of two faces put back to facets meet along one mesh side, a face
// between them that had no triangles there would go out along that side and
// back: a spike, and the side used four times.
step::Loop without_spikes(const step::Loop& loop) {
    step::Loop kept;
    const auto back_along = [](const step::EdgeUse& a, const step::EdgeUse& b) {
        return a.edge == b.edge && a.forward != b.forward;
    };
    for (const step::EdgeUse& u : loop) {
        if (!kept.empty() && back_along(kept.back(), u)) kept.pop_back();
        else kept.push_back(u);
    }
    std::size_t head = 0;
    while (kept.size() - head >= 2 && back_along(kept.back(), kept[head])) {
        kept.pop_back();
        ++head;
    }
    return {kept.begin() + static_cast<std::ptrdiff_t>(head), kept.end()};
}

// The distance from q to the triangle a, b, c: to its nearest point, inside
// or on a side or corner.
double triangle_point_distance(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& q) {
    const Vec3 ab = step::sub(b, a), ac = step::sub(c, a), aq = step::sub(q, a);
    const double d1 = step::dot(ab, aq), d2 = step::dot(ac, aq);
    if (d1 <= 0 && d2 <= 0) return step::distance(q, a);
    const Vec3 bq = step::sub(q, b);
    const double d3 = step::dot(ab, bq), d4 = step::dot(ac, bq);
    if (d3 >= 0 && d4 <= d3) return step::distance(q, b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return step::distance(q, step::add(a, step::scale(ab, d1 / (d1 - d3))));
    const Vec3 cq = step::sub(q, c);
    const double d5 = step::dot(ab, cq), d6 = step::dot(ac, cq);
    if (d6 >= 0 && d5 <= d6) return step::distance(q, c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return step::distance(q, step::add(a, step::scale(ac, d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return step::distance(q, step::add(b, step::scale(step::sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    const double denom = va + vb + vc;
    if (!(denom != 0)) return step::distance(q, a);
    const Vec3 foot = step::add(a, step::add(step::scale(ab, vb / denom), step::scale(ac, vc / denom)));
    return step::distance(q, foot);
}

// A fall-back patch with its sides shorter than the tolerance collapsed: each
// facet's corners and the mesh triangles it stands for (each mesh triangle
// goes to the facet nearest it), and the merges as (kept, gone) in turn.
struct ThinPatch {
    std::vector<Triangle> corners;
    std::vector<std::vector<Id>> stands_for;
    std::vector<std::pair<Id, Id>> merges;
    std::set<Id> gone;
};

// Collapses the patch's short sides, one end merged into the other where it
// stays in place: a corner of the model (an end of a border run or of an
// edge some face uses) never goes, and a border vertex goes only into its
// neighbour along the border, so the border runs lose vertices but keep their
// ends. A merge is taken only when the patch stays a manifold (the two ends
// share no neighbour but the corners across the side), no triangle around
// turns over or degenerates, and every place the kept vertex stands for (here
// and in `merged`) lies within tol of it. Nothing when a side shorter than
// tol or a degenerate triangle is left, except, with keep_edges, a side that
// is a whole border run: an edge of the face's loop that the model already
// has and the face across keeps, so the facets add no short edge.
std::optional<ThinPatch> thin_patch(const Polyhedron& p, Id f, const std::vector<Id>& tris, const LaidTriangles& laid,
                                    const Runs& runs, const MergedPlaces& merged, double tol, bool keep_edges) {
    std::set<PairKey> kept_edges;
    if (keep_edges)
        for (const auto& [use, run] : runs)
            if (run.size() == 2) kept_edges.insert(pair_key(run[0], run[1]));
    ThinPatch out;
    out.corners = laid.corners;
    for (const Id t : laid.source) out.stands_for.push_back({t});
    const auto normal_of = [&](const Triangle& t) { return triangle_normal(p.vertices, t).normal; };
    const auto length = [&](Id a, Id b) { return step::distance(qel::at(p.vertices, a), qel::at(p.vertices, b)); };
    const auto short_sides = [&] {
        std::set<std::pair<double, PairKey>> found;
        for (const Triangle& tri : out.corners)
            for (int k = 0; k < 3; ++k)
                if (const double d = length(tri[k], tri[(k + 1) % 3]); !(d >= tol))
                    if (const PairKey side = pair_key(tri[k], tri[(k + 1) % 3]); !kept_edges.contains(side))
                        found.insert({d, side});
        return found;
    };
    std::set<std::pair<double, PairKey>> sides = short_sides();
    const auto sound = [&]() -> std::optional<ThinPatch> {
        if (!short_sides().empty()) return std::nullopt;
        for (const Triangle& tri : out.corners)
            if (!normal_of(tri)) return std::nullopt;
        if (!out.merges.empty()) {
            // Each mesh triangle goes to the facet nearest its centre among
            // those facing its way (or else among all).
            for (std::vector<Id>& s : out.stands_for) s.clear();
            for (const Id t : tris) {
                const Triangle& tri = qel::at(p.triangles, t);
                const Vec3 centre = step::scale(step::add(step::add(p.vertices[tri[0]], p.vertices[tri[1]]), p.vertices[tri[2]]), 1.0 / 3);
                const auto n = normal_of(tri);
                std::optional<std::size_t> best;
                double best_d = 0;
                bool best_agrees = false;
                for (std::size_t i = 0; i < out.corners.size(); ++i) {
                    const Triangle& c = out.corners[i];
                    const auto m = normal_of(c);
                    const bool agrees = !n || (m && step::dot(*n, *m) > 0);
                    const double d = triangle_point_distance(p.vertices[c[0]], p.vertices[c[1]], p.vertices[c[2]], centre);
                    if (!best || (agrees && !best_agrees) || (agrees == best_agrees && d < best_d)) best = i, best_d = d, best_agrees = agrees;
                }
                if (best) out.stands_for[*best].push_back(t);
            }
        }
        return std::move(out);
    };
    if (sides.empty()) return sound();

    // The vertices that stay: run ends and the ends of every edge a live face
    // other than f uses, where they lie on the patch.
    std::map<Id, std::vector<std::size_t>> at;  // vertex -> its live triangles
    for (std::size_t i = 0; i < out.corners.size(); ++i)
        for (const Id v : out.corners[i]) at[v].push_back(i);
    std::set<Id> fixed;
    for (const auto& [use, run] : runs) fixed.insert({run.front(), run.back()});
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (g == f || !p.faces[g]) continue;
        for (const step::Loop& loop : p.faces[g]->loops)
            for (const step::EdgeUse& u : loop)
                for (const Id v : {Id{p.edges[u.edge].a}, Id{p.edges[u.edge].b}})
                    if (at.contains(v)) fixed.insert(v);
    }
    std::vector<bool> alive(out.corners.size(), true);
    const auto with_both = [&](Id a, Id b) {
        std::vector<std::size_t> both;
        for (const std::size_t i : at[a])
            if (std::find(out.corners[i].begin(), out.corners[i].end(), b) != out.corners[i].end()) both.push_back(i);
        return both;
    };
    const auto third = [&](std::size_t i, Id a, Id b) {
        for (const Id v : out.corners[i])
            if (v != a && v != b) return Id{v};
        return a;
    };
    const auto neighbours = [&](Id v) {
        std::set<Id> n;
        for (const std::size_t i : at[v])
            for (const Id w : out.corners[i])
                if (w != v) n.insert(w);
        return n;
    };
    const auto on_border = [&](Id v) {
        for (const Id w : neighbours(v))
            if (with_both(v, w).size() == 1) return true;
        return false;
    };
    // Vertex -> where the vertices merged into it stood.
    std::map<Id, std::vector<Vec3>> places;
    const auto try_merge = [&](Id kept, Id gone) {
        if (fixed.contains(gone)) return false;
        const std::vector<std::size_t> shared = with_both(kept, gone);
        if (shared.empty() || shared.size() > 2) return false;
        // A border vertex goes only along the border; a side across the
        // patch between two border vertices would pinch it.
        if (shared.size() == 2 && on_border(gone)) return false;
        std::set<Id> across;
        for (const std::size_t i : shared) across.insert(third(i, kept, gone));
        std::set<Id> common;
        const std::set<Id> nk = neighbours(kept), ng = neighbours(gone);
        std::set_intersection(nk.begin(), nk.end(), ng.begin(), ng.end(), std::inserter(common, common.end()));
        if (common != across) return false;
        if (!merged.may_merge(p, kept, gone, tol)) return false;
        const auto is_shared = [&](std::size_t i) { return std::find(shared.begin(), shared.end(), i) != shared.end(); };
        const auto moved = [&](std::size_t i) {
            Triangle t = out.corners[i];
            std::replace(t.begin(), t.end(), static_cast<std::uint32_t>(gone), corner_of(kept));
            return t;
        };
        for (const std::size_t i : at[gone]) {
            if (is_shared(i)) continue;
            const auto before = normal_of(out.corners[i]);
            const auto after = normal_of(moved(i));
            if (!after || (before && !(step::dot(*before, *after) > 0))) return false;
        }
        // Every place a vertex stands for lies within tol of the facets
        // around it once merged: the patch stays within tol of the mesh.
        const auto fits = [&](Id v, const std::vector<Vec3>& pts) {
            std::vector<Triangle> fan;
            for (const Id x : {v, gone})
                if (x == v || v == kept)
                    for (const std::size_t i : at[x])
                        if (!is_shared(i)) fan.push_back(moved(i));
            return std::all_of(pts.begin(), pts.end(), [&](const Vec3& q) {
                return std::any_of(fan.begin(), fan.end(), [&](const Triangle& t) {
                    return triangle_point_distance(p.vertices[t[0]], p.vertices[t[1]], p.vertices[t[2]], q) < tol;
                });
            });
        };
        std::vector<Vec3> taken = places[kept];
        taken.insert(taken.end(), places[gone].begin(), places[gone].end());
        taken.push_back(qel::at(p.vertices, gone));
        if (!fits(kept, taken)) return false;
        for (const Id w : ng)
            if (w != kept && places.contains(w) && !fits(w, places[w])) return false;
        for (const std::size_t i : shared) {
            alive[i] = false;
            for (const Id v : out.corners[i]) std::erase(at[v], i);
        }
        for (const std::size_t i : at[gone]) {
            std::replace(out.corners[i].begin(), out.corners[i].end(), static_cast<std::uint32_t>(gone), corner_of(kept));
            at[kept].push_back(i);
        }
        at.erase(gone);
        places[kept] = std::move(taken);
        places.erase(gone);
        out.merges.emplace_back(kept, gone);
        out.gone.insert(gone);
        return true;
    };
    // Shortest side first; a merge can leave new short sides at the vertex
    // kept, so the sides are looked at again until no merge is taken.
    for (bool progress = true; progress && !sides.empty(); sides = short_sides()) {
        progress = false;
        for (const auto& [d, side] : sides) {
            if (out.gone.contains(side.lo) || out.gone.contains(side.hi) || with_both(side.lo, side.hi).empty()) continue;
            // A vertex that must stay, or else one on the border, is kept.
            const bool lo_first = fixed.contains(side.lo) || (!fixed.contains(side.hi) && !on_border(side.hi));
            if (try_merge(lo_first ? side.lo : side.hi, lo_first ? side.hi : side.lo) ||
                try_merge(lo_first ? side.hi : side.lo, lo_first ? side.lo : side.hi))
                progress = true;
        }
        // Collapsed triangles out.
        std::vector<Triangle> corners;
        std::vector<std::vector<Id>> stands_for;
        for (std::size_t i = 0; i < out.corners.size(); ++i)
            if (alive[i]) corners.push_back(out.corners[i]), stands_for.push_back(std::move(out.stands_for[i]));
        out.corners = std::move(corners);
        out.stands_for = std::move(stands_for);
        alive.assign(out.corners.size(), true);
        at.clear();
        for (std::size_t i = 0; i < out.corners.size(); ++i)
            for (const Id v : out.corners[i]) at[v].push_back(i);
    }
    return sound();
}

// The loops of the region two faces cover together: their uses less the
// edges the two share (one use of each, run opposite ways), chained end to
// start, on the first face's surface. A seam of one of them stays. Nothing
// where an edge has other uses among them or a node has two ways on.
std::optional<step::Face> joined_face(const Polyhedron& p, Id f, Id g) {
    std::map<Id, std::vector<std::pair<Id, bool>>> uses;  // edge -> (face, forward) of each use
    for (const Id h : {f, g})
        for (const step::Loop& loop : p.faces[h]->loops)
            for (const step::EdgeUse& u : loop) uses[u.edge].emplace_back(h, u.forward);
    const auto shared = [&](Id e) {
        const auto& by = uses.at(e);
        if (by.size() != 2 || by[0].first == by[1].first) return std::optional<bool>(false);
        if (by[0].second == by[1].second) return std::optional<bool>();
        return std::optional<bool>(true);
    };
    step::Face out{p.faces[f]->surface, {}, p.faces[f]->sense};
    std::vector<step::EdgeUse> left;
    std::map<Id, std::size_t> leaving;  // node -> the use in left that starts there
    for (const Id h : {f, g})
        for (const step::Loop& loop : p.faces[h]->loops)
            for (const step::EdgeUse& u : loop) {
                const std::optional<bool> across = shared(u.edge);
                if (!across) return std::nullopt;
                if (*across) continue;
                const step::Edge& edge = qel::at(p.edges, u.edge);
                if (edge.a == edge.b) {
                    if (loop.size() != 1) return std::nullopt;
                    out.loops.push_back(loop);
                    continue;
                }
                if (!leaving.emplace(step::use_start(edge, u), left.size()).second) return std::nullopt;
                left.push_back(u);
            }
    std::vector<bool> taken(left.size(), false);
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (taken[i]) continue;
        step::Loop loop;
        for (std::size_t j = i; !taken[j];) {
            taken[j] = true;
            loop.push_back(left[j]);
            const auto it = leaving.find(step::use_end(p.edges[left[j].edge], left[j]));
            if (it == leaving.end()) return std::nullopt;
            j = it->second;
        }
        if (step::use_start(p.edges[loop.front().edge], loop.front()) !=
            step::use_end(p.edges[loop.back().edge], loop.back()))
            return std::nullopt;
        out.loops.push_back(std::move(loop));
    }
    if (out.loops.empty()) return std::nullopt;
    return out;
}

bool fall_back(Polyhedron& p, Id f, const std::vector<std::uint8_t>& holders, MergedPlaces& merged, double tol,
               bool keep_short_edges) {
    if (!is_live_face(p, f)) return false;
    const std::vector<Id> tris = face_tris(p.tris, f);
    if (tris.empty()) return false;
    // A triangle another live face also holds would be covered twice.
    for (const Id t : tris)
        if (qel::at(holders, t) != 1) return false;
    // A face wound against its triangles follows their border backwards.
    step::Face face = *p.faces[f];
    const LaidTriangles laid = laid_triangles(p, face, tris, tol);
    std::optional<Runs> found = border_runs(p, face, laid.corners);
    if (!found) {
        for (step::Loop& loop : face.loops) loop = reversed_loop(loop);
        found = border_runs(p, face, laid.corners);
    }
    if (!found) return false;
    // No facet may have a side shorter than the uncertainty: the short sides
    // are collapsed, the border runs losing the vertices merged away.
    std::optional<ThinPatch> thin = thin_patch(p, f, tris, laid, *found, merged, tol, keep_short_edges);
    if (!thin) return false;
    Runs runs = std::move(*found);
    for (auto& [use, run] : runs) std::erase_if(run, [&](Id v) { return thin->gone.contains(v); });

    // The neighbours: every use of one of f's edges in another face runs along
    // the border run instead, in its own direction.
    std::map<Id, std::pair<std::vector<Id>, bool>> run_of_edge;  // edge -> run, whether it runs from a to b
    for (const auto& [at, run] : runs) {
        const step::EdgeUse& u = face.loops[at.first][at.second];
        run_of_edge.emplace(u.edge, std::pair{run, u.forward});
    }
    std::vector<Id> neighbours;
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (g == f || !p.faces[g]) continue;
        bool touches = false;
        for (const step::Loop& loop : p.faces[g]->loops)
            for (const step::EdgeUse& u : loop) {
                const auto it = run_of_edge.find(u.edge);
                if (it == run_of_edge.end()) continue;
                touches = true;
                // A ring that starts off the edge's vertex can stand only for a
                // whole loop.
                const step::Edge& edge = p.edges[u.edge];
                const Id start = it->second.first.front();
                if (start != edge.a && start != edge.b && loop.size() != 1) return false;
            }
        if (touches) neighbours.push_back(g);
    }
    std::set<Id> run_edges;  // the edges the runs are laid with
    std::map<std::pair<Id, std::size_t>, step::Loop> rebuilt;  // (neighbour, loop) -> its loop along the runs
    for (const Id g : neighbours)
        for (std::size_t k = 0; k < p.faces[g]->loops.size(); ++k) {
            step::Loop& out = rebuilt[{g, k}];
            for (const step::EdgeUse& u : p.faces[g]->loops[k]) {
                const auto it = run_of_edge.find(u.edge);
                if (it == run_of_edge.end()) {
                    out.push_back(u);
                    continue;
                }
                // The run as it goes from the edge's a to its b, then walked in
                // the use's direction.
                std::vector<Id> run = it->second.first;
                if (!it->second.second) std::reverse(run.begin(), run.end());
                if (!u.forward) std::reverse(run.begin(), run.end());
                for (std::size_t j = 0; j + 1 < run.size(); ++j) {
                    out.push_back(edge_between(p, run[j], run[j + 1]));
                    run_edges.insert(out.back().edge);
                }
            }
        }
    // A run laid back along a straight edge of the loop that is a second line
    // over the same two nodes, not the one the run takes, goes out and back
    // over one segment under two names: that edge gives way to the run's in
    // every face, so that the face across it meets the facets there and the
    // pair in the loop is a spike.
    std::map<Id, Id> gives_way;  // edge -> the run's edge over the same nodes
    for (const auto& [at, loop] : rebuilt)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const step::EdgeUse& x = loop[i];
            const step::EdgeUse& y = loop[(i + 1) % loop.size()];
            if (x.edge == y.edge || run_edges.contains(x.edge) == run_edges.contains(y.edge)) continue;
            const step::Edge& ex = qel::at(p.edges, x.edge);
            const step::Edge& ey = qel::at(p.edges, y.edge);
            if (holds_alternative<step::Line>(ex.curve) && holds_alternative<step::Line>(ey.curve) &&
                step::use_start(ex, x) == step::use_end(ey, y) && step::use_end(ex, x) == step::use_start(ey, y))
                gives_way.emplace(run_edges.contains(x.edge) ? y.edge : x.edge, run_edges.contains(x.edge) ? x.edge : y.edge);
        }
    const auto renamed = [&](step::EdgeUse u) {
        if (const auto it = gives_way.find(u.edge); it != gives_way.end()) {
            if (p.edges[u.edge].a != p.edges[it->second].a) u.forward = !u.forward;
            u.edge = static_cast<std::uint32_t>(it->second);
        }
        return u;
    };
    if (!gives_way.empty())
        for (Id h = 0; h < p.faces.size(); ++h) {
            if (h == f || !p.faces[h] || std::binary_search(neighbours.begin(), neighbours.end(), h)) continue;
            bool uses = false;
            for (const step::Loop& loop : p.faces[h]->loops)
                for (const step::EdgeUse& u : loop) uses = uses || gives_way.contains(u.edge);
            if (!uses) continue;
            for (step::Loop& loop : face_mut(p, h).loops)
                for (step::EdgeUse& u : loop) u = renamed(u);
        }
    for (auto& [at, loop] : rebuilt) {
        for (step::EdgeUse& u : loop) u = renamed(u);
        face_mut(p, at.first).loops[at.second] = without_spikes(loop);
    }
    remove_face(p, f);
    for (std::size_t i = 0; i < thin->corners.size(); ++i) {
        const Triangle& tri = thin->corners[i];
        const Vec3 normal = *triangle_normal(p.vertices, tri).normal;
        const Id g = add_face_from_nodes(p, step::Plane{qel::at(p.vertices, tri[0]), normal}, {{tri[0], tri[1], tri[2]}},
                                         std::move(thin->stands_for[i]));
        face_mut(p, g).sense = true;
    }
    for (const auto& [kept, gone] : thin->merges) merged.merge(p, kept, gone);
    return true;
}

// Merges face f with a face g on f's surface across an edge the two share
// that is shorter than tol: where a tiny hole of one surface's face lies
// between it and another piece of the same surface, the short edge the merge
// of its ends could not take out goes with the border between the two. The
// merged face takes f's surface and sense, the loops the two leave between
// them and both faces' triangles. Taken only when the two have the same sense,
// every loop node and triangle corner of both lies within tol of f's surface
// where the two surfaces' normals agree, and the merged face shows no fault;
// true then.
bool merge_across_short_edge(Polyhedron& p, Id f, double tol) {
    std::set<Id> short_of_f;
    for (const step::Loop& loop : p.faces[f]->loops)
        for (const step::EdgeUse& u : loop)
            if (edge_length(p, u.edge) < tol) short_of_f.insert(u.edge);
    if (short_of_f.empty()) return false;
    const step::Surface& surface = p.faces[f]->surface;
    // Every node of g's loops and triangles lies on f's surface, and there the
    // two surfaces face the same way: one surface, whatever the tolerance.
    const auto on_surface = [&](Id g) {
        std::set<Id> nodes;
        for (const step::Loop& loop : p.faces[g]->loops)
            for (const step::EdgeUse& u : loop) nodes.insert({Id{p.edges[u.edge].a}, Id{p.edges[u.edge].b}});
        for (const Id t : face_tris(p.tris, g)) nodes.insert(p.triangles[t].begin(), p.triangles[t].end());
        return std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
            const Vec3& q = qel::at(p.vertices, v);
            const std::optional<double> d = surface_distance(surface, q);
            const std::optional<Vec3> n = surface_normal(surface, q), m = surface_normal(p.faces[g]->surface, q);
            return d && *d < tol && n && m && step::dot(*n, *m) > kSameSurfaceCos;
        });
    };
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (g == f || !p.faces[g] || p.faces[g]->sense != p.faces[f]->sense ||
            p.faces[g]->surface.index() != surface.index())
            continue;
        bool across = false;
        for (const step::Loop& loop : p.faces[g]->loops)
            for (const step::EdgeUse& u : loop) across = across || short_of_f.contains(u.edge);
        if (!across || !on_surface(f) || !on_surface(g)) continue;
        std::optional<step::Face> joined = joined_face(p, f, g);
        if (!joined) continue;
        std::vector<Id> tris = face_tris(p.tris, f);
        for (const Id t : face_tris(p.tris, g))
            if (std::find(tris.begin(), tris.end(), t) == tris.end()) tris.push_back(t);
        begin(p);
        const Id merged = add_face(p, std::move(*joined), std::move(tris));
        remove_face(p, f);
        remove_face(p, g);
        if (face_shape_faulty(p, merged, tol)) {
            rollback(p);
            continue;
        }
        commit(p);
        if (switch_on("QF_TRACE")) trace_out("  merged " + std::to_string(f) + " and " + std::to_string(g) + " across a short edge");
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::vector<Id>> inverted_shells(const Polyhedron& p) {
    // The shells: faces joined through the edges they share.
    core::SmallestRootGroups<Id> shells_of(p.faces.size());
    for (const auto& [edge, uses] : edge_faces(p.faces))
        for (const FaceUse& u : uses) shells_of.join(uses[0].face, u.face);
    std::map<Id, std::vector<Id>> by_root;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) by_root[shells_of.root(f)].push_back(f);
    std::vector<ShellTriangles> shells;
    std::vector<char> seen(p.triangles.size(), 0);
    for (auto& [r, faces] : by_root) shells.push_back(shell_triangles(p, std::move(faces), seen));
    std::vector<std::vector<Id>> out;
    for (const ShellTriangles& s : shells) {
        if (!(s.six_volume < 0)) continue;
        // A shell wound inwards inside one wound outwards is a void of it.
        const Vec3 q = inner_point(p, s.tris);
        const bool a_void = std::any_of(shells.begin(), shells.end(), [&](const ShellTriangles& o) {
            return o.six_volume > 0 && winding(p, o.tris, q) > 0.5;
        });
        if (!a_void) out.push_back(s.faces);
    }
    return out;
}

void turn_shell(Polyhedron& p, const std::vector<Id>& faces) {
    std::set<Id> tris;
    for (const Id f : faces) {
        const std::optional<bool> sense = settled_sense(p, f);
        step::Face& face = face_mut(p, f);
        for (step::Loop& loop : face.loops) loop = reversed_loop(loop);
        if (sense) face.sense = !*sense;
        for (const Id t : qel::at(p.tris, f)) tris.insert(t);
    }
    for (const Id t : tris) std::swap(qel::at(p.triangles, t)[1], p.triangles[t][2]);
}

// Moves each vertex where a plane face's arc meets a straight edge that
// touches the arc's circle, and the arc runs on past the touching point along
// the edge, to that point: the arc then ends where it touches the edge instead
// of coming back across it. The move is taken only when it is shorter than tol
// and the point lies on every face's surface and every circle through the
// vertex. Returns how many vertices moved.
std::uint64_t end_arcs_at_touching_points(Polyhedron& p, double tol) {
    const double near = kMeetingNear * tol;
    // Vertex -> faces whose loops pass it, and edges ending there: built when
    // the first vertex needs them, since most models have no such vertex and
    // the moves change no loop.
    std::map<Id, std::set<Id>> faces_at, edges_at;
    const auto index_vertices = [&] {
        if (!faces_at.empty()) return;
        for (Id f = 0; f < p.faces.size(); ++f) {
            if (!p.faces[f]) continue;
            for (const step::Loop& loop : p.faces[f]->loops)
                for (const step::EdgeUse& u : loop) {
                    const step::Edge& edge = qel::at(p.edges, u.edge);
                    for (const Id v : {Id{edge.a}, Id{edge.b}}) faces_at[v].insert(f), edges_at[v].insert(u.edge);
                }
        }
    };
    std::uint64_t moved = 0;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || !std::holds_alternative<step::Plane>(p.faces[f]->surface)) continue;
        for (const step::Loop& loop : p.faces[f]->loops)
            for (std::size_t i = 0; i < loop.size(); ++i) {
                const step::EdgeUse& u = loop[i];
                const step::EdgeUse& next = loop[(i + 1) % loop.size()];
                const Id v = step::use_end(qel::at(p.edges, u.edge), u);
                // The arc and the straight edge either way round the vertex.
                for (const auto& [arc_use, line_use] : {std::pair{u, next}, {next, u}}) {
                    const step::Edge& arc_edge = qel::at(p.edges, arc_use.edge);
                    const step::Edge& line_edge = qel::at(p.edges, line_use.edge);
                    const auto* arc = get_if<step::Arc>(&arc_edge.curve);
                    if (!arc || !holds_alternative<step::Line>(line_edge.curve) || line_edge.a == line_edge.b) continue;
                    const Id w = line_edge.a == v ? line_edge.b : line_edge.a;
                    const Vec3& at = qel::at(p.vertices, v);
                    const Vec3 run = step::sub(qel::at(p.vertices, w), at);
                    const double length = step::norm(run);
                    if (!(length > 0)) continue;
                    const Vec3 d = step::scale(run, 1 / length);
                    // The foot of the circle's centre on the edge's line: where
                    // the line touches the circle when it lies one radius off.
                    const double t = step::dot(step::sub(arc->center, at), d);
                    const Vec3 on_line = step::add(at, step::scale(d, t));
                    if (!(t > near && t < tol && t < length) ||
                        !(std::fabs(step::distance(on_line, arc->center) - std::fabs(arc->r)) <= near))
                        continue;
                    // The point of the circle there, which the arc can end at.
                    const Vec3 foot = step::add(arc->center, step::scale(step::normalized(step::sub(on_line, arc->center)), std::fabs(arc->r)));
                    // The arc must run past that point. A short edge from the
                    // arc's end on along its circle (a chord, whose middle lies
                    // within a sagitta of the circle) also passes the test
                    // above, with the point beyond the arc's end: moving the
                    // end there would carry the arc on along the circle, and
                    // the chord left would be short enough to merge the arc's
                    // end into the chord's far end, on whatever face that is.
                    if (!within_arc(p, arc_use.edge, foot, 0)) continue;
                    index_vertices();
                    const bool on_all = std::all_of(faces_at[v].begin(), faces_at[v].end(), [&](Id g) {
                                            const auto dist = surface_distance(p.faces[g]->surface, foot);
                                            return dist && *dist <= near;
                                        }) &&
                                        std::all_of(edges_at[v].begin(), edges_at[v].end(), [&](Id e) {
                                            const step::Edge& other = qel::at(p.edges, e);
                                            if (const auto* c = get_if<step::Arc>(&other.curve))
                                                return std::fabs(step::distance(foot, c->center) - std::fabs(c->r)) <= near &&
                                                       std::fabs(step::dot(step::sub(foot, c->center), step::normalized(c->axis))) <= near;
                                            return !holds_alternative<step::Circle>(other.curve) &&
                                                   !holds_alternative<step::Spline>(other.curve);
                                        });
                    if (!on_all) continue;
                    p.vertices[v] = foot;
                    ++moved;
                    break;
                }
            }
    }
    return moved;
}

bool fall_back_to_facets(Polyhedron& p, Id f, double tol) {
    MergedPlaces merged;
    return fall_back(p, f, triangle_holders(p), merged, tol, false);
}

namespace {

// A face bounded by three straight edges is the flat triangle of its corners.
// Node moves and merges can leave such a face on a plane (or a ruled surface)
// its corners no longer lie on, or wound the same way as the faces across its
// edges, while its mesh triangle no longer matches its loop, so the fall-back
// cannot lay it. It is remade as the plane through its corners, its loop
// turned to run against the face across each edge. Not when the faces across
// disagree on the way round, when the triangle has no area, when its middle
// lies farther than tol from the face's surface, or when it already is that.
bool flatten_triangle_face(Polyhedron& p, Id f, double tol) {
    if (!is_live_face(p, f)) return false;
    const step::Face& face = *p.faces[f];
    if (face.loops.size() != 1 || !triangle_corners(p, face.loops[0])) return false;
    const step::Loop& loop = face.loops[0];
    // How the other uses of the three edges run against this face's.
    std::size_t against = 0, along = 0;
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (g == f || !p.faces[g]) continue;
        for (const step::Loop& other : p.faces[g]->loops)
            for (const step::EdgeUse& v : other)
                for (const step::EdgeUse& u : loop)
                    if (v.edge == u.edge) ++(v.forward != u.forward ? against : along);
    }
    if (against + along != 3 || (against != 0 && along != 0)) return false;
    const step::Loop turned = along == 3 ? reversed_loop(loop) : loop;
    const std::array<std::uint32_t, 3> corners = *triangle_corners(p, turned);
    const std::optional<Vec3> normal = triangle_normal(p.vertices, corners).normal;
    if (!normal) return false;
    if (!holds_alternative<step::Plane>(face.surface)) {
        const Vec3 middle = step::scale(
            step::add(step::add(p.vertices[corners[0]], p.vertices[corners[1]]), p.vertices[corners[2]]), 1.0 / 3.0);
        const std::optional<double> d = surface_distance(face.surface, middle);
        if (!d || *d > tol) return false;
    }
    step::Face made{step::Plane{p.vertices[corners[0]], *normal}, {turned}, true};
    if (face.sense == true && flat_triangle(p, f) && face.loops[0] == turned) return false;
    face_mut(p, f) = std::move(made);
    return true;
}

// The live faces with a loop through each vertex, each face listed once per
// vertex it was found at (a face may repeat after merges).
using FacesAtVertices = std::unordered_map<Id, std::vector<Id>, IdHash>;

FacesAtVertices faces_at_vertices(const Polyhedron& p) {
    FacesAtVertices out;
    for (Id f = 0; f < p.faces.size(); ++f)
        for (const Id v : face_nodes(p, f)) {
            std::vector<Id>& at = out[v];
            if (at.empty() || at.back() != f) at.push_back(f);
        }
    return out;
}

// Whether merging the ends of the straight edge e would make a loop pass the
// kept vertex more often than it passed either end: a loop that passes both
// ends without running along e between them (a thin finger of a face whose
// base is shorter than the uncertainty, or a hole whose two sides come that
// close) would be pinched there. A pinched face is malformed, and its
// triangles' border, which is not pinched, no longer follows its loop, so it
// cannot fall back either: the edge is left short instead. A malformed face
// that uses it can still fall back, keeping it as a side of its facets.
bool merge_pinches_a_loop(const Polyhedron& p, Id e, const FacesAtVertices& faces_at) {
    const step::Edge& edge = qel::at(p.edges, e);
    std::set<Id> faces;
    for (const Id v : {edge.a, edge.b})
        if (const auto it = faces_at.find(v); it != faces_at.end()) faces.insert(it->second.begin(), it->second.end());
    for (const Id f : faces) {
        if (!p.faces[f]) continue;
        for (const step::Loop& loop : p.faces[f]->loops) {
            std::size_t at_a = 0, at_b = 0, along = 0;
            for (const step::EdgeUse& u : loop) {
                const step::Edge& x = qel::at(p.edges, u.edge);
                if (x.a == x.b) continue;  // a closed edge starts and ends at its one vertex
                if (u.edge == e) ++along;
                const Id v = step::use_start(x, u);
                at_a += v == edge.a ? 1 : 0;
                at_b += v == edge.b ? 1 : 0;
            }
            if (at_a + at_b > along + std::max(at_a, at_b)) return true;
        }
    }
    return false;
}

}  // namespace

SoundReport make_sound(Polyhedron& p, double tol, const FaceMend& mend) {
    SoundReport report;
    for (const std::vector<Id>& shell : inverted_shells(p)) {
        turn_shell(p, shell);
        ++report.turned_shells;
    }
    report.moved_vertices = end_arcs_at_touching_points(p, tol);
    const std::vector<std::uint8_t> holders = triangle_holders(p);
    MergedPlaces merged;
    std::set<Id> facets;  // faces the fall-back made: they are not put back again
    std::set<Id> refused;
    for (int round = 0; round < kRounds; ++round) {
        bool changed = false;
        // Merging an edge's ends takes it out of its faces and moves the other
        // edges at the far end; no face takes up an edge. So the uses as they
        // were at the start of the round still name every face around.
        const std::vector<Id> too_short = short_edges(p, tol);
        const EdgeFaces incidence = too_short.empty() ? EdgeFaces() : edge_faces(p.faces);
        FacesAtVertices faces_at = too_short.empty() ? FacesAtVertices() : faces_at_vertices(p);
        for (const Id e : too_short) {
            const step::Edge& edge = p.edges[e];
            if (!holds_alternative<step::Line>(edge.curve)) continue;
            if (merge_pinches_a_loop(p, e, faces_at)) continue;
            const Id a = edge.a, b = edge.b;
            for (const auto& [keep, gone] : {std::pair{std::min(a, b), std::max(a, b)}, {std::max(a, b), std::min(a, b)}}) {
                if (!merged.may_merge(p, keep, gone, tol) || !dissolve_node_around(p, e, keep, incidence)) continue;
                // The faces at the vertex merged away are now at the kept one.
                if (const auto it = faces_at.find(gone); it != faces_at.end()) {
                    const std::vector<Id> at_gone = std::move(it->second);
                    faces_at.erase(it);
                    std::vector<Id>& at_keep = faces_at[keep];
                    at_keep.insert(at_keep.end(), at_gone.begin(), at_gone.end());
                }
                merged.merge(p, keep, gone);
                ++report.merged_edges;
                changed = true;
                break;
            }
        }
        // The nodes are placed once the merges have settled which faces meet
        // at each.
        if (round == 0) report.settled_nodes = settle_nodes(p, tol);
        // Then each pipe patch written over part of a turn is widened to its
        // face's border, which the moves and merges may have carried past it.
        report.widened_pipes += widen_pipes_to_their_borders(p);
        std::set<Id> faulty;
        const std::vector<Id> found[] = {faces_with_open_loops(p), faces_passing_a_vertex_twice(p),
                                         faces_with_misplaced_loops(p), faces_against_neighbours(p),
                                         faces_with_crossing_loops(p, kMeetingNear * tol),
                                         cones_reaching_past_their_apex(p),
                                         fields_left_by_their_border(p, kFieldFar * tol),
                                         tori_read_onto_their_second_sheet(p),
                                         fields_whose_border_folds(p, tol),
                                         faces_touching_their_own_edges(p, kTouchNear * tol),
                                         pipes_left_by_their_border(p, tol)};
        for (const auto& faces : found) faulty.insert(faces.begin(), faces.end());
        const std::set<Id> malformed = faulty;
        // Short edges the merge could not take out fault the faces using them.
        const std::vector<Id> left_short = short_edges(p, tol);
        if (switch_on("QF_TRACE"))
            trace_out("sound round " + std::to_string(round) + ": open " + std::to_string(found[0].size()) +
                      ", twice " + std::to_string(found[1].size()) + ", loops " + std::to_string(found[2].size()) +
                      ", sense " + std::to_string(found[3].size()) + ", crossing " + std::to_string(found[4].size()) + ", apex " + std::to_string(found[5].size()) + ", field " + std::to_string(found[6].size()) + ", torus " + std::to_string(found[7].size()) + ", fold " + std::to_string(found[8].size()) + ", touch " + std::to_string(found[9].size()) + ", pipe " + std::to_string(found[10].size()) + ", short " + std::to_string(left_short.size()));
        if (!left_short.empty()) {
            const std::set<Id> short_set(left_short.begin(), left_short.end());
            for (Id f = 0; f < p.faces.size(); ++f) {
                if (!p.faces[f]) continue;
                for (const step::Loop& loop : p.faces[f]->loops)
                    for (const step::EdgeUse& u : loop)
                        if (short_set.contains(u.edge)) faulty.insert(f);
            }
        }
        report.left.clear();
        report.malformed = 0;
        for (const Id f : faulty) {
            if (!p.faces[f]) continue;
            if (facets.contains(f) || refused.contains(f)) {
                report.left.push_back(f);
                report.malformed += malformed.contains(f) ? 1 : 0;
                continue;
            }
            if (malformed.contains(f) && (flatten_triangle_face(p, f, tol) || (mend && mend(p, f, tol)))) {
                ++report.mended;
                changed = true;
                continue;
            }
            const std::size_t first_new = p.faces.size();
            // A malformed face may keep a short edge of its loop as a side
            // of its facets: the edge stays short either way, and the facets
            // are sound where the face is not.
            if (fall_back(p, f, holders, merged, tol, malformed.contains(f))) {
                ++report.fell_back;
                for (Id g = first_new; g < p.faces.size(); ++g) facets.insert(g);
                changed = true;
            } else if (merge_across_short_edge(p, f, tol)) {
                ++report.merged_faces;
                changed = true;
            } else {
                refused.insert(f);
                report.left.push_back(f);
                report.malformed += malformed.contains(f) ? 1 : 0;
            }
        }
        if (!changed) break;
    }
    if (switch_on("QF_TRACE")) {
        for (const Id f : report.left)
            trace_out("  left " + std::to_string(f) + ": " + step::to_text(*p.faces[f]));
        trace_out("sound: " + std::to_string(report.turned_shells) + " shells turned, " +
                  std::to_string(report.mended) + " faces mended, " + std::to_string(report.fell_back) + " faces fell back, " + std::to_string(report.merged_faces) + " merged across short edges, " +
                  std::to_string(report.merged_edges) + " short edges merged, " +
                  std::to_string(report.settled_nodes) + " nodes settled, " +
                  std::to_string(report.moved_vertices) + " arc ends moved, " +
                  std::to_string(report.widened_pipes) + " pipe ranges widened, " + std::to_string(report.left.size()) +
                  " faulty faces left, " + std::to_string(report.malformed) + " malformed");
    }
    return report;
}

}  // namespace qel::facet
