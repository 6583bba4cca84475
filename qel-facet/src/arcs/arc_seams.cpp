// The rounds of the arc-seam pass. Each round starts from the model as it came
// in and leaves out more runs: those the core found dragging edges off and
// those on faces that fail a check they passed before (or whose loops cross
// more often, or come within tol of themselves more often or closer). Faults
// on faces no run touched are first met by giving those faces their surfaces
// back; if that does not mend them, nothing of the pass is kept. A round is a
// trial edit of the solid's journal: starting afresh rolls back what the
// round changed, not a copy of the whole solid.
#include "qel/core/sorting.hpp"
#include "qel/facet/arcs/arc_seams.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "qel/facet/arcs/arc_seams_core.hpp"
#include "qel/facet/arcs/alignment.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/circle_owners.hpp"
#include "qel/facet/arcs/near_touch.hpp"
#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/arcs/touch_points.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

constexpr int kCoreRuns = 6;  // core runs at most

// The failing checks of every face. With `sound`, a large plane face is first
// checked against it (only where it changed since it last passed, and
// recorded when it passes) and not checked again when it passes.
FaultSet failing_faces(const Polyhedron& p, double tol, SoundLoops* sound = nullptr) {
    std::vector<FaceCheck> checks;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        if (sound && large_plane_face(p, f) && !plane_face_faulty(p, f, tol, *sound)) continue;
        checks.insert(checks.end(), {{f, FaultKind::step_face}, {f, FaultKind::loops}});
    }
    FaultSet out;
    failing_checks(p, tol, checks, out);
    return out;
}

// The keys of the runs on the faulty faces: the applied runs along them, then
// the runs that moved their nodes.
std::vector<Id> runs_on(const Polyhedron& p, const SeamOutcome& outcome, std::span<const Id> faulty) {
    const auto listed = [&](Id f) { return std::binary_search(faulty.begin(), faulty.end(), f); };
    std::vector<Id> keys;
    for (const AppliedRun& run : outcome.applied)
        if (listed(run.face_a) || listed(run.face_b)) keys.push_back(run.key);
    for (const Id f : faulty)
        for (const Id v : face_nodes(p, f))
            if (const auto it = outcome.moved_nodes.find(v); it != outcome.moved_nodes.end())
                keys.insert(keys.end(), it->second.begin(), it->second.end());
    return keys;
}

// The faces the runs of a round changed (along an applied run or at a moved
// node) whose loops now come within tol of themselves at more places, or
// closer, than at the round's begin: a STEP reader splits such loops. Ascending.
std::vector<Id> touching_faces(Polyhedron& p, const SeamOutcome& outcome, double tol) {
    std::vector<Id> changed;
    for (const AppliedRun& run : outcome.applied) {
        changed.push_back(run.face_a);
        changed.push_back(run.face_b);
    }
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const std::vector<Id> nodes = face_nodes(p, f);
        if (std::any_of(nodes.begin(), nodes.end(), [&](Id v) { return outcome.moved_nodes.contains(v); }))
            changed.push_back(f);
    }
    sort_distinct(changed);
    std::erase_if(changed, [&](Id f) { return !qel::at(p.faces, f); });
    std::vector<NearTouches> was;
    was.reserve(changed.size());
    {
        // Faces added since the begin are set aside here and read as empty.
        const AtBegin then(p);
        for (const Id f : changed) was.push_back(f < p.faces.size() ? near_touches(p, f, tol) : NearTouches{0, tol});
    }
    std::vector<Id> out;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const NearTouches now = near_touches(p, changed[i], tol);
        if (now.count > was[i].count || now.closest < was[i].closest) out.push_back(changed[i]);
    }
    return out;
}

// The rounds: nothing when the model went back to how it came in. Each round
// runs inside one trial edit, rolled back to start the next round afresh and
// committed when a round is kept. `core(p, tol, excluded, sound)` is one
// round, `sound` holding the large plane faces as they came in.
template <class Round>
std::optional<std::uint64_t> seam_rounds(Polyhedron& p, double tol, Round core) {
    const bool trace = switch_on("QF_TRACE");
    SoundLoops sound;
    const FaultSet before = failing_faces(p, tol, &sound);
    CrossingRecord crossings;
    for (const auto& [f, kind] : before)
        if (kind == FaultKind::loops) crossings[f] = loop_crossings(p, f);

    RunKeys excluded;
    SeamOutcome outcome;
    for (int round = 0;;) {
        begin(p);
        outcome = core(p, tol, excluded, sound);
        std::vector<Id> faulty = worse_faces(failing_faces(p, tol, &outcome.sound), before, crossings, p);
        const std::vector<Id> touching = touching_faces(p, outcome, tol);
        if (trace && !touching.empty()) trace_out("arc_seams: faces " + id_list_text(touching) + " come near themselves");
        faulty.insert(faulty.end(), touching.begin(), touching.end());
        sort_distinct(faulty);
        std::vector<Id> keys = faulty.empty() ? std::vector<Id>{} : runs_on(p, outcome, faulty);
        if (!faulty.empty() && keys.empty()) {
            for (const Id f : faulty) {
                const std::optional<step::Face>& was = face_at_begin(p, f);
                if (!was || !qel::at(p.faces, f)) continue;
                // A copy: `was` may be the live slot that face_mut saves.
                step::Surface surface = was->surface;
                face_mut(p, f).surface = std::move(surface);
            }
            std::vector<Id> still = new_faults_among(failing_faces(p, tol), before, faulty);
            still.erase(std::unique(still.begin(), still.end()), still.end());
            if (!still.empty()) {
                if (trace)
                    trace_out("arc_seams: faces " + id_list_text(still) + " faulty without a run on them, all runs undone");
                rollback(p);
                return std::nullopt;
            }
        }
        std::vector<Id> leave_out = outcome.excluded;
        leave_out.insert(leave_out.end(), keys.begin(), keys.end());
        if (leave_out.empty()) break;
        if (trace)
            trace_out("arc_seams: runs " + id_list_text(leave_out) + " drag edges off or break a face, again without them");
        excluded.insert(leave_out.begin(), leave_out.end());
        rollback(p);
        if (++round == kCoreRuns) return std::nullopt;
    }
    commit(p);
    return outcome.count;
}

}  // namespace

void failing_checks(const Polyhedron& p, double tol, std::span<const FaceCheck> checks, FaultSet& failing) {
    std::vector<Fault> list;
    list.reserve(checks.size());
    for (const FaceCheck& c : checks) list.emplace_back(c.face, c.kind);
    const std::vector<char> failed = checks_failed(p, tol, list);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (failed[i]) failing.insert(list[i]);
}

namespace {

SeamOutcome seam_core(Polyhedron& p, double tol, const RunKeys& excluded, const SoundLoops& sound) {
    FaceSet aligned = align_surfaces(p, tol);
    merge_touch_borders(p, tol);
    return apply_seam_runs(p, tol, excluded, std::move(aligned), sound);
}

}  // namespace

SeamOutcome arc_seams_core(Polyhedron& p, double tol, const RunKeys& excluded) {
    return seam_core(p, tol, excluded, {});
}

std::uint64_t arc_seams(Polyhedron& p, double tol) {
    const std::optional<std::uint64_t> applied = seam_rounds(p, tol, seam_core);
    if (!applied) return 0;
    circle_owners(p, tol);
    return *applied;
}

std::uint64_t arc_seams_rounds(Polyhedron& p, double tol, SeamRound round) {
    return seam_rounds(p, tol, [round](Polyhedron& q, double t, const RunKeys& excluded, const SoundLoops&) {
               return round(q, t, excluded);
           }).value_or(0);
}

}  // namespace qel::facet
