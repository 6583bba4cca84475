// The pass "dissolve_row_planes": faces that recognition leaves between the
// rows of a round (a plane that is not flat, a two-loop cylinder or cone ring)
// whose triangles all lie on the curved faces around them. Each triangle gets
// the neighbouring curved face that carries it, and the face is dissolved into
// those carriers. Every face is taken up once per pass.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/merge_same_surface.hpp"
#include "qel/facet/passes/row_faces.hpp"

namespace qel::facet {
namespace {

constexpr double flat_within = 0.002;
constexpr double carried_within = 0.001;

bool row_kind(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::Cylinder>(s) ||
           std::holds_alternative<step::Cone>(s);
}

bool curved_kind(const step::Surface& s) {
    return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s) ||
           std::holds_alternative<step::Torus>(s) || std::holds_alternative<step::Sphere>(s);
}

bool flat(const Polyhedron& p, const step::Plane& plane, const std::vector<Id>& nodes) {
    return std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
        return std::abs(step::dot(step::sub(qel::at(p.vertices, v), plane.origin), plane.normal)) <= flat_within;
    });
}

}  // namespace

FaceSet curved_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    FaceSet out;
    for (const step::Loop& loop : qel::at(p.faces, f)->loops)
        for (const step::EdgeUse& use : loop) {
            const auto it = incidence.find(use.edge);
            if (it == incidence.end()) continue;
            for (const FaceUse& u : it->second) {
                const auto& g = qel::at(p.faces, u.face);
                if (u.face != f && g && curved_kind(g->surface)) out.insert(u.face);
            }
        }
    return out;
}

namespace {

// The largest corner distance of t from the surface: NaN left out, undefined infinite.
double corner_distance(const Polyhedron& p, const Triangle& t, const step::Surface& surface) {
    double worst = 0;
    for (const Id v : t) {
        const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, v));
        if (!d) return std::numeric_limits<double>::infinity();
        if (*d > worst) worst = *d;
    }
    return worst;
}

}  // namespace

std::optional<CarrierList> row_carriers(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    const FaceSet neighbours = curved_neighbours(p, incidence, f);
    CarrierList carriers;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        std::optional<Id> best;
        double best_d = carried_within;
        for (const Id g : neighbours) {
            const double d = corner_distance(p, tri, p.faces[g]->surface);
            if (d <= carried_within && (!best || d < best_d)) {
                best = g;
                best_d = d;
            }
        }
        if (!best) return std::nullopt;
        carriers.emplace_back(t, *best);
    }
    return carriers;
}

void dissolve_row_planes(Polyhedron& p, double /*tol*/) {
    std::unordered_set<Id, IdHash> tried;
    for (bool rescan = true; rescan;) {
        rescan = false;
        const EdgeFaces incidence = edge_faces(p.faces);
        std::vector<Id> candidates;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f] && row_kind(p.faces[f]->surface) && !tried.contains(f)) candidates.push_back(f);
        for (const Id f : candidates) {
            tried.insert(f);
            const step::Face copy = *p.faces[f];
            if (const auto* plane = std::get_if<step::Plane>(&copy.surface))
                if (flat(p, *plane, face_tri_corners(p, f))) continue;
            const std::optional<CarrierList> carriers = row_carriers(p, incidence, f);
            if (!carriers) continue;
            std::set<Id> distinct;
            for (const auto& [t, g] : *carriers) distinct.insert(g);
            const std::vector<Id> receivers(distinct.begin(), distinct.end());
            // A row plane is dissolved by rebuilding it and its carriers from
            // shaped pieces; until that rebuild exists the plane stays, tried.
            if (std::holds_alternative<step::Plane>(copy.surface)) continue;
            if (copy.loops.size() != 2 || receivers.size() != 2) continue;
            dissolve_row_ring(p, f, copy, *carriers, receivers);
            rescan = true;
            break;
        }
    }
}

}  // namespace qel::facet
