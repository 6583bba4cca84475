// Sliver absorption. A thin one-loop neighbour (twice its area over its
// perimeter below tol) squeezed against a face can make the faces around fail
// the face check. The face takes the first such neighbour whose shared border
// is one run and whose other nodes lie on the face's surface: the two become
// one new face on the face's surface whose outline follows the sliver's outer
// side, with both triangle lists. Kept only when fewer faces around are suspect.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

using step::EdgeUse;
using step::Loop;

// The Newell sum of a ring is as long as twice its area, so for a long strip the quotient comes
// close to its width: 10 by 0.01 gives 0.2 / 20.02, about 0.01. Sides are measured as chords
// between nodes, also where an edge is curved.
bool thin(const Polyhedron& p, const std::vector<Id>& nodes, double tol) {
    double perimeter = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        perimeter += step::norm(step::sub(qel::at(p.vertices, nodes[(i + 1) % nodes.size()]),
                                          qel::at(p.vertices, nodes[i])));
    // A ring without extent counts as thin, which also keeps the division below from a zero
    // divisor.
    if (perimeter == 0) return true;
    return step::norm(newell_sum(p.vertices, nodes)) / perimeter < tol;
}

// Replaces, in the first loop and at the first position where it occurs, the
// run `shared` by `outer`; false when the run occurs nowhere.
bool replace_run(std::vector<Loop>& loops, const Loop& shared, const Loop& outer) {
    // The match is cyclic, so a run that passes the loop's end is found too. The rebuilt loop
    // starts with `outer` and goes on with the uses after the run; clean_loop then drops edges
    // walked out and straight back. Without a match the loops stay untouched.
    for (Loop& loop : loops) {
        const std::size_t n = loop.size();
        if (shared.size() > n) continue;
        for (std::size_t start = 0; start < n; ++start) {
            bool match = true;
            for (std::size_t k = 0; k < shared.size() && match; ++k) match = loop[(start + k) % n] == shared[k];
            if (!match) continue;
            Loop rotated(outer);
            for (std::size_t k = shared.size(); k < n; ++k) rotated.push_back(loop[(start + k) % n]);
            clean_loop(rotated);
            loop = std::move(rotated);
            return true;
        }
    }
    return false;
}

}  // namespace

bool take_slivers(Polyhedron& p, Id face, double tol) {
    if (!qel::at(p.faces, face)) return false;
    RepairIncidence incidence(p);
    return take_slivers(p, face, tol, incidence);
}

// At most one sliver is taken per call. On true, `face` and the sliver are both removed and the
// merged face has an id that is not handed back, so the caller must not go on using `face`.
bool take_slivers(Polyhedron& p, Id face, double tol, RepairIncidence& common) {
    if (!qel::at(p.faces, face)) return false;
    const EdgeFaces& incidence = common.map();
    std::vector<Id> neighbours = edge_neighbours(p, face, incidence);
    // Neighbours are tried once each, in ascending id order.
    sort_distinct(neighbours);
    std::unordered_set<Id, IdHash> face_edges;
    for (const Loop& loop : p.faces[face]->loops)
        for (const EdgeUse& u : loop) face_edges.insert(u.edge);

    for (const Id s : neighbours) {
        const auto& slot = p.faces[s];
        if (!slot || slot->loops.size() != 1) continue;
        const Loop& ring = slot->loops[0];
        const std::vector<Id> nodes = loop_nodes(p.edges, ring);
        if (!thin(p, nodes, tol)) continue;
        const std::size_t n = ring.size();
        const auto shared_at = [&](std::size_t k) { return face_edges.contains(ring[k % n].edge); };
        // Finds the use where the shared run begins: shared, with an unshared one before it. With
        // n = 5 and uses 4, 0 and 1 shared, start is 4 and run becomes 3. A ring shared wholly or
        // not at all has no such place.
        std::size_t start = 0;
        while (start < n && !(shared_at(start) && !shared_at(start + n - 1))) ++start;
        if (start == n) continue;
        std::size_t run = 0;
        while (run < n && shared_at(start + run)) ++run;
        bool one_run = true;
        // A second shared stretch would leave its edges used twice by the merged outline.
        for (std::size_t k = run; k < n; ++k) one_run = one_run && !shared_at(start + k);
        if (!one_run) continue;
        const step::Surface surface = p.faces[face]->surface;
        bool on_face = true;
        // Checks the start nodes of the unshared uses, beginning with the node where the run ends.
        // A node with no known distance passes.
        for (std::size_t k = run; k < n && on_face; ++k) {
            const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, nodes[(start + k) % n]));
            on_face = !d || *d <= tol;
        }
        if (!on_face) continue;
        Loop shared, outer;
        // The face walks the common border against the sliver, so the run is reversed and each use
        // flipped. Both `shared` and `outer` then lead from the run's end to its start and can be
        // exchanged.
        for (std::size_t k = run; k-- > 0;) {
            const EdgeUse u = ring[(start + k) % n];
            shared.push_back({u.edge, !u.forward});
        }
        for (std::size_t k = run; k < n; ++k) outer.push_back(ring[(start + k) % n]);

        // Gathered before the trial, while the shared incidence still matches the model.
        const FaceSet around = common.faces_at_nodes(p, nodes);
        const std::uint64_t before = count_suspect_faces(p, around, tol);

        begin(p);
        const Journal* trial = p.journal.get();
        step::Face merged = *p.faces[face];
        const bool done = replace_run(merged.loops, shared, outer);
        // Both triangle lists are joined before the two faces are removed.
        std::vector<Id> tris = sorted_union(p.tris, {face, s});
        const std::uint64_t sliver_uses = n;
        remove_face(p, face);
        remove_face(p, s);
        const Id made = add_face(p, std::move(merged), std::move(tris));
        bool manifold = false;
        {
            // The view lives only in this block and is gone before the trial is committed or
            // rolled back.
            const TrialView view(common, p, trial);
            manifold = view.no_bad_edges();
        }
        std::vector<Id> suspects;
        // The two removed faces have empty slots and are skipped; the merged face is counted
        // separately below.
        for (const Id f : around)
            if (p.faces[f] && face_valid(p, f, tol)) suspects.push_back(f);
        const std::uint64_t after = suspects.size() + (face_valid(p, made, tol) ? 1 : 0);
        // The count must strictly fall: 2 to 1 is kept, 1 to 1 is not, and with no suspects
        // beforehand nothing is taken.
        const bool ok = done && manifold && after < before;
        if (switch_on("QF_TRACE"))
            trace_out("take_slivers face " + std::to_string(face) + ": sliver " + std::to_string(s) + " (" +
                      std::to_string(sliver_uses) + " edges): done " + (done ? "true" : "false") + " manifold " +
                      (manifold ? "true" : "false") + " suspects " + id_list_text(suspects) + " before " +
                      std::to_string(before) + ": " + (ok ? "true" : "false"));
        if (ok) {
            common.take_changes(p);
            commit(p);
            return true;
        }
        // The shared incidence was not updated for this trial, so after the rollback it fits the
        // model again for the next neighbour.
        rollback(p);
    }
    return false;
}

}  // namespace qel::facet
