// Fixing a suspect face. The repairs, in order: cut arc slivers (a straight
// run of edges beside an arc that ends at a node on the arc is handed, with the
// arc piece it closes, to the face across the run); split arcs at nodes, cut
// spikes and necks; dissolve short straight edges; absorb thin neighbours; cut
// a pointed tip; give the face to a neighbour. A repair counts when the number
// of suspect faces among the face, the faces touching its nodes and every face
// made since the start drops below the count at the start.
#include "qel/facet/tidy/fix_face.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kAngleEdge = 1e-9;  // a node this close (radians) to an arc end is not inside it

struct FixContext {
    Polyhedron& p;
    Id face;
    double tol;
    FaceSet touching;
    Id start_count = 0;
    std::uint64_t before = 0;

    std::uint64_t suspects() const {
        FaceSet set = touching;
        set.insert(face);
        return count_suspect_faces(p, set, tol) + count_new_suspects(p, start_count, tol);
    }
    bool better() const { return suspects() < before; }
};

// The face other than `face` among an edge's two uses; nothing when the edge
// has not exactly two uses or both are `face`'s.
std::optional<Id> other_face(const EdgeFaces& map, Id edge, Id face) {
    const auto it = map.find(edge);
    if (it == map.end() || it->second.size() != 2) return std::nullopt;
    const auto& uses = it->second;
    if (uses[0].face == face && uses[1].face == face) return std::nullopt;
    return uses[0].face == face ? uses[1].face : uses[0].face;
}

struct FaceSliver {
    std::size_t loop = 0;
    std::size_t k = 0;  // position of the arc's use
    int d = 1;          // direction of the run
    Id g = 0;           // the face across the run
    Id node = 0;        // the run's end on the arc
    std::size_t run = 0;
};

using TriedPairs = std::set<std::pair<Id, Id>>;

// The walk from the arc at position k of the loop in direction d: the last node
// on the arc that ends a run of straight edges bordering one face.
std::optional<FaceSliver> walk(const FixContext& c, const EdgeFaces& map, const TriedPairs& tried, std::size_t li,
                           std::size_t k, int d) {
    const Polyhedron& p = c.p;
    const step::Loop& loop = p.faces[c.face]->loops[li];
    const std::size_t n = loop.size();
    const std::vector<Id> nodes = loop_nodes(p.edges, loop);
    const Id e = loop[k].edge;
    const auto& arc = get<step::Arc>(qel::at(p.edges, e).curve);
    const auto& arc_uses = edge_uses(map, e);
    std::optional<FaceSliver> found;
    std::optional<Id> previous;
    for (std::size_t j = 1; j + 2 <= n; ++j) {
        const std::size_t idx = (k + n + (d > 0 ? j : n - j % n)) % n;
        const Id e2 = loop[idx].edge;
        if (!holds_alternative<step::Line>(qel::at(p.edges, e2).curve)) break;
        const auto g = other_face(map, e2, c.face);
        if (!g || *g == arc_uses[0].face || *g == arc_uses[1].face) break;
        if (previous && *g != *previous) break;
        previous = g;
        const Id node = d > 0 ? nodes[(idx + 1) % n] : nodes[idx];
        const Vec3& q = qel::at(p.vertices, node);
        const auto span = on_edge_span(p, e, q);
        if (!span || !(*span < c.tol)) break;
        if (tried.contains({e, node})) continue;
        const double theta = angle_about(arc.axis, arc.ref_dir, step::sub(q, arc.center));
        if (theta > kAngleEdge && theta < arc.sweep - kAngleEdge &&
            circle_distance(q, arc.center, arc.axis, arc.r) < 0.1 * c.tol)
            found = FaceSliver{li, k, d, *g, node, j};
    }
    return found;
}

std::optional<FaceSliver> find_sliver(const FixContext& c, const EdgeFaces& map, const TriedPairs& tried) {
    const Polyhedron& p = c.p;
    const auto& loops = p.faces[c.face]->loops;
    for (std::size_t li = 0; li < loops.size(); ++li) {
        const std::size_t n = loops[li].size();
        for (std::size_t k = 0; k < n; ++k) {
            const Id e = loops[li][k].edge;
            if (!holds_alternative<step::Arc>(qel::at(p.edges, e).curve)) continue;
            // An arc with no face across it cannot hand a piece over: passed over.
            if (!other_face(map, e, c.face)) continue;
            if (n <= 2) continue;
            for (const int d : {1, -1})
                if (auto s = walk(c, map, tried, li, k, d)) return s;
        }
    }
    return std::nullopt;
}

Vec3 arc_middle(const step::Arc& a) {
    const Vec3 u = step::unit_or_zero(a.ref_dir);
    const Vec3 w = step::cross(a.axis, u);
    const double h = a.sweep / 2;
    return step::add(a.center, step::scale(step::add(step::scale(u, std::cos(h)), step::scale(w, std::sin(h))), a.r));
}

// Hands the run's edges in g over to the arc piece; false when g's loop does
// not hold the run as one stretch.
bool give_piece(Polyhedron& p, Id g, const std::set<Id>& run, std::size_t length, step::EdgeUse piece) {
    step::Face& face = face_mut(p, g);
    for (step::Loop& loop : face.loops) {
        const auto in_run = [&](const step::EdgeUse& u) { return run.contains(u.edge); };
        if (std::none_of(loop.begin(), loop.end(), in_run)) continue;
        const std::size_t n = loop.size();
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < n && !first; ++i)
            if (in_run(loop[i]) && !in_run(loop[(i + n - 1) % n])) first = i;
        if (!first) return false;
        std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(*first), loop.end());
        if (n <= length || !std::all_of(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(length), in_run))
            return false;
        loop.erase(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(length));
        loop.insert(loop.begin(), piece);
        return true;
    }
    return false;
}

bool cut_sliver(FixContext& c, const FaceSliver& s, TriedPairs& tried) {
    Polyhedron& p = c.p;
    const EdgeFaces map = edge_faces(p.faces);
    const step::Loop& loop = p.faces[c.face]->loops[s.loop];
    const std::size_t n = loop.size();
    const step::EdgeUse arc_use = loop[s.k];
    const Id e = arc_use.edge;
    tried.insert({e, s.node});
    const Id h = *other_face(map, e, c.face);
    std::set<Id> run;
    for (std::size_t j = 1; j <= s.run; ++j)
        run.insert(loop[(s.k + n + (s.d > 0 ? j : n - j % n)) % n].edge);
    const FaceSet three{c.face, h, s.g};
    const std::uint64_t before = count_suspect_faces(p, three, c.tol);
    const step::Edge arc_edge = qel::at(p.edges, e);

    begin(p);
    if (!split_arc_edge(p, e, s.node)) {
        rollback(p);
        return false;
    }
    const Id first_piece = p.edges.size() - 2;
    const bool second = arc_edge.a == arc_edge.b || (s.d < 0) != arc_use.forward;
    const Id piece = second ? first_piece + 1 : first_piece;

    step::Loop& own = face_mut(p, c.face).loops[s.loop];
    std::erase_if(own, [&](const step::EdgeUse& u) { return u.edge == piece || run.contains(u.edge); });
    bool ok = give_piece(p, s.g, run, s.run, step::EdgeUse{static_cast<std::uint32_t>(piece), arc_use.forward});
    if (ok) {
        const step::Edge& pe = qel::at(p.edges, piece);
        const Vec3 mid = holds_alternative<step::Arc>(pe.curve) ? arc_middle(get<step::Arc>(pe.curve))
                                                                      : qel::at(p.vertices, s.node);
        const auto& gs = qel::at(p.faces, s.g);
        const auto dist = gs ? surface_distance(gs->surface, mid) : std::nullopt;
        ok = dist && *dist <= c.tol && bad_edges(p.faces).empty() && count_suspect_faces(p, three, c.tol) < before;
    }
    if (switch_on("QF_TRACE"))
        trace_out("arc_sliver face " + std::to_string(c.face) + ": arc " + std::to_string(e) + " at node " +
                  std::to_string(s.node) + ", run of " + std::to_string(s.run) + " into " + std::to_string(s.g) +
                  ": " + (ok ? "true" : "false"));
    if (ok) commit(p);
    else rollback(p);
    return ok;
}

bool arc_slivers(FixContext& c) {
    TriedPairs tried;
    std::uint64_t cuts = 0;
    while (face_valid(c.p, c.face, c.tol)) {
        const EdgeFaces map = edge_faces(c.p.faces);
        const auto s = find_sliver(c, map, tried);
        if (!s) break;
        if (cut_sliver(c, *s, tried)) ++cuts;
    }
    return cuts > 0;
}

bool short_edges(FixContext& c, const std::set<Id>& curve_ends) {
    Polyhedron& p = c.p;
    bool changed = false;
    for (;;) {
        const EdgeFaces map = edge_faces(p.faces);
        if (c.face >= p.faces.size() || !p.faces[c.face] || p.faces[c.face]->loops.empty()) break;
        std::optional<Id> edge;
        for (const auto& loop : p.faces[c.face]->loops) {
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                if (!holds_alternative<step::Line>(e.curve) || e.a == e.b) continue;
                if (step::norm(step::sub(qel::at(p.vertices, e.a), qel::at(p.vertices, e.b))) < c.tol) {
                    edge = use.edge;
                    break;
                }
            }
            if (edge) break;
        }
        if (!edge) break;
        const step::Edge& e = qel::at(p.edges, *edge);
        const Id keep = curve_ends.contains(e.b) && !curve_ends.contains(e.a) ? e.b : e.a;
        if (!dissolve_node_around(p, *edge, keep, map)) break;
        changed = true;
    }
    return changed;
}

// Runs one repair as a trial edit, kept when it reports success.
template <class Repair>
bool trial(FixContext& c, Repair repair) {
    begin(c.p);
    if (repair()) {
        commit(c.p);
        return true;
    }
    rollback(c.p);
    return false;
}

}  // namespace

std::optional<std::string> fix_face(Polyhedron& p, Id f, double tol) {
    if (!face_valid(p, f, tol)) return "the face is not suspect";
    FixContext c{p, f, tol, {}, p.faces.size(), 0};
    EdgeFaces map = edge_faces(p.faces);
    FaceSet neighbours;
    for (const auto& loop : qel::at(p.faces, f)->loops)
        for (const auto& use : loop)
            for (const FaceUse& u : edge_uses(map, use.edge))
                if (u.face != f) neighbours.insert(u.face);
    const std::vector<Id> nodes_list = face_nodes(p, f);
    const std::set<Id> nodes(nodes_list.begin(), nodes_list.end());
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (g == f || !p.faces[g]) continue;
        bool touches = false;
        for (const auto& loop : p.faces[g]->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                touches = touches || nodes.contains(e.a) || nodes.contains(e.b);
            }
        if (touches) c.touching.insert(g);
    }
    c.before = count_suspect_faces(p, c.touching, tol) + 1;

    if (trial(c, [&] { return arc_slivers(c) && c.better(); })) return std::nullopt;
    if (trial(c, [&] {
            if (split_arcs_at_nodes(p, f, tol) > 0) map = edge_faces(p.faces);
            unspike(p, f, tol, 1.0, std::numeric_limits<std::uint64_t>::max(), SpikeMode::suspect, map);
            unneck(p, f, tol);
            return c.better();
        }))
        return std::nullopt;
    const std::set<Id> curve_ends = pinned_nodes(p);
    if (trial(c, [&] { return short_edges(c, curve_ends) && bad_edges(p.faces).empty() && c.better(); }))
        return std::nullopt;
    if (trial(c, [&] {
            take_slivers(p, f, tol);
            return c.better();
        }))
        return std::nullopt;
    if (cut_tip(p, f, tol)) return std::nullopt;

    map = edge_faces(p.faces);
    std::vector<std::pair<Id, std::uint64_t>> order;
    for (const Id g : neighbours) {
        std::uint64_t links = 0;
        for (const auto& loop : qel::at(p.faces, f)->loops)
            for (const auto& use : loop)
                for (const FaceUse& u : edge_uses(map, use.edge))
                    if (u.face == g) {
                        ++links;
                        break;
                    }
        order.emplace_back(g, links);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::string why = "no neighbour takes it without new faults";
    for (const auto& [g, links] : order) {
        begin(p);
        ForceResult r = force_faces(p, FaceSet{f}, ForceKind::Face, g, tol);
        if (!forced(r)) {
            why = std::get<std::string>(std::move(r));
            rollback(p);
            continue;
        }
        if (c.better()) {
            commit(p);
            return std::nullopt;
        }
        rollback(p);
    }
    return why;
}

}  // namespace qel::facet
