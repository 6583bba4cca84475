// Cosmetic-thread mode. The threads are measured on a copy after a light run
// (so that coaxial cylinders can carry the axis); the real model's thread nodes
// are snapped onto the crest cylinders and the model is rebuilt from the moved
// mesh with each thread's triangles seeded apart. The straight nodes that the
// rebuild leaves along the flattened thread are dissolved, each thread's
// cylinder and chamfer cones are offered to the faces on them, and the whole
// pipeline then runs on the rebuilt model with the thread flags cleared.
#include "qel/facet/pipeline/cosmetic_mode.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/pipeline/thread_seeds.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/thread/snap_nodes.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::uint8_t kInnerFlags = 0x6f;   // the inner runs: no cosmetic, no helical threads
constexpr std::uint8_t kLightRunFlags = 0x03;    // flags the light measuring run keeps
constexpr double kStraightTol = 0.01;        // in tol: how far a dissolved node may stand off the line

void trace_rebuild(const Polyhedron& model) {
    const std::vector<Id> bad = bad_edges(model.faces);
    std::size_t live = 0;
    for (const auto& f : model.faces)
        if (f) ++live;
    trace_out("cosmetic rebuild: " + std::to_string(live) + " faces, open edges " + std::to_string(bad.size()));
    for (const Id e : bad) {
        // Lists both ends of each open edge at ten times the model's scale, as the checkpoint
        // dumps do.
        const step::Edge& edge = model.edges[e];
        trace_out("  open " + fixed_point_text(step::scale(model.vertices[edge.a], 10), 3) + " - " +
                  fixed_point_text(step::scale(model.vertices[edge.b], 10), 3));
    }
}

// The cylinder at the crest, then one cone per chamfer.
std::vector<step::Surface> cosmetic_surfaces(const CosmeticThread& t) {
    const ThreadRecord& r = t.record;
    // The crest of an internal thread points towards the axis, so it lies at the smallest radius;
    // that of an external thread lies at the largest.
    std::vector<step::Surface> out{step::Cylinder{r.origin, r.axis, r.internal ? r.r_min : r.r_max}};
    for (const ChamferLine& c : t.chamfers) out.push_back(step::Cone{r.origin, r.axis, c.r, c.taper});
    return out;
}

// Expects v to be an end of e; for any other node it returns e.a.
Id other_end(const step::Edge& e, Id v) { return e.a == v ? e.b : e.a; }

// One round of the dissolve; false when nothing was taken.
bool dissolve_round(Polyhedron& model, double tol) {
    // Gathers the distinct edges at each node from the loops of live faces, so an edge shared by
    // two faces counts once and edges no longer in use do not count.
    std::map<Id, std::set<Id>> nodes;
    for (const auto& face : model.faces) {
        if (!face) continue;
        for (const step::Loop& loop : face->loops)
            for (const step::EdgeUse& u : loop) {
                const step::Edge& e = qel::at(model.edges, u.edge);
                nodes[e.a].insert(u.edge);
                nodes[e.b].insert(u.edge);
            }
    }
    std::set<Id> taken_edges;
    std::vector<std::tuple<Id, Id, Id>> taken;
    for (const auto& [v, edges] : nodes) {
        if (edges.size() != 2) continue;
        const Id e1 = *edges.begin(), e2 = *edges.rbegin();
        // An edge may be taken only once per round. On a straight run a-v-w-b, taking v blocks w
        // until the next round; otherwise w's edge to v would already be gone when w is replaced.
        if (taken_edges.contains(e1) || taken_edges.contains(e2)) continue;
        const step::Edge& a_edge = model.edges[e1];
        const step::Edge& b_edge = model.edges[e2];
        if (!holds_alternative<step::Line>(a_edge.curve) || !holds_alternative<step::Line>(b_edge.curve))
            continue;
        const Id a = other_end(a_edge, v), b = other_end(b_edge, v);
        // Skips nodes whose two edges lead to the same neighbour, and those whose neighbours
        // already share an edge, which the merged one would duplicate.
        if (a == b || model.edge_map.contains(pair_key(a, b))) continue;
        const Vec3& pa = qel::at(model.vertices, a);
        const Vec3 ab = step::sub(qel::at(model.vertices, b), pa);
        const double len2 = step::dot(ab, ab);
        const Vec3 d = len2 == 0 ? Vec3{0, 0, 0} : step::divide(ab, std::sqrt(len2));
        const Vec3 av = step::sub(qel::at(model.vertices, v), pa);
        const double t = step::dot(av, d);
        // The node must project strictly between its neighbours and stay close to their line. For
        // neighbours at 0 and 10, a projection of 4 passes, while 0, 10 or 12 fails. Coinciding
        // neighbours give a zero direction, hence t = 0, and fail too.
        if (!(t > 0) || step::norm(step::sub(av, step::scale(d, t))) > kStraightTol * tol || !(t < std::sqrt(len2)))
            continue;
        taken_edges.insert(e1);
        taken_edges.insert(e2);
        taken.emplace_back(v, e1, e2);
    }
    if (taken.empty()) return false;
    std::sort(taken.begin(), taken.end());
    for (const auto& [v, e1, e2] : taken) {
        const Id a = other_end(model.edges[e1], v), b = other_end(model.edges[e2], v);
        const PairKey key = pair_key(a, b);
        Id e = 0;
        // Two nodes taken in the same round can lie between the same pair a and b. The first
        // creates the edge and the second finds it here, so both sides share one edge.
        if (const auto it = model.edge_map.find(key); it != model.edge_map.end()) {
            e = it->second;
        } else {
            e = model.edges.size();
            // New edges are appended and old ones left in place, so existing edge ids stay valid.
            model.edges.push_back({static_cast<std::uint32_t>(key.lo), static_cast<std::uint32_t>(key.hi), step::Line{}});
            model.edge_map.emplace(key, e);
        }
        for (auto& face : model.faces) {
            if (!face) continue;
            for (step::Loop& loop : face->loops) {
                const std::size_t n = loop.size();
                std::size_t i = 0;
                while (i < n && loop[i].edge != e1 && loop[i].edge != e2) ++i;
                if (i == n || n < 2) continue;
                const Id other = loop[i].edge == e1 ? e2 : e1;
                std::size_t first = i;
                std::size_t second = (i + 1) % n;
                // The two uses are neighbours in the loop, but the pair may wrap round its end. In
                // [e2, x, e1] the search stops at 0 and finds x next, so first becomes 2 and
                // second 0.
                if (loop[second].edge != other) {
                    first = (i + n - 1) % n;
                    second = i;
                }
                // The merged use must start where the first of the two started; its forward flag
                // follows from whether that node is the new edge's a.
                const Id s = step::use_start(model.edges[loop[first].edge], loop[first]);
                const step::EdgeUse use{static_cast<std::uint32_t>(e), model.edges[e].a == s};
                // For a wrapped pair the last entry goes and slot 0 takes the new edge, so [e2, x,
                // e1] becomes [new, x].
                if (first == n - 1 && second == 0) {
                    loop.pop_back();
                    loop[0] = use;
                } else {
                    loop[first] = use;
                    loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(second));
                }
            }
        }
    }
    return true;
}

}  // namespace

// Repeats until a round takes nothing, because neighbouring nodes on a straight run cannot go in
// the same round. A model with an active journal is refused, since these edits are not recorded in
// it.
void dissolve_straight_nodes(Polyhedron& model, double tol) {
    if (model.journal) fault("dissolve_straight_nodes is not journaled");
    while (dissolve_round(model, tol)) {
    }
}

RecognitionResult cosmetic_thread_mode(Polyhedron& model, double tol, double angle, std::uint8_t flags) {
    const std::uint8_t inner = flags & kInnerFlags;
    std::vector<CosmeticThread> threads;
    {
        Polyhedron copy = clone_polyhedron(model);
        // Before :: the name flags means the namespace, not the parameter, so the caller's kept
        // bits are combined with the light bit.
        run_pipeline(copy, tol, angle, static_cast<std::uint8_t>((flags & kLightRunFlags) | flags::light));
        threads = cosmetic_thread(copy, tol, true);
    }
    // Without threads the model is still untouched, and it gets the ordinary run with the inner
    // flags.
    if (threads.empty()) return run_pipeline(model, tol, angle, inner);

    const Points snapped = snap_thread_nodes(model.vertices, model.triangles, threads, nullptr, tol);
    // The labels compare the old vertices with the snapped ones, so they must be made before the
    // rebuild replaces the model.
    const Labels labels = mark_moved_nodes(threads, model.vertices, snapped, model.triangles, tol);
    const std::vector<Triangle> triangles = model.triangles;
    model = build_polyhedron(snapped, triangles, tol, &labels);
    dissolve_straight_nodes(model, tol);
    if (switch_on("QF_TRACE")) trace_rebuild(model);

    const std::vector<Id> bad = bad_edges(model.faces);
    // Records the edges already open before the first offer, so that every offer is given the same
    // starting set.
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    RecognitionResult offers;
    for (const CosmeticThread& t : threads)
        for (const step::Surface& surface : cosmetic_surfaces(t)) {
            std::vector<Id> ids;
            // The live faces are listed again for each surface, because an earlier offer may have
            // changed the model.
            for (Id f = 0; f < model.faces.size(); ++f)
                if (model.faces[f]) ids.push_back(f);
            for (const FaceSet& group : facets_on_round(model, ids, surface, tol))
                offer_surface(model, group, surface, known_bad, tol, "cosmetic", offers);
        }

    RecognitionResult result = run_pipeline(model, tol, angle, inner);
    // The offers were made before this run and are counted apart, so their cylinders and cones are
    // added to its totals.
    result.cylinders += offers.cylinders;
    result.cones += offers.cones;
    // The records reported are those measured on the copy; on the rebuilt model the threads have
    // been flattened.
    result.thread_records.clear();
    for (const CosmeticThread& t : threads) result.thread_records.push_back(t.record);
    return result;
}

}  // namespace qel::facet
