// Thread-face and carrying tests. Both read the model only; the sets and
// distances they build live for one call.
#include "qel/facet/thread/thread_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {
namespace {

// An emptied face slot counts as no thread face, so every id that passes this test has a slot that
// can be dereferenced and a surface that is a helicoid.
bool is_thread_face(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    return slot && std::holds_alternative<step::Helicoid>(slot->surface);
}

}  // namespace

// Collects the helicoid faces found on the edges of all loops of the face, holes included. The ids
// are not compared with the face itself, so a helicoid listed on its own edges appears in its own
// result. An emptied slot gives an empty set.
std::set<Id> bordering_thread_faces(const Polyhedron& p, const EdgeFaces& incidence, Id face) {
    std::set<Id> out;
    const auto& slot = qel::at(p.faces, face);
    if (!slot) return out;
    for (const auto& loop : slot->loops)
        for (const auto& use : loop)
            for (const FaceUse& u : edge_uses(incidence, use.edge))
                if (is_thread_face(p, u.face)) out.insert(u.face);
    return out;
}

bool share_thread_face(const Polyhedron& p, const EdgeFaces& incidence, Id a, Id b) {
    const std::set<Id> sa = bordering_thread_faces(p, incidence, a);
    const std::set<Id> sb = bordering_thread_faces(p, incidence, b);
    return std::any_of(sa.begin(), sa.end(), [&](Id f) { return sb.contains(f); });
}

bool coaxial_with(const step::Surface& s, const step::Vec3& origin, const step::Vec3& axis, double tol) {
    constexpr double kCos2 = 0.9993908270190958;  // axes within 2 degrees
    step::Vec3 o, a;
    if (const auto* c = std::get_if<step::Cylinder>(&s)) {
        o = c->origin;
        a = c->axis;
    } else if (const auto* k = std::get_if<step::Cone>(&s)) {
        o = k->origin;
        a = k->axis;
    } else {
        return false;
    }
    // The absolute value accepts axes that point opposite ways, and the negated comparison also
    // turns away a NaN. Both axes must have unit length for the product to be a cosine.
    if (!(std::abs(step::dot(a, axis)) >= kCos2)) return false;
    const step::Vec3 v = step::sub(o, origin);
    // Taking the axial part out of the offset leaves the distance between the axis lines: with the
    // axis along z, an offset of (3, 0, 10) gives 3, however far apart the origins lie along it.
    return step::norm(step::sub(v, step::scale(axis, step::dot(v, axis)))) <= tol;
}

// Face b must be a cylinder that is coaxial with each helicoid bordering both faces; one that is
// off axis rejects the pair, and sharing none gives false.
bool on_shared_strip(const Polyhedron& p, const EdgeFaces& incidence, Id a, Id b, double tol) {
    const auto& slot = qel::at(p.faces, b);
    if (!slot || !std::holds_alternative<step::Cylinder>(slot->surface)) return false;
    const std::set<Id> sa = bordering_thread_faces(p, incidence, a);
    const std::set<Id> sb = bordering_thread_faces(p, incidence, b);
    bool shared = false;
    for (const Id f : sa) {
        if (!sb.contains(f)) continue;
        // The unchecked access holds because the set contains only ids that passed is_thread_face.
        const auto& h = std::get<step::Helicoid>(p.faces[f]->surface);
        if (!coaxial_with(slot->surface, h.origin, h.axis, tol)) return false;
        shared = true;
    }
    return shared;
}

double worst_centroid_distance(const Polyhedron& p, const step::Surface& surface, const std::vector<Id>& tris) {
    double worst = 0;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        step::Vec3 c{0, 0, 0};
        for (const Id v : tri) c = step::add(c, qel::at(p.vertices, v));
        const std::optional<double> d = surface_distance(surface, step::divide(c, 3));
        // A surface that yields no distance makes the result infinite, which exceeds every finite
        // tolerance. A NaN distance is skipped instead, and an empty list gives 0.
        if (!d) return std::numeric_limits<double>::infinity();
        if (!std::isnan(*d)) worst = std::max(worst, *d);
    }
    return worst;
}

bool carries_triangles(const Polyhedron& p, const std::vector<Id>& tris, Id face, double tol) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) return false;
    const double c = worst_centroid_distance(p, slot->surface, tris);
    if (tol >= c) return true;
    // A face may already lie further from its own triangles than tol, and new triangles are then
    // held to that looser bound: with tol 0.01, own 0.03 and c 0.02 they are accepted.
    const double own = worst_centroid_distance(p, slot->surface, qel::at(p.tris, face));
    return std::max(tol, own) >= c;
}

}  // namespace qel::facet
