// Putting exact edges in place of the seam runs: each run is fitted, applied as
// a trial edit and undone when it makes its surroundings worse; then the nodes
// where several new curves meet are settled and the runs that dragged edges off
// are named.
#pragma once

#include <set>
#include <span>
#include <vector>

#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/arcs/seam_runs.hpp"

namespace qel::facet {

using RunKeys = std::set<Id>;

// An applied run: its key and its two faces.
struct AppliedRun {
    Id key = 0;
    Id face_a = 0;
    Id face_b = 0;
    bool operator==(const AppliedRun&) const = default;
};

// Node id -> the keys of the applied runs that moved it, in application order.
using MovedNodes = std::unordered_map<Id, std::vector<Id>, IdHash>;

struct SeamOutcome {
    std::vector<Id> excluded;  // runs to leave out next time, ascending
    std::vector<AppliedRun> applied;
    std::uint64_t count = 0;
    MovedNodes moved_nodes;
    SoundLoops sound;  // large plane faces as they last passed the checks of an edit
};

// The nodes n_0 ... n_m of a run of m edges, in the order its uses run.
std::vector<Id> run_nodes(const Polyhedron& p, std::span<const step::EdgeUse> edges);

// Collects the runs of the model and replaces each one that fits (its key not
// in `excluded`) by one Circle, Arc, Line or Spline edge. `fixed` holds the
// faces whose surfaces the alignment changed; Plane faces and the faces of
// applied circles join it. `sound` is what is known of large plane faces that
// passed the face checks (see SoundLoops); the outcome hands it on.
SeamOutcome apply_seam_runs(Polyhedron& p, double tol, const RunKeys& excluded, FaceSet fixed,
                            SoundLoops sound = {});

}  // namespace qel::facet
