// Fin removal. A fin is a node B where the border between two faces runs out
// along one straight edge and back along another at an acute angle, one far
// end lying within 0.1 x tol of the other edge, both edges used by exactly the
// same two faces. Both faces then use one straight edge between the two far
// ends in place of the two; that edge is collapsed when its ends lie closer
// than 0.1 x tol. Fins are found on the unchanged model, each once; each is
// cut between the far ends its edges have when its turn comes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {
namespace {

using step::Vec3;
using Fin = std::tuple<Id, Id, Id, Id>;  // (e_lo, e_hi, far end of e_lo, far end of e_hi)

// Distance of x from the segment b-c, given d = (x - b) . (c - b) > 0.
double segment_distance(const Vec3& x, const Vec3& b, const Vec3& c, double d) {
    const Vec3 bc = step::sub(c, b);
    const double len2 = step::dot(bc, bc);
    if (len2 == 0) return std::numeric_limits<double>::infinity();
    const double t = std::min(d / len2, 1.0);
    return step::norm(step::sub(x, step::add(b, step::scale(bc, t))));
}

std::vector<Id> faces_of(const EdgeFaces& incidence, Id e) {
    std::vector<Id> out;
    for (const FaceUse& u : edge_uses(incidence, e)) out.push_back(u.face);
    std::sort(out.begin(), out.end());
    return out;
}

void loop_fins(const Polyhedron& p, const EdgeFaces& incidence, const step::Loop& loop, double tol,
               std::set<Fin>& fins) {
    const std::size_t m = loop.size();
    if (m < 4) return;
    const std::vector<Id> v = loop_nodes(p.edges, loop);
    for (std::size_t i = 0; i < m; ++i) {
        const Id P = v[(i + m - 1) % m], B = v[i], C = v[(i + 1) % m];
        const Id e1 = loop[(i + m - 1) % m].edge, e2 = loop[i].edge;
        if (P == C || e1 == e2) continue;
        const Vec3& pp = qel::at(p.vertices, P);
        const Vec3& pb = qel::at(p.vertices, B);
        const Vec3& pc = qel::at(p.vertices, C);
        const double d = step::dot(step::sub(pp, pb), step::sub(pc, pb));
        if (!(d > 0)) continue;
        if (!(std::min(segment_distance(pp, pb, pc, d), segment_distance(pc, pb, pp, d)) < 0.1 * tol)) continue;
        if (!holds_alternative<step::Line>(qel::at(p.edges, e1).curve) ||
            !holds_alternative<step::Line>(qel::at(p.edges, e2).curve))
            continue;
        const std::vector<Id> f1 = faces_of(incidence, e1);
        if (f1.size() != 2 || f1 != faces_of(incidence, e2)) continue;
        fins.insert(e1 < e2 ? Fin{e1, e2, P, C} : Fin{e2, e1, C, P});
    }
}

// Replaces the first consecutive uses of e_lo and e_hi (either order) in each
// loop of the face by one use of c.
void cut_face(Polyhedron& p, Id f, Id e_lo, Id e_hi, const step::EdgeUse& c) {
    step::Face& face = face_mut(p, f);
    for (auto& loop : face.loops) {
        const std::size_t m = loop.size();
        for (std::size_t j = 0; j < m; ++j) {
            const Id x = loop[j].edge, y = loop[(j + 1) % m].edge;
            if (!((x == e_lo && y == e_hi) || (x == e_hi && y == e_lo))) continue;
            const Id start = step::use_start(qel::at(p.edges, x), loop[j]);
            loop[j] = step::EdgeUse{c.edge, qel::at(p.edges, c.edge).a == start};
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>((j + 1) % m));
            break;
        }
    }
}

}  // namespace

void remove_fins(Polyhedron& p, double tol) {
    std::set<Fin> fins;
    {
        const EdgeFaces incidence = edge_faces(p.faces);
        for (const auto& slot : p.faces)
            if (slot)
                for (const auto& loop : slot->loops) loop_fins(p, incidence, loop, tol, fins);
    }
    for (const Fin& fin : fins) {
        const Id e_lo = std::get<0>(fin), e_hi = std::get<1>(fin);
        // The far ends are taken from the edges as they stand: an earlier fin
        // whose ends were merged moved the ends of the edges at one of them.
        const step::Edge lo = qel::at(p.edges, e_lo);
        const step::Edge hi = qel::at(p.edges, e_hi);
        const Id tip = lo.a == hi.a || lo.a == hi.b ? lo.a : lo.b;
        if (lo.a == lo.b || hi.a == hi.b || (tip != hi.a && tip != hi.b)) continue;
        const Id x_lo = lo.a == tip ? lo.b : lo.a;
        const Id x_hi = hi.a == tip ? hi.b : hi.a;
        if (x_lo == x_hi) continue;
        std::vector<Id> faces;
        {
            const EdgeFaces incidence = edge_faces(p.faces);
            if (const auto it = incidence.find(e_lo); it != incidence.end())
                for (const FaceUse& u : it->second) faces.push_back(u.face);
        }
        if (faces.size() != 2) continue;
        const step::EdgeUse c = edge_between(p, x_lo, x_hi);
        for (const Id f : faces) cut_face(p, f, e_lo, e_hi, c);
        bool collapsed = false;
        if (step::norm(step::sub(qel::at(p.vertices, x_lo), qel::at(p.vertices, x_hi))) < 0.1 * tol)
            collapsed = dissolve_node_around(p, c.edge, x_lo, edge_faces(p.faces));
        if (switch_on("QF_TRACE"))
            trace_out("  fin " + std::to_string(x_lo) + "-" + std::to_string(x_hi) + ": cut, short edge collapsed " +
                      (collapsed ? "true" : "false"));
    }
}

}  // namespace qel::facet
