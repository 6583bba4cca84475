// The run loop of the arc-seam pass. Every run gets at most one curve: a line
// where two planes or a plane and a tangent cylinder meet, else the accepted
// circle, else a spline along the seam of its two surfaces. The edit is kept
// only when no face around it turns faulty, no edge or node strays further from
// its faces, and the new edge neither folds back (further than the edges it
// replaced did) nor comes near another edge of its faces; an undone run is
// tried once more at the end of the work list.
#include "qel/core/sorting.hpp"
#include "qel/facet/arcs/seam_apply.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/edge_crossing.hpp"
#include "qel/facet/arcs/fold_test.hpp"
#include "qel/facet/arcs/node_target.hpp"
#include "qel/facet/arcs/replace_run.hpp"
#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/arcs/seam_fits.hpp"
#include "qel/facet/arcs/seam_node.hpp"
#include "qel/facet/arcs/seam_spline.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// Twice kShortRun, so each half of a split run still has enough edges to take a circle or a
// spline: 6 edges give 3 and 3, 7 give 3 and 4. Lowering one constant without the other would
// create halves that can only become lines.
constexpr std::size_t kSplitEdges = 6;  // a closed run without a circle is halved from this many edges
constexpr std::size_t kShortRun = 3;    // open runs of fewer edges take only a line
constexpr double kClosedRunTurn = 0.1;     // a closed run turns 2 pi within this
constexpr double kEdgeClearance = 0.1;       // of tol: how near another edge a new edge may come

bool is_pipe_like(const Surface& s) { return std::holds_alternative<Pipe>(s) || std::holds_alternative<Extrusion>(s); }

// The unit direction from the circle's axis towards q, across the axis.
Vec3 radial_dir(const Circle& c, const Vec3& q) {
    // Subtracting the part of w along the axis leaves the radial part, which is right only while
    // c.axis has unit length.
    const Vec3 w = sub(q, c.center);
    return normalized(sub(w, scale(c.axis, dot(w, c.axis))));
}

std::string head(const SeamRun& run) {
    return "arc_seams " + std::to_string(run.face_a) + "|" + std::to_string(run.face_b) + " " +
           std::to_string(run.edges.size()) + " edges: ";
}

// The curve a run takes, with what its edit needs.
struct FittedRun {
    // Tells which fields below are filled: circle and perhaps free_surface for a circle, line for
    // a line, poles for a spline. The others keep their defaults and must not be read.
    enum class Kind : std::uint8_t { circle, line, spline } kind = Kind::line;
    Circle circle{};
    std::optional<std::pair<Id, Surface>> free_surface;  // the face whose surface moves through the circle
    SeamLine line{};
    std::vector<Vec3> poles;
};

// Holds the state of one pass. run() collects the work list, fit() chooses a curve or queues two
// halves, and try_edit() applies the curve inside a transaction and keeps or undoes it. The
// adjacency maps, the consumed edges and the corner curves change only for kept edits, so each
// later run is judged against the polyhedron as it then stands.
class SeamWork {
public:
    SeamWork(Polyhedron& p, double tol, const RunKeys& excluded, FaceSet fixed, SoundLoops sound)
        : p_(p), tol_(tol), excluded_(excluded), fixed_(std::move(fixed)), trace_(switch_on("QF_TRACE")) {
        out_.sound = std::move(sound);
    }

    SeamOutcome run();

private:
    std::optional<FittedRun> fit(const SeamRun& run, std::span<const Vec3> pts, bool closed, std::vector<SeamRun>& work);
    void try_edit(const SeamRun& run, const std::vector<Id>& nodes, const FittedRun& fitted, bool closed,
                  std::span<const Vec3> pts, std::vector<SeamRun>& work);
    FaceSet faces_around(Id v) const {
        const std::vector<Id> ids = faces_at_node(edge_faces_, node_edges_, v);
        return FaceSet(ids.begin(), ids.end());
    }
    // The new edge e comes near another edge of face a or face b.
    bool crosses(Id a, Id b, Id e) const {
        return edge_crosses_face(p_, a, e, kEdgeClearance * tol_, run_edges_) ||
               edge_crosses_face(p_, b, e, kEdgeClearance * tol_, run_edges_);
    }
    void settle_corners();
    std::vector<Id> exclusions(const DeviationMap& before) const;

    Polyhedron& p_;
    double tol_;
    const RunKeys& excluded_;
    FaceSet fixed_;
    bool trace_;
    EdgeFaces edge_faces_;
    NodeEdges node_edges_;
    // Edges of runs whose turn has not passed. It shrinks as the list is worked through, while
    // run_edges_ keeps the full set.
    EdgeSet pending_;
    EdgeSet run_edges_;  // every edge of the runs collected: left out of the crossing tests
    EdgeSet consumed_;
    RunKeys undone_once_;
    // Fault results for the present polyhedron. Results measured on a trial edit go into a
    // separate cache and are merged here only after the commit.
    FaultCache cache_;
    // The circles and lines already placed at each node. A later line run that ends at the same
    // node gets them through node_target, and settle_corners uses them once the runs are done.
    NodeCurves corners_;
    std::vector<std::pair<AppliedRun, Id>> applied_;
    SeamOutcome out_;
};

// Returns nothing either when no curve fits or when the run was split, in which case its halves
// wait at the end of work. Closed runs can only take a circle here. Open runs try a line first,
// then a circle, then a spline.
std::optional<FittedRun> SeamWork::fit(const SeamRun& run, std::span<const Vec3> pts, bool closed, std::vector<SeamRun>& work) {
    const Surface& a = qel::at(p_.faces, run.face_a)->surface;
    const Surface& b = qel::at(p_.faces, run.face_b)->surface;
    const std::optional<Circle> circle = accepted_circle(a, b, pts, tol_);
    FittedRun f;
    if (closed) {
        if (circle) {
            f.kind = FittedRun::Kind::circle;
            f.circle = *circle;
            return f;
        }
        if (run.edges.size() >= kSplitEdges && (is_pipe_like(a) || is_pipe_like(b)) && signed_distance(a, pts[0]) &&
            signed_distance(b, pts[0])) {
            // The halves are queued as open runs, so on their turn they take the line, circle and
            // spline route. Appending may move the list's storage, so run must not refer to an
            // element of work.
            const std::size_t half = run.edges.size() / 2;
            work.push_back({{run.edges.begin(), run.edges.begin() + static_cast<std::ptrdiff_t>(half)},
                            run.face_a, run.face_b, false});
            work.push_back({{run.edges.begin() + static_cast<std::ptrdiff_t>(half), run.edges.end()},
                            run.face_a, run.face_b, false});
            return std::nullopt;
        }
    } else {
        if (const auto line = seam_line(a, b, pts, tol_)) {
            f.line = *line;
            return f;
        }
        // The line test comes before this, so a run of one or two edges can still become a line
        // but never an arc or a spline.
        if (run.edges.size() < kShortRun) return std::nullopt;
        if (circle) {
            f.kind = FittedRun::Kind::circle;
            f.circle = *circle;
            return f;
        }
        if (seam_spline_applies(a, b))
            if (auto poles = fit_seam_spline_either(a, b, pts, tol_)) {
                f.kind = FittedRun::Kind::spline;
                f.poles = std::move(*poles);
                return f;
            }
    }
    if (trace_) trace_out(head(run) + "no circle " + no_circle_text(a, b, pts, tol_));
    return std::nullopt;
}

// Measures faults, offsets and turns, makes the edit, measures again and compares. Whatever
// describes the old state has to be taken before begin(), because the replaced edges and the old
// node positions are gone afterwards.
void SeamWork::try_edit(const SeamRun& run, const std::vector<Id>& nodes, const FittedRun& fitted, bool closed,
                        std::span<const Vec3> pts, std::vector<SeamRun>& work) {
    const Id n0 = nodes.front(), nm = nodes.back();
    const bool round = fitted.kind == FittedRun::Kind::circle;
    const FaceSet around0 = faces_around(n0), around_m = faces_around(nm);
    FaceSet watch = around0;
    watch.insert(around_m.begin(), around_m.end());
    // A circle may also change the surface of one of its two faces, so both are watched even where
    // the end nodes alone would not bring them in.
    if (round) watch.insert({run.face_a, run.face_b});
    const std::vector<NodeRecord> records{{n0, around0}, {nm, around_m}};

    const std::uint64_t s0 = count_faulty_faces(p_, watch, tol_, cache_, &out_.sound);
    const double e0 = node_edges_offset(p_, edge_faces_, node_edges_, n0, nm, pending_);
    const std::vector<double> d0 = node_offsets(p_, records);
    const std::optional<BlockTurns> turns_a = block_turns(p_, run.face_a, run.edges);
    const std::optional<BlockTurns> turns_b = block_turns(p_, run.face_b, run.edges);

    // Where the end nodes go, found before any of them moves.
    Vec3 to0{}, to_m{};
    Curve curve;
    if (round) {
        const Circle& c = fitted.circle;
        to0 = add(c.center, scale(radial_dir(c, pts.front()), c.r));
        to_m = add(c.center, scale(radial_dir(c, pts.back()), c.r));
        // The new edge runs the way the run turns: its axis is turned so that
        // the run turns positively about it, for a closed circle as for an arc.
        const double turning = total_turning(c, pts);
        // For a quarter turn measured as -pi/2, the axis is reversed and the arc gets a sweep of
        // +pi/2 from the first node's radial direction. The sweep stored in an Arc is therefore
        // never negative.
        const Vec3 axis = turning < 0 ? scale(c.axis, -1.0) : c.axis;
        if (closed)
            curve = Circle{c.center, axis, c.r};
        else
            curve = Arc{c.center, axis, c.r, radial_dir(c, pts.front()), std::abs(turning)};
    } else if (fitted.kind == FittedRun::Kind::line) {
        const NodeTargetContext ctx{&corners_, fitted.line.point, fitted.line.dir, tol_, &p_, &edge_faces_,
                                    &node_edges_};
        to0 = node_target(ctx, n0, pts.front());
        to_m = node_target(ctx, nm, pts.back());
        curve = Line{};
    } else {
        to0 = fitted.poles.front();
        to_m = fitted.poles.back();
        curve = Spline{fitted.poles};
    }

    begin(p_);
    // From here to the commit or rollback the polyhedron is in a trial state. The surface change
    // belongs inside the transaction so that an undone run also gives the face its old surface
    // back.
    if (fitted.free_surface) face_mut(p_, fitted.free_surface->first).surface = fitted.free_surface->second;
    move_seam_node(p_, edge_faces_, node_edges_, n0, to0, tol_);
    move_seam_node(p_, edge_faces_, node_edges_, nm, to_m, tol_);
    // The index has to be read before the push, as it becomes the id of the new edge in
    // replace_run and in the maps.
    const Id e = p_.edges.size();
    p_.edges.push_back(Edge{static_cast<std::uint32_t>(n0), static_cast<std::uint32_t>(round && closed ? n0 : nm),
                            std::move(curve)});
    replace_run(p_, run.face_a, run.face_b, run.edges, e);

    // A fresh cache forces the watched faces to be judged in their edited state; results in cache_
    // describe them before the edit.
    FaultCache after;
    const std::uint64_t s1 = count_faulty_faces(p_, watch, tol_, after, &out_.sound);
    const double e1 = node_edges_offset(p_, edge_faces_, node_edges_, n0, nm, pending_);
    const std::vector<double> d1 = node_offsets(p_, records);
    bool nodes_off = false;
    // A node may drift up to tol, or stay as far off as it already was. With tol 0.1, going from
    // 0.02 to 0.09 passes, from 0.3 to 0.2 passes, and from 0.05 to 0.12 undoes the run.
    for (std::size_t i = 0; i < std::min(d0.size(), d1.size()); ++i) nodes_off |= d1[i] > std::max(d0[i], tol_);
    const bool reasons[5] = {
        s0 < s1,
        e1 > std::max(e0, tol_),
        nodes_off,
        folds_at_edge(p_, run.face_a, e, turns_a) || folds_at_edge(p_, run.face_b, e, turns_b),
        crosses(run.face_a, run.face_b, e),
    };
    if (std::any_of(std::begin(reasons), std::end(reasons), [](bool r) { return r; })) {
        rollback(p_);
        // The insert succeeds only the first time a key is undone, so a run is queued again once
        // and the loop ends. On the second try its neighbours may have been replaced, which can
        // change the outcome.
        if (undone_once_.insert(run.key()).second) work.push_back(run);
        if (trace_) {
            std::string text = head(run);
            if (!round) text += fitted.kind == FittedRun::Kind::line ? "line " : "spline ";
            text += "undone (suspects, edges off, nodes off, folds, crosses: [";
            for (int i = 0; i < 5; ++i) text += std::string(i ? ", " : "") + (reasons[i] ? "true" : "false");
            trace_out(text + "])");
        }
        return;
    }
    commit(p_);
    for (const auto& [f, faulty] : after) cache_[f] = faulty;
    const std::vector<Id> interior(nodes.begin() + 1, nodes.end() - 1);
    // The maps are updated only now, after the commit. An undone run leaves them untouched, so
    // they need no rollback of their own.
    replace_run_in_maps(edge_faces_, node_edges_, interior, n0, nm, run.edges, e, run.face_a, run.face_b);
    out_.moved_nodes[n0].push_back(run.key());
    out_.moved_nodes[nm].push_back(run.key());
    applied_.push_back({{run.key(), run.face_a, run.face_b}, e});
    for (const EdgeUse& u : run.edges) consumed_.insert(u.edge);
    if (round) {
        // Both surfaces now carry an exact circle. Fixing them keeps a later circle run from
        // moving either one away from it.
        fixed_.insert({run.face_a, run.face_b});
        const Circle& c = fitted.circle;
        const NodeCurve kept{NodeCurveKind::circle, c.center, c.axis, c.r};
        corners_[n0].push_back(kept);
        corners_[nm].push_back(kept);
    } else if (fitted.kind == FittedRun::Kind::line) {
        const NodeCurve kept{NodeCurveKind::line, fitted.line.point, fitted.line.dir, 0};
        corners_[n0].push_back(kept);
        corners_[nm].push_back(kept);
    } else if (trace_) {
        trace_out(head(run) + "spline");
    }
    ++out_.count;
}

// Moves a node where two or more placed curves meet to their common point. A later run may have
// shifted the node off an earlier curve, so this waits until the work list is done.
void SeamWork::settle_corners() {
    std::vector<Id> ids;
    for (const auto& entry : corners_) ids.push_back(entry.first);
    // Sorted ids make the order of the moves independent of the map's own order.
    std::sort(ids.begin(), ids.end());
    for (const Id v : ids) {
        std::vector<NodeCurve> curves;
        for (const NodeCurve& c : corners_.at(v))
            if (c.kind == NodeCurveKind::circle || c.kind == NodeCurveKind::line) curves.push_back(c);
        if (curves.size() < 2) continue;
        const Vec3 start = qel::at(p_.vertices, v);
        const double reach = node_reach(p_.faces, faces_at_node(edge_faces_, node_edges_, v), tol_);
        if (const auto q = common_point(curves, start, tol_, reach))
            move_seam_node(p_, edge_faces_, node_edges_, v, *q, tol_);
    }
}

// Collects the keys of kept runs that look bad once everything is in place: those at a moved node
// whose edges grew further off than the deviation test allows, and those whose new edge now comes
// near another one. Edits made after a run was accepted can cause both.
std::vector<Id> SeamWork::exclusions(const DeviationMap& before) const {
    const DeviationMap after = edge_offsets(p_, edge_faces_);
    std::vector<Id> nodes;
    for (const auto& entry : out_.moved_nodes) nodes.push_back(entry.first);
    std::sort(nodes.begin(), nodes.end());
    std::vector<Id> keys;
    for (const Id v : nodes) {
        const auto listed = node_edges_.find(v);
        if (listed == node_edges_.end() || !deviation_grown(listed->second, after, before, tol_)) continue;
        const auto& moved = out_.moved_nodes.at(v);
        keys.insert(keys.end(), moved.begin(), moved.end());
    }
    for (const auto& [record, e] : applied_)
        if (crosses(record.face_a, record.face_b, e)) keys.push_back(record.key);
    // A key can be listed several times, for instance through both end nodes and again through a
    // crossing.
    sort_distinct(keys);
    return keys;
}

SeamOutcome SeamWork::run() {
    // Planes are fixed from the start, so a circle between a plane and a round face moves the
    // round face's surface, not the plane.
    for (Id f = 0; f < p_.faces.size(); ++f)
        if (p_.faces[f] && std::holds_alternative<Plane>(p_.faces[f]->surface)) fixed_.insert(f);
    edge_faces_ = edge_faces(p_.faces);
    node_edges_ = node_edges_of(p_, edge_faces_);
    std::vector<SeamRun> work = collect_runs(p_, edge_faces_, node_edges_);
    for (const SeamRun& run : work)
        for (const EdgeUse& u : run.edges) pending_.insert(u.edge);
    // Copied before the loop starts erasing from pending_, so the crossing tests leave out the
    // same edges for every run.
    run_edges_ = pending_;
    const DeviationMap before = edge_offsets(p_, edge_faces_);

    // Indexed because fit() and try_edit() append to the list while it is being walked; iterators
    // would be invalidated, and appended runs must be reached too.
    for (std::size_t i = 0; i < work.size(); ++i) {
        // Erasing the previous run's edges here, not at the end of the body, covers the iterations
        // that leave by continue. The current run's edges stay pending while it is tried.
        if (i > 0)
            for (const EdgeUse& u : work[i - 1].edges) pending_.erase(u.edge);
        // A copy, since appending to work can reallocate it while fit() or try_edit() still uses
        // the run.
        const SeamRun run = work[i];
        if (excluded_.contains(run.key()) ||
            std::any_of(run.edges.begin(), run.edges.end(), [&](const EdgeUse& u) { return consumed_.contains(u.edge); }))
            continue;
        const std::vector<Id> nodes = run_nodes(p_, run.edges);
        std::vector<Vec3> pts;
        pts.reserve(nodes.size());
        for (const Id v : nodes) pts.push_back(qel::at(p_.vertices, v));
        const bool closed = run.closed || nodes.front() == nodes.back();
        std::optional<FittedRun> fitted = fit(run, pts, closed, work);
        if (!fitted) continue;
        if (fitted->kind == FittedRun::Kind::circle) {
            // One face keeps its surface and the circle is made exact on it; the
            // other face's surface is moved through the settled circle.
            const bool fixed_a = fixed_.contains(run.face_a), fixed_b = fixed_.contains(run.face_b);
            if (!(fixed_a && fixed_b)) {
                const Surface& sa = qel::at(p_.faces, run.face_a)->surface;
                const Surface& sb = qel::at(p_.faces, run.face_b)->surface;
                // If just one face is fixed, that one is kept. If neither is, a torus is
                // preferred: torus beside cylinder keeps the torus on either side, while two tori
                // or no torus keep face a.
                const bool keep_a = fixed_a != fixed_b ? fixed_a
                                                       : std::holds_alternative<Torus>(sa) || !std::holds_alternative<Torus>(sb);
                const Id free = keep_a ? run.face_b : run.face_a;
                if (auto settled = settle_circle(fitted->circle, keep_a ? sa : sb, keep_a ? sb : sa, tol_)) {
                    fitted->circle = settled->circle;
                    fitted->free_surface.emplace(free, std::move(settled->free_surface));
                }
            }
            // Tested on the settled circle, whose centre and radius may differ from the accepted
            // one. If settling failed, the accepted circle is tested and no surface moves.
            if (!circle_run_fits(fitted->circle, pts, closed, tol_)) {
                const double turning = total_turning(fitted->circle, pts);
                if (trace_ && closed && std::abs(std::abs(turning) - 2 * std::numbers::pi) > kClosedRunTurn)
                    trace_out(head(run) + "closed run turns " + fixed_text(turning, 3));
                continue;
            }
        }
        try_edit(run, nodes, *fitted, closed, pts, work);
    }

    // Corners are settled before the exclusions are computed, so that the deviations are measured
    // at the final node positions.
    settle_corners();
    out_.excluded = exclusions(before);
    for (const auto& entry : applied_) out_.applied.push_back(entry.first);
    return std::move(out_);
}

}  // namespace

// Gives one node more than there are edges, so 3 edges give 4 nodes, and a closed run repeats its
// first node at the end. The uses must be chained, each starting where the one before ended; this
// is not checked.
std::vector<Id> run_nodes(const Polyhedron& p, std::span<const EdgeUse> edges) {
    std::vector<Id> nodes;
    if (edges.empty()) return nodes;
    nodes.push_back(use_start(qel::at(p.edges, edges.front().edge), edges.front()));
    for (const EdgeUse& u : edges) nodes.push_back(use_end(qel::at(p.edges, u.edge), u));
    return nodes;
}

SeamOutcome apply_seam_runs(Polyhedron& p, double tol, const RunKeys& excluded, FaceSet fixed, SoundLoops sound) {
    // The worker is a temporary because run() moves its result out and can be called only once per
    // object.
    return SeamWork(p, tol, excluded, std::move(fixed), std::move(sound)).run();
}

}  // namespace qel::facet
