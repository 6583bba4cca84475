// Border fairing. Where two faces on planes, cylinders, cones, tori or spheres
// meet along straight edges, the inner nodes of each open chain of such edges
// are moved ten times (all at once per sweep) halfway towards the middle of
// their neighbours and back onto both surfaces. The new positions are kept as
// one trial edit when the chain got at least 10 % smoother, runs one way along
// the curve where the surfaces meet, no face around it turned suspect and no
// face's boundary crosses itself more often in (u, v). A node at a curved edge,
// on a third face or at a chain end never moves.
#include "qel/facet/passes/fair_borders.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr int kChainSweeps = 10;         // smoothing sweeps per chain
constexpr int kNodeProjections = 20;    // alternating projections onto both surfaces per node
constexpr double kWander = 4.0;     // a node moves at most this x tol from where the chain's work began
constexpr double kSmoother = 0.9;   // the chain must lose at least 10 % of its roughness

using NodeFaceSets = std::unordered_map<Id, FaceSet, IdHash>;
using Neighbours = std::unordered_map<Id, std::vector<Id>, IdHash>;

bool analytic(const step::Surface& s) { return s.index() <= static_cast<std::size_t>(step::SurfaceKind::Sphere); }

// Whether the chain turns back anywhere near a moved node. Nodes on both
// surfaces lie on the one curve where they meet: a chain that steps back along
// it runs over its own edges and folds the loops of both faces, however small
// the step. A zigzag of mesh nodes whose teeth overlap along the curve keeps
// that order when the wander limit holds its nodes back.
bool turns_back(const std::vector<Vec3>& x, const std::vector<bool>& movable) {
    for (std::size_t i = 1; i + 1 < x.size(); ++i) {
        if (!movable[i - 1] && !movable[i] && !movable[i + 1]) continue;
        if (!(step::dot(step::sub(x[i], x[i - 1]), step::sub(x[i + 1], x[i])) > 0)) return true;
    }
    return false;
}

double roughness(const std::vector<Vec3>& x) {
    double sum = 0;
    for (std::size_t i = 1; i + 1 < x.size(); ++i)
        sum += step::norm(step::sub(step::add(x[i - 1], x[i + 1]), step::scale(x[i], 2)));
    return sum;
}

const std::vector<Id>& neighbours_of(const Neighbours& nb, Id v) {
    const auto it = nb.find(v);
    if (it == nb.end()) fault("chain node without neighbours");
    return it->second;
}

// The open chains of one pair's border, each from an end node.
std::vector<std::vector<Id>> border_chains(const Polyhedron& p, const std::vector<Id>& edges) {
    Neighbours nb;
    for (const Id e : edges) {
        const step::Edge& edge = p.edges[e];
        nb[edge.a].push_back(edge.b);
        nb[edge.b].push_back(edge.a);
    }
    std::vector<Id> ends;
    for (const auto& [v, list] : nb)
        if (list.size() != 2) ends.push_back(v);
    std::sort(ends.begin(), ends.end());
    std::unordered_set<Id, IdHash> visited;
    std::vector<std::vector<Id>> chains;
    for (const Id s : ends) {
        for (const Id m : neighbours_of(nb, s)) {
            if (visited.contains(m) && neighbours_of(nb, m).size() == 2) continue;
            std::vector<Id> chain{s, m};
            while (chain.size() <= nb.size()) {
                const std::vector<Id>& here = neighbours_of(nb, chain.back());
                if (here.size() != 2) break;
                const Id prev = chain[chain.size() - 2];
                const Id next = here[0] != prev ? here[0] : here[1];
                if (next == prev || next == s) break;
                chain.push_back(next);
            }
            for (const Id v : chain) visited.insert(v);
            chains.push_back(std::move(chain));
        }
    }
    return chains;
}

// One node's target: halfway to the middle of its neighbours, then back and
// forth between the two surfaces.
std::optional<Vec3> faired(const step::Surface& a, const step::Surface& b, const Vec3& prev, const Vec3& here,
                           const Vec3& next, const Vec3& start, double tol) {
    Vec3 t = step::add(step::scale(here, 0.5), step::scale(step::add(prev, next), 0.25));
    for (int k = 0; k < kNodeProjections; ++k) {
        const auto pa = project_to_surface(a, t);
        const auto pb = project_to_surface(b, t);
        if (!pa || !pb) break;
        t = step::scale(step::add(*pa, *pb), 0.5);
    }
    const auto da = surface_distance(a, t), db = surface_distance(b, t);
    if (!da || !db || !(*da <= tol) || !(*db <= tol) || !(step::norm(step::sub(t, start)) <= kWander * tol))
        return std::nullopt;
    return t;
}

}  // namespace

FaceSet suspect_faces(const FaceSet& faces, double tol, const Polyhedron& p) {
    FaceSet out;
    for (const Id f : faces)
        if (qel::at(p.faces, f) && (face_valid(p, f, tol) || check_face_loops(p, f))) out.insert(f);
    return out;
}

std::vector<std::uint64_t> uv_crossing_counts(const FaceSet& faces, const Polyhedron& p) {
    std::vector<std::uint64_t> out;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        // As a reader lays the border onto a curved face: a node moved along
        // a steep surface can carry its edges across another there.
        out.push_back(slot ? projected_uv_crossings(p, *slot) : 0);
    }
    return out;
}

std::uint64_t fair_borders(Polyhedron& p, double tol) {
    const EdgeFaces incidence = edge_faces(p.faces);
    NodeFaceSets node_faces;
    std::unordered_set<Id, IdHash> pinned;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id v : face_nodes(p, f)) node_faces[v].insert(f);
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& u : loop) {
                const step::Edge& edge = qel::at(p.edges, u.edge);
                if (!holds_alternative<step::Line>(edge.curve)) pinned.insert(edge.a), pinned.insert(edge.b);
            }
    }
    std::vector<Id> edge_ids;
    for (const auto& [e, uses] : incidence) edge_ids.push_back(e);
    std::sort(edge_ids.begin(), edge_ids.end());
    std::map<std::pair<Id, Id>, std::vector<Id>> borders;
    for (const Id e : edge_ids) {
        const FaceUses& uses = incidence.at(e);
        if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
        if (!holds_alternative<step::Line>(p.edges[e].curve)) continue;
        const auto& fa = p.faces[uses[0].face];
        const auto& fb = p.faces[uses[1].face];
        if (!fa || !fb || !analytic(fa->surface) || !analytic(fb->surface)) continue;
        borders[{std::min(uses[0].face, uses[1].face), std::max(uses[0].face, uses[1].face)}].push_back(e);
    }

    std::uint64_t kept = 0;
    for (const auto& [pair, edges] : borders) {
        for (const std::vector<Id>& chain : border_chains(p, edges)) {
            const std::size_t n = chain.size();
            if (n < 4) continue;
            std::vector<bool> movable(n, false);
            bool any = false;
            for (std::size_t i = 1; i + 1 < n; ++i) {
                const auto it = node_faces.find(chain[i]);
                movable[i] = !pinned.contains(chain[i]) && it != node_faces.end() &&
                             it->second == FaceSet{pair.first, pair.second};
                any = any || movable[i];
            }
            if (!any) continue;
            const step::Surface a = qel::at(p.faces, pair.first)->surface;
            const step::Surface b = qel::at(p.faces, pair.second)->surface;
            std::vector<Vec3> start;
            for (const Id v : chain) start.push_back(qel::at(p.vertices, v));
            std::vector<Vec3> q = start;
            for (int sweep = 0; sweep < kChainSweeps; ++sweep) {
                const std::vector<Vec3> v = q;
                for (std::size_t i = 1; i + 1 < n; ++i)
                    if (movable[i])
                        if (const auto t = faired(a, b, v[i - 1], v[i], v[i + 1], start[i], tol)) q[i] = *t;
            }
            if (!(roughness(q) < kSmoother * roughness(start)) || turns_back(q, movable)) continue;
            FaceSet around;
            for (const Id v : chain)
                if (const auto it = node_faces.find(v); it != node_faces.end())
                    around.insert(it->second.begin(), it->second.end());
            const FaceSet s0 = suspect_faces(around, tol, p);
            const std::vector<std::uint64_t> c0 = uv_crossing_counts(around, p);
            begin(p);
            for (std::size_t i = 1; i + 1 < n; ++i)
                if (movable[i]) p.vertices[chain[i]] = q[i];
            const FaceSet s1 = suspect_faces(around, tol, p);
            const std::vector<std::uint64_t> c1 = uv_crossing_counts(around, p);
            bool stands = std::includes(s0.begin(), s0.end(), s1.begin(), s1.end());
            for (std::size_t k = 0; k < c0.size() && stands; ++k) stands = c1[k] <= c0[k];
            if (stands) {
                commit(p);
                ++kept;
            } else {
                rollback(p);
                if (switch_on("QF_TRACE"))
                    trace_out("fair_borders " + std::to_string(pair.first) + "|" + std::to_string(pair.second) + " " +
                              std::to_string(n) + " nodes: refused");
            }
        }
    }
    return kept;
}

}  // namespace qel::facet
