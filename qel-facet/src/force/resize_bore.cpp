// Bore resize. Every step first collects what it would change (new vertex
// positions, new surfaces, new rim radii) and tests the faces around each bore:
// a plane may only border a bore when the rim nodes slide within it, a coaxial
// cone bordering the bore (a drill point) is refitted through its moved nodes,
// and no edge of an end plane may end up across or on the new rim. Only when all
// bores pass is anything written.
#include "qel/facet/force/resize_bore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

// Changes bores to a new radius by planning each one against the unchanged polyhedron and writing
// the collected result at the end. plan_bore treats the bore's faces and the rim cones touching
// them as one body: bore vertices go to the new radius, the other cone vertices shift by the same
// difference. The faces around that body are then checked, or refitted by refit_cone, which has to
// run after the moves because it reads the planned positions. The plans share one Work record, so
// a later bore sees the moves of an earlier one. The first refusal text ends the call before
// anything is written.
constexpr double kBoreAxisCos = 0.9999;    // |cos| above which two axes are parallel
constexpr double kPointShare = 0.25;    // a cone with a node this close (x r) to the axis is a drill point
constexpr double kRadialMin = 1e-9;        // a vertex this close to the axis has no radial direction
constexpr double kMinAxialSpread = 1e-12;         // axial spread below which a cone cannot be refitted
constexpr double kTaperZero = 1e-6;     // a taper this small has no sign
constexpr int kRimSamples = 16;         // edge fractions k / 16, k = 1 .. 15, tested against the rim

using NodeFaceMap = std::map<Id, std::vector<Id>>;

// The plan gathered over all bores of one call. The node-to-face map describes the state before
// the change; the other members hold final values, not differences, so they can be written in one
// pass. Should a face be listed twice among the surfaces, the later entry stands.
struct Work {
    NodeFaceMap node_faces;
    std::map<Id, Vec3> moved;
    std::vector<std::pair<Id, step::Surface>> surfaces;
    std::map<Id, double> rims;
};

// Faults on a node without an entry. Callers pass loop nodes of present faces, and resize_bore
// enters those before any bore is planned.
const std::vector<Id>& faces_at(const NodeFaceMap& m, Id v) {
    const auto it = m.find(v);
    if (it == m.end()) fault("no entry found for key");
    return it->second;
}

std::set<Id> node_set(const Polyhedron& p, const FaceSet& faces) {
    std::set<Id> out;
    for (const Id f : faces)
        for (const Id v : face_nodes(p, f)) out.insert(v);
    return out;
}

// The planned position of a vertex where there is one, otherwise its current one, so checks can
// look at the result before it is written.
Vec3 position(const Polyhedron& p, const Work& w, Id v) {
    const auto it = w.moved.find(v);
    return it != w.moved.end() ? it->second : qel::at(p.vertices, v);
}

// The point at distance rho from the line (origin, axis) in the radial
// direction of q; q itself when it lies on the line.
Vec3 at_radius(const Vec3& q, const Vec3& origin, const Vec3& axis, double rho) {
    const Vec3 d = step::sub(q, origin);
    const Vec3 foot = step::add(origin, step::scale(axis, step::dot(d, axis)));
    const Vec3 radial = step::sub(q, foot);
    const double len = step::norm(radial);
    // The negated comparison also sends a NaN length this way, so the division below never sees a
    // zero or undefined length.
    if (!(len >= kRadialMin)) return q;
    return step::add(foot, step::scale(radial, rho / len));
}

// The absolute value lets axes that point in opposite directions count as parallel. For unit axes
// a cosine of 0.9999 allows about 0.8 degrees between them.
bool coaxial(const Vec3& axis, const Vec3& origin, const Bore& b, double tol) {
    return std::fabs(step::dot(axis, b.axis)) > kBoreAxisCos && step::distance_from_line(origin, b.origin, b.axis) <= tol;
}

// A rim cone: coaxial with the bore and with every node clear of the axis.
bool rim_cone(const Polyhedron& p, Id c, const Bore& b, double tol) {
    const auto* cone = std::get_if<step::Cone>(&qel::at(p.faces, c)->surface);
    if (!cone || !coaxial(cone->axis, cone->origin, b, tol)) return false;
    // One node near the axis rules the cone out: with a bore radius of 4, a node at distance 1 or
    // less makes it a drill point, which is refitted later instead of being shifted as a whole.
    for (const Id v : face_nodes(p, c))
        if (!(step::distance_from_line(qel::at(p.vertices, v), b.origin, b.axis) > kPointShare * b.r)) return false;
    return true;
}

// Refits a coaxial cone bordering the bore through its nodes as they will be:
// a least-squares line of radius over axial position, then its own vertices
// onto the new cone and the new surface into the updates.
std::optional<std::string> refit_cone(const Polyhedron& p, Work& w, Id f, const step::Cone& cone, double tol) {
    // Positions are taken from the plan, so rim nodes already carry the new radius while a tip
    // that was not moved keeps its place.
    const std::vector<Id> nodes = face_nodes(p, f);
    std::vector<double> ts, ss;
    for (const Id v : nodes) {
        const Vec3 q = position(p, w, v);
        ts.push_back(step::dot(step::sub(q, cone.origin), cone.axis));
        ss.push_back(step::distance_from_line(q, cone.origin, cone.axis));
    }
    if (ts.empty()) return "a flat cone borders the bore";
    const double n = static_cast<double>(ts.size());
    double tm = 0, sm = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        tm += ts[i];
        sm += ss[i];
    }
    tm /= n;
    sm /= n;
    double stt = 0, sts = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        stt += (ts[i] - tm) * (ts[i] - tm);
        sts += (ts[i] - tm) * (ss[i] - sm);
    }
    // With all nodes at one axial position the slope below would divide by zero.
    if (stt < kMinAxialSpread) return "a flat cone borders the bore";
    // Slope and intercept of the fitted line. For a tip at t = 0 with radius 0 and a rim at t = 3
    // whose radius goes from 5 to 6, the means are 1.5 and 3, stt is 4.5 and sts is 9, so b = 2
    // and a = 0: the tip stays and the taper rises from 5/3 to 2.
    const double b = sts / stt;
    const double a = sm - b * tm;
    // Two axial positions with one radius each fit exactly; further nodes can miss the line, and a
    // miss beyond the tolerance means that no single cone holds them all.
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (std::fabs(a + b * ts[i] - ss[i]) > tol) return "a cone at the bore would bend";
    // Opposite signs mean that the cone would now widen towards the other end. A nearly zero old
    // taper is left out, because its sign says nothing.
    if (std::fabs(cone.taper) > kTaperZero && cone.taper * b < 0) return "a cone at the bore would turn over";

    // Mesh vertices that belong to this face alone. Vertices already planned were input to the
    // fit, and those that are nodes of another face must stay, or that face would be bent.
    std::set<Id> own;
    for (const Id t : face_tris(p.tris, f))
        for (const Id v : qel::at(p.triangles, t)) {
            if (w.moved.contains(v)) continue;
            const auto it = w.node_faces.find(v);
            if (it == w.node_faces.end() || std::all_of(it->second.begin(), it->second.end(),
                                                        [f](Id g) { return g == f; }))
                own.insert(v);
        }
    for (const Id v : own) {
        const Vec3& q = qel::at(p.vertices, v);
        const double t = step::dot(step::sub(q, cone.origin), cone.axis);
        if (!(step::distance_from_line(q, cone.origin, cone.axis) > kRadialMin)) continue;
        // Beyond the apex the fitted radius becomes negative; clamping it to 0 puts the vertex on
        // the axis instead of on the opposite side.
        w.moved[v] = at_radius(q, cone.origin, cone.axis, std::max(a + b * t, 0.0));
    }
    // The cone keeps its origin and axis, so a is its radius at the origin and b the change of
    // radius per unit along the axis.
    w.surfaces.emplace_back(f, step::Cone{cone.origin, cone.axis, a, b});
    return std::nullopt;
}

// The point at fraction t of an edge, with its end vertices where `where` puts them.
template <class Where>
Vec3 edge_point(const step::Edge& e, double t, Where where) {
    return visit(
        [&](const auto& c) -> Vec3 {
            using C = std::decay_t<decltype(c)>;
            // A straight edge follows both of its moved ends.
            if constexpr (std::is_same_v<C, step::Line>) {
                const Vec3 a = where(e.a), b = where(e.b);
                return step::add(a, step::scale(step::sub(b, a), t));
            } else if constexpr (std::is_same_v<C, step::Circle>) {
                // A full circle starts at its vertex, so t = 0.25 lies a quarter turn further
                // about the axis. Only the start direction comes from the vertex; centre and
                // radius are the stored ones.
                const Vec3 u = step::unit_or_zero(step::sub(where(e.a), c.center));
                const double phi = 2 * std::numbers::pi * t;
                return step::add(c.center, step::scale(step::add(step::scale(u, std::cos(phi)),
                                                                 step::scale(step::cross(c.axis, u), std::sin(phi))),
                                                       c.r));
            } else if constexpr (std::is_same_v<C, step::Arc>) {
                // Arcs, like splines below, are evaluated from their stored curve alone, so moved
                // end vertices do not alter the result.
                const Vec3 u = step::unit_or_zero(c.ref_dir);
                const double phi = c.sweep * t;
                return step::add(c.center, step::scale(step::add(step::scale(u, std::cos(phi)),
                                                                 step::scale(step::cross(c.axis, u), std::sin(phi))),
                                                       c.r));
            } else {
                const auto q = step::spline_point(e.curve, t);
                if (!q) fault("a spline edge without a point");
                return *q;
            }
        },
        e.curve);
}

// Returns 0 for a curve without a radius; the callers here pass only circles and arcs.
double curve_radius(const step::Curve& c) {
    if (const auto* circle = get_if<step::Circle>(&c)) return circle->r;
    if (const auto* arc = get_if<step::Arc>(&c)) return arc->r;
    return 0;
}

// Plans one bore into w and returns the reason if it cannot be resized. The steps depend on each
// other: the body's vertices are moved first, its surfaces and rim radii follow, then the
// bordering faces are tested against the moves, and the rim test comes last because it needs both
// the radii and the final positions.
std::optional<std::string> plan_bore(const Polyhedron& p, Work& w, const Bore& bore, double r_new, double tol) {
    const double delta = r_new - bore.r;
    auto rho = [&](const Vec3& q) { return step::distance_from_line(q, bore.origin, bore.axis); };
    const std::set<Id> bore_nodes = node_set(p, bore.faces);

    // Only cones that touch a node of the bore itself join the body. A further cone behind such a
    // cone is met below as a bordering face.
    FaceSet extended = bore.faces;
    for (const Id v : bore_nodes)
        for (const Id c : faces_at(w.node_faces, v))
            if (!extended.contains(c) && rim_cone(p, c, bore, tol)) extended.insert(c);

    // Mesh vertices inside the bore's faces need not be loop nodes, so the triangles are searched
    // as well.
    std::set<Id> on_bore(bore_nodes.begin(), bore_nodes.end());
    for (const Id t : tris_of_faces(p.tris, bore.faces))
        for (const Id v : qel::at(p.triangles, t)) on_bore.insert(v);
    const std::set<Id> ext_nodes = node_set(p, extended);

    auto move = [&](Id v) -> bool {
        const Vec3& q = qel::at(p.vertices, v);
        // Bore vertices get the new radius exactly, which removes small deviations; others keep
        // their offset. From radius 5 to 6, a chamfer node at 7 goes to 8; from 4 to 1, one at 2
        // would end at -1 and is refused. The old position is read each time, so a vertex shared
        // by several triangles is not shifted twice.
        const double target = on_bore.contains(v) ? r_new : rho(q) + delta;
        if (!(target > 0)) return false;
        w.moved[v] = at_radius(q, bore.origin, bore.axis, target);
        return true;
    };
    for (const Id t : tris_of_faces(p.tris, extended))
        for (const Id v : qel::at(p.triangles, t))
            if (!move(v)) return "radius must be positive";
    // Loop nodes that no triangle uses are moved here; the plane test below looks up each of these
    // nodes in the plan and relies on finding it.
    for (const Id v : ext_nodes)
        if (!move(v)) return "radius must be positive";

    for (const Id f : extended) {
        const step::Face& face = *qel::at(p.faces, f);
        const bool own = bore.faces.contains(f);
        // Adding the difference to the cone's radius at its origin widens it equally at every
        // height, which matches the shift of its nodes. The bore's own faces become cylinders on
        // the common axis.
        if (const auto* cone = std::get_if<step::Cone>(&face.surface); cone && !own)
            w.surfaces.emplace_back(f, step::Cone{cone->origin, cone->axis, cone->r + delta, cone->taper});
        else
            w.surfaces.emplace_back(f, step::Cylinder{bore.origin, bore.axis, r_new});
        for (const auto& loop : face.loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                const auto* circle = get_if<step::Circle>(&e.curve);
                const auto* arc = get_if<step::Arc>(&e.curve);
                if (!circle && !arc) continue;
                // Circles and arcs centred off the bore's axis are not rims and keep their radius.
                if (!(rho(circle ? circle->center : arc->center) <= tol)) continue;
                const double r = own ? r_new : curve_radius(e.curve) + delta;
                const auto [it, inserted] = w.rims.emplace(use.edge, r);
                // An edge between the bore and a rim cone is reached from both faces; the bore's
                // value wins whichever comes first.
                if (!inserted && own) it->second = r;
            }
    }

    FaceSet bordering;
    for (const Id v : ext_nodes)
        for (const Id g : faces_at(w.node_faces, v))
            if (!extended.contains(g)) bordering.insert(g);

    for (const Id g : bordering) {
        const step::Surface& s = qel::at(p.faces, g)->surface;
        if (const auto* plane = std::get_if<step::Plane>(&s)) {
            double dev = 0;
            for (const Id v : face_nodes(p, g))
                if (ext_nodes.contains(v))
                    dev = std::max(dev, std::fabs(step::dot(plane->normal, step::sub(w.moved.at(v), qel::at(p.vertices, v)))));
            // Movement along the normal would lift the nodes out of the plane. The axis then only
            // selects the message: a normal within 60 degrees of it means an end plane, otherwise
            // a wall beside the bore.
            if (dev > 0.1 * tol)
                return std::fabs(step::dot(bore.axis, plane->normal)) >= 0.5 ? "a tilted plane borders the bore"
                                                                             : "a side wall runs into the bore";
        } else if (const auto* cone = std::get_if<step::Cone>(&s)) {
            if (!coaxial(cone->axis, cone->origin, bore, tol))
                return "a curved face other than a coaxial cone borders the bore";
            if (auto why = refit_cone(p, w, g, *cone, tol)) return why;
        } else if (std::holds_alternative<step::Helicoid>(s)) {
            return "a thread borders the bore";
        } else {
            return "a curved face other than a coaxial cone borders the bore";
        }
    }

    // A second pass, so that the refitted cones have already added their vertices to the plan.
    for (const Id g : bordering) {
        const step::Face& face = *qel::at(p.faces, g);
        if (!std::holds_alternative<step::Plane>(face.surface)) continue;
        std::optional<Id> rim;
        for (const auto& loop : face.loops) {
            for (const auto& use : loop)
                if (w.rims.contains(use.edge)) {
                    rim = use.edge;
                    break;
                }
            if (rim) break;
        }
        if (!rim) continue;
        const double r_after = w.rims.at(*rim);
        // Still the old radius, since the edges are not written until all bores have passed.
        const double r_before = curve_radius(qel::at(p.edges, *rim).curve);
        auto now = [&](Id v) { return qel::at(p.vertices, v); };
        auto after = [&](Id v) { return position(p, w, v); };
        for (const auto& loop : face.loops)
            for (const auto& use : loop) {
                if (w.rims.contains(use.edge)) continue;
                const step::Edge& e = qel::at(p.edges, use.edge);
                for (int k = 1; k < kRimSamples; ++k) {
                    const double t = static_cast<double>(k) / kRimSamples;
                    const double before = rho(edge_point(e, t, now)) - r_before;
                    const double later = rho(edge_point(e, t, after)) - r_after;
                    // A sample must stay on its side of the rim and keep a tenth of the tolerance
                    // from it. With the rim going from 5 to 8, a point at 7 gives 2 before and -1
                    // after and is refused; with 6 it gives 2 and 1 and passes. The negated form
                    // also refuses NaN.
                    if (!(before * later > 0 && std::fabs(later) >= 0.1 * tol))
                        return "the new rim would cross another edge";
                }
            }
    }
    return std::nullopt;
}

void set_radius(step::Curve& c, double r) {
    if (auto* circle = get_if<step::Circle>(&c)) circle->r = r;
    if (auto* arc = get_if<step::Arc>(&c)) arc->r = r;
}

}  // namespace

// Returns the largest distance a vertex moved, or the reason for a refusal. The radius test also
// rejects NaN and infinity.
ForceResult resize_bore(Polyhedron& p, const std::vector<Bore>& bores, double r_new, double tol) {
    if (!(r_new > 0) || !std::isfinite(r_new)) return std::string("radius must be positive");
    Work w;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            for (const Id v : face_nodes(p, f)) w.node_faces[v].push_back(f);
    // The polyhedron is only read while planning, so a refusal by a later bore leaves nothing to
    // undo.
    for (const Bore& b : bores)
        if (auto why = plan_bore(p, w, b, r_new, tol)) return std::move(*why);

    // Must be measured before the write below, as it compares the planned positions with the old
    // ones.
    double move = 0;
    for (const auto& [v, q] : w.moved) {
        const double d = step::norm(step::sub(q, qel::at(p.vertices, v)));
        if (!std::isnan(d)) move = std::max(move, d);
    }
    for (const auto& [v, q] : w.moved) qel::at(p.vertices, v) = q;
    for (auto& [f, s] : w.surfaces) face_mut(p, f).surface = std::move(s);
    for (const auto& [e, r] : w.rims) {
        save_edge(p, e);
        set_radius(qel::at(p.edges, e).curve, r);
    }
    return move;
}

}  // namespace qel::facet
