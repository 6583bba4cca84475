// The outline repairs of the pass "unspike" on flat slabs whose top faces are
// cut to show each fault: spikes, arcs doubled by a straight edge, necks, tips
// and slivers. Distances are at tol = 1; the face check flags boundaries closer
// than 0.005 tol.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "slab_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_outline_repairs_test {

namespace {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;

constexpr double tol = 1.0;
constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

bool has_node(const Polyhedron& p, Id f, Id v) {
    const auto nodes = face_nodes(p, f);
    return std::find(nodes.begin(), nodes.end(), v) != nodes.end();
}

// Runs `repair` with QF_JOURNAL_CHECK set (a rollback that does not restore
// the solid is an internal fault) and expects no journal level left open.
template <class Repair>
void checked(Polyhedron& p, Repair repair) {
    setenv("QF_JOURNAL_CHECK", "", 1);
    repair();
    unsetenv("QF_JOURNAL_CHECK");
    EXPECT_EQ(p.journal, nullptr);
}

// Face 0 (x <= 20) sends spikes into face 1 (x >= 20), spike k based at
// y = 4 + 4k. A spike runs out from (20, y) to tips near x = 32 and back to
// (26, y + 0.004), 0.003 beside its first leg (all offsets times `width`):
// m = 2 meets at one tip, m = 3 and 4 turn through a middle of one or two
// short edges.
struct Spiky {
    Polyhedron p;
    std::vector<std::vector<Id>> tips;  // per spike its tip nodes
    std::vector<std::pair<Id, Id>> ends;  // per spike its first and last node
};

Spiky spiky(unsigned count, unsigned m, double width = 1) {
    std::vector<Vec2> v{{0, 0}, {20, 0}, {40, 0}, {40, 40}, {20, 40}, {0, 40}};
    Spiky s;
    std::vector<Id> run;
    for (unsigned k = 0; k < count; ++k) {
        const double y = 4 + 4.0 * k;
        const double w = 0.001 * width;
        std::vector<Vec2> spike{{20, y}, {32, y + 2 * w}};
        if (m == 4) spike.push_back({32 + w / 2, y + 3 * w});
        if (m >= 3) spike.push_back({32, y + 4 * w});
        spike.push_back({26, y + 4 * w});
        const Id first = v.size();
        for (const Vec2& x : spike) run.push_back(v.size()), v.push_back(x);
        s.ends.push_back({first, v.size() - 1});
        s.tips.emplace_back();
        for (Id t = first + 1; t + 1 < v.size(); ++t) s.tips.back().push_back(t);
    }
    std::vector<Id> left{0, 1};
    left.insert(left.end(), run.begin(), run.end());
    left.insert(left.end(), {4, 5});
    std::vector<Id> right{1, 2, 3, 4};
    right.insert(right.end(), run.rbegin(), run.rend());
    s.p = qel::test::slab(v, {left, right});
    return s;
}

TEST(Unspike, CutsEachSpikeAlongItsChordAndGivesItToTheFaceAcross) {
    for (const unsigned m : {2u, 3u, 4u}) {
        Spiky s = spiky(1, m);
        Polyhedron& p = s.p;
        ASSERT_TRUE(face_valid(p, 0, tol)) << m;
        const auto found = face_valid_special(p, 0, tol, {}, 1.0);
        ASSERT_TRUE(found) << m;
        EXPECT_EQ(found->span, m);
        EXPECT_EQ(found->vertex, s.tips[0][0]);
        EdgeFaces incidence = edge_faces(p.faces);
        checked(p, [&] { unspike(p, 0, tol, 0.25, 6, SpikeMode::suspect, incidence); });
        EXPECT_FALSE(face_valid(p, 0, tol)) << m;
        EXPECT_FALSE(face_valid(p, 1, tol)) << m;
        for (const Id t : s.tips[0]) EXPECT_FALSE(has_node(p, 0, t) || has_node(p, 1, t)) << m;
        const auto [a, b] = s.ends[0];
        const auto chord = p.edge_map.at(pair_key(a, b));
        EXPECT_EQ(edge_uses(incidence, chord).size(), 2u);
        EXPECT_TRUE(bad_edges(p.faces).empty());
        const EdgeFaces fresh = edge_faces(p.faces);
        EXPECT_EQ(incidence, fresh);
    }
}

TEST(Unspike, ASeventhSpikeIntoOneNeighbourUndoesTheCall) {
    Spiky s = spiky(7, 2);
    Polyhedron& p = s.p;
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces incidence = edge_faces(p.faces);
    std::string out;
    checked(p, [&] { out = qel::test::traced([&] { unspike(p, 0, tol, 0.25, 6, SpikeMode::suspect, incidence); }); });
    EXPECT_NE(out.find("unspike face 0: {1: 7} spikes per neighbour, a sawtooth — undone"), std::string::npos) << out;
    EXPECT_TRUE(qel::test::same_solid(p, before));
    EXPECT_EQ(incidence, edge_faces(p.faces));

    unspike(p, 0, tol, 0.25, no_limit, SpikeMode::suspect, incidence);
    for (const auto& tips : s.tips) EXPECT_FALSE(has_node(p, 0, tips[0]));
    EXPECT_FALSE(face_valid(p, 0, tol));
}

TEST(Unspike, LeavesASpikeWhoseFarNodeIsOffTheFaceAcross) {
    Spiky s = spiky(1, 2);
    Polyhedron& p = s.p;
    p.vertices[s.ends[0].second][2] += 0.5;  // 0.5 tol above the face across
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces incidence = edge_faces(p.faces);
    const std::string out = qel::test::traced([&] { unspike(p, 0, tol, 0.25, 6, SpikeMode::suspect, incidence); });
    EXPECT_NE(out.find("off face 1"), std::string::npos) << out;
    EXPECT_TRUE(qel::test::same_solid(p, before));
    // From the face edit, which allows 1.0 tol off the face, it is cut.
    unspike(p, 0, tol, 1.0, no_limit, SpikeMode::suspect, incidence);
    EXPECT_FALSE(has_node(p, 0, s.tips[0][0]));
}

TEST(Unspike, ModeSuspectLeavesASoundFaceAlone) {
    Spiky s = spiky(0, 2);
    Polyhedron& p = s.p;
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces incidence = edge_faces(p.faces);
    checked(p, [&] { unspike(p, 0, tol, 0.25, 6, SpikeMode::suspect, incidence); });
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

TEST(Unspike, ModeAnyCutsANearContactOfASoundPlaneFace) {
    // Legs 0.03 apart: the face passes the check, but they are closer than 0.1 tol.
    Spiky s = spiky(1, 3, 10);
    Polyhedron& p = s.p;
    ASSERT_FALSE(face_valid(p, 0, tol));
    ASSERT_TRUE(face_valid_special(p, 0, tol, {}, 0.1));
    EdgeFaces incidence = edge_faces(p.faces);
    const Polyhedron before = clone_polyhedron(p);
    unspike(p, 0, tol, 0.25, 6, SpikeMode::suspect, incidence);
    EXPECT_TRUE(qel::test::same_solid(p, before));
    checked(p, [&] { unspike(p, 0, tol, 0.25, 6, SpikeMode::any, incidence); });
    for (const Id t : s.tips[0]) EXPECT_FALSE(has_node(p, 0, t));
    EXPECT_FALSE(face_valid(p, 0, tol));
    EXPECT_FALSE(face_valid(p, 1, tol));
    EXPECT_EQ(incidence, edge_faces(p.faces));
}

// The map, the bad-edge verdict and every vertex's faces as full scans of the
// face table give them.
void expect_as_full_scans(const Polyhedron& p, const RepairIncidence& incidence, const std::string& where,
                          const TrialView* view = nullptr) {
    const EdgeFaces fresh = edge_faces(p.faces);
    EXPECT_EQ(incidence.map(), fresh) << where;
    EXPECT_EQ(view ? view->no_bad_edges() : incidence.no_bad_edges(), bad_edges(p.faces).empty()) << where;
    for (Id v = 0; v < p.vertices.size(); ++v)
        EXPECT_EQ(incidence.faces_at_nodes(p, {v}), faces_at_nodes(p, fresh, {v})) << where << " node " << v;
    const std::vector<Id> several{0, 1, p.vertices.size() - 1};
    EXPECT_EQ(incidence.faces_at_nodes(p, several), faces_at_nodes(p, fresh, several)) << where;
}

TEST(RepairIncidence, ShowsNestedTrialEditsAndTakesInTheCommittedOnes) {
    Spiky s = spiky(2, 3);
    Polyhedron& p = s.p;
    RepairIncidence incidence(p);
    expect_as_full_scans(p, incidence, "start");
    const EdgeFaces at_start = incidence.map();

    // Outer edit: a new node x splits an edge of face 0, then is welded onto
    // the edge's end a, which moves the far piece's end without touching the
    // faces beside it.
    begin(p);
    const Journal* outer = p.journal.get();
    const qel::step::Edge edge = p.edges[p.faces[0]->loops[0][0].edge];
    const Id a = edge.a, x = p.vertices.size();
    p.vertices.push_back(qel::step::scale(qel::step::add(p.vertices[edge.a], p.vertices[edge.b]), 0.5));
    split_edge(p, p.faces[0]->loops[0][0].edge, x);
    {
        const TrialView view(incidence, p, outer);
        expect_as_full_scans(p, incidence, "split", &view);
    }
    EXPECT_EQ(incidence.map(), at_start);
    ASSERT_TRUE(dissolve_node_near(p, edge_between(p, a, x).edge, a, incidence, outer));
    // Inner edit, made while a view is open: face 1 goes, leaving its edges
    // with one use each.
    begin(p);
    {
        TrialView view(incidence, p, outer);
        remove_face(p, 1);
        view.update();
        expect_as_full_scans(p, incidence, "removed", &view);
        EXPECT_FALSE(view.no_bad_edges());
    }
    EXPECT_EQ(incidence.map(), at_start);
    rollback(p);
    {
        const TrialView view(incidence, p, outer);
        expect_as_full_scans(p, incidence, "welded", &view);
    }
    EXPECT_EQ(incidence.map(), at_start);
    incidence.take_changes(p);
    commit(p);
    expect_as_full_scans(p, incidence, "committed");
}

TEST(CleanLoop, DropsOppositePairsDownToTwoUses) {
    qel::step::Loop loop{{1, true}, {2, true}, {2, false}, {3, true}, {1, false}};
    clean_loop(loop);
    EXPECT_EQ(loop, (qel::step::Loop{{3, true}}));  // the wrapping pair goes too
    qel::step::Loop two{{4, true}, {4, false}, {5, true}, {5, false}};
    clean_loop(two);
    EXPECT_EQ(two.size(), 2u);
}

// Turns the straight edge x-y of the slab's top into an arc about `center`
// (axis z) running the short way from its first to its second vertex.
Id make_arc(Polyhedron& p, Id x, Id y, const Vec3& center) {
    const PairKey key = pair_key(x, y);
    const Id e = p.edge_map.at(key);
    p.edge_map.erase(key);
    qel::step::Edge& edge = p.edges[e];
    const Vec3 a = qel::step::sub(p.vertices[edge.a], center), b = qel::step::sub(p.vertices[edge.b], center);
    const Vec3 axis = qel::step::normalized(qel::step::cross(a, b));
    const Vec3 ref = qel::step::normalized(a);
    edge.curve = qel::step::Arc{center, axis, qel::step::norm(a), ref, angle_about(axis, ref, qel::step::normalized(b))};
    return e;
}

// The circle about (20, 20 - R) of radius R = 400 passes over the top at
// y = 20; its nodes at x = 10, 30 and 40 - far_x lie on it.
constexpr double R = 400;
const Vec3 arc_center{20, 20 - R, 4};
double on_circle(double x) { return 20 - R + std::sqrt(R * R - (x - 20) * (x - 20)); }

// Face 0 (above) runs along the arc from X (10) to s (30) and straight back to
// p (on the circle at far_x), then on to R = (40, on_circle(10)); face 1 (below)
// runs the other way. Nodes: 0..3 corners, 4 L, 5 X, 6 s, 7 p, 8 R.
Polyhedron arc_and_line(double far_x) {
    const double y = on_circle(10);
    std::vector<Vec2> v{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, y}, {10, y}, {30, y}, {far_x, on_circle(far_x)}, {40, y}};
    Polyhedron p = qel::test::slab(v, {{4, 5, 6, 7, 8, 2, 3}, {0, 1, 8, 7, 6, 5, 4}});
    make_arc(p, 5, 6, arc_center);
    return p;
}

TEST(SplitArcsAtNodes, SplitsTheArcAndDropsTheDoubledPairFromBothFaces) {
    Polyhedron p = arc_and_line(28);
    ASSERT_TRUE(face_valid(p, 0, tol));
    const Id line = p.edge_map.at(pair_key(6, 7));
    std::uint64_t kept = 0;
    checked(p, [&] { kept = split_arcs_at_nodes(p, 0, tol); });
    EXPECT_EQ(kept, 1u);
    EXPECT_FALSE(face_valid(p, 0, tol));
    EXPECT_FALSE(face_valid(p, 1, tol));
    EXPECT_FALSE(has_node(p, 0, 6));
    EXPECT_FALSE(has_node(p, 1, 6));
    for (const Id f : {0, 1})
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) EXPECT_NE(use.edge, line);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    EXPECT_EQ(split_arcs_at_nodes(p, 0, tol), 0u);  // sound now: returns at once
}

TEST(SplitArcsAtNodes, LeavesANodeOnTheCircleBeyondTheArc) {
    // The straight edge runs back to a node past the arc's end: the split is
    // refused, rolled back, and the pair is not tried again.
    Polyhedron p = arc_and_line(32);
    const Polyhedron before = clone_polyhedron(p);
    std::uint64_t kept = 1;
    checked(p, [&] { kept = split_arcs_at_nodes(p, 0, tol); });
    EXPECT_EQ(kept, 0u);
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

// Face 0 is the top with a notch, face 1 the notch, whose tip n (node 2) comes
// within 0.004 of face 0's first edge a-b (nodes 0, 1).
Polyhedron notched(double ax, double bx, double nx) {
    std::vector<Vec2> v{{ax, 0}, {bx, 0}, {nx, 0.004}, {0, 0}, {40, 0}, {40, 40}, {24, 40}, {16, 40}, {0, 40}};
    return qel::test::slab(v, {{0, 1, 4, 5, 6, 2, 7, 8, 3}, {7, 2, 6}});
}

TEST(Unneck, RefusesAWeldOrSplitThatPassesItsOwnLoopTwiceThroughANode) {
    // The notch tip is a node of face 0's own loop: splitting the edge there,
    // or welding the tip onto an end of the edge, would make the loop pass
    // one node twice. Each edit is tried and undone.
    struct Case {
        double ax, bx, nx;
        const char* weld;
    };
    for (const Case c : {Case{19.375, 20.625, 20, "Some(0)"},  // a tie goes to the first vertex
                         Case{19.375, 20.625, 20.25, "Some(1)"}, Case{10, 30, 20, "None"}}) {
        SCOPED_TRACE(c.weld);
        Polyhedron p = notched(c.ax, c.bx, c.nx);
        ASSERT_TRUE(face_valid(p, 0, tol));
        const auto necks = neck_candidates(p, 0, tol, {});
        ASSERT_FALSE(necks.empty());
        EXPECT_EQ(necks[0].node, 2u);
        const Id e = necks[0].edge;
        EXPECT_EQ(e, p.faces[0]->loops[0][0].edge);
        const Polyhedron before = clone_polyhedron(p);
        std::uint64_t kept = 1;
        std::string out;
        checked(p, [&] { out = qel::test::traced([&] { kept = unneck(p, 0, tol); }); });
        EXPECT_EQ(kept, 0u) << out;
        const std::string line = "unneck face 0: node 2 to edge " + std::to_string(e) + " (true, weld " + c.weld +
                                 "): done true ok false";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_TRUE(qel::test::same_solid(p, before));
    }
}

TEST(Unneck, UndoesAnEditThatLeavesAsManyFacesSuspect) {
    // A spline edge next to the neck node cannot be split: done false, undone.
    Polyhedron p = notched(10, 30, 20);
    const Id e = p.faces[0]->loops[0][0].edge;
    const Vec3 a = p.vertices[0], b = p.vertices[1];
    p.edges[e].curve = qel::step::Spline{{a, qel::step::add(a, {5, 0, 0}), qel::step::sub(b, {5, 0, 0}), b}};
    p.edge_map.erase(pair_key(0, 1));
    const Polyhedron before = clone_polyhedron(p);
    std::uint64_t kept = 1;
    std::string out;
    checked(p, [&] { out = qel::test::traced([&] { kept = unneck(p, 0, tol); }); });
    EXPECT_EQ(kept, 0u);
    EXPECT_NE(out.find("(false, weld None): done false ok false"), std::string::npos) << out;
    EXPECT_TRUE(qel::test::same_solid(p, before));
    // A sound face returns at once.
    Polyhedron sound = notched(10, 30, 20);
    sound.vertices[2][1] = 0.5;
    EXPECT_EQ(unneck(sound, 0, tol), 0u);
}

TEST(NeckCandidates, KeepNodesThreeTolAwayAlongTheLoop) {
    // Node 6 lies 0.5 above the first edge 0-1 and `along` from node 0 on the
    // loop's closing side 6-0.
    for (const double along : {2.9, 3.1}) {
        const double x6 = std::sqrt(along * along - 0.25);
        Polyhedron p = qel::test::slab({{0, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 5}, {10, 0.5}, {x6, 0.5}},
                                       {{0, 1, 2, 3, 4, 5, 6}});
        const Id bottom = p.faces[0]->loops[0][0].edge;
        const auto necks = neck_candidates(p, 0, tol, {});
        const auto hit = std::find_if(necks.begin(), necks.end(),
                                      [&](const NeckCandidate& c) { return c.node == 6 && c.edge == bottom; });
        ASSERT_EQ(hit != necks.end(), along >= 3) << along;
        if (hit != necks.end()) {
            EXPECT_DOUBLE_EQ(hit->distance, 0.5);
            for (const NeckCandidate& c : neck_candidates(p, 0, tol, {{6, bottom}}))  // a tried pair is left out
                EXPECT_FALSE(c.node == 6 && c.edge == bottom);
        }
        EXPECT_TRUE(std::is_sorted(necks.begin(), necks.end(), [](const NeckCandidate& x, const NeckCandidate& y) {
            return x.distance < y.distance;
        }));
    }
}

TEST(OnEdgeSpan, MeasuresByCurveKind) {
    Polyhedron p(Points{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 0, 0}});
    const auto edge = [&](Id a, Id b, qel::step::Curve c) {
        p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::move(c)});
        return p.edges.size() - 1;
    };
    const Id line = edge(0, 1, qel::step::Line{});
    const Id point = edge(1, 3, qel::step::Line{});  // a = b in place
    // The quarter arc from (4, 0) to (0, 4) about the origin.
    const Id arc = edge(1, 2, qel::step::Arc{{0, 0, 0}, {0, 0, 1}, 4, {1, 0, 0}, std::numbers::pi / 2});
    const Id circle = edge(1, 1, qel::step::Circle{{0, 0, 0}, {0, 0, 1}, 4});
    const Id spline = edge(0, 1, qel::step::Spline{{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}}});
    struct Case {
        Id edge;
        Vec3 q;
        std::optional<double> want;
    };
    const double s = std::sqrt(0.5);
    for (const Case& c : {Case{line, {2, 3, 0}, 3.0}, Case{line, {-3, 4, 0}, 5.0}, Case{point, {4, 3, 0}, 3.0},
                          Case{arc, {5 * s, 5 * s, 0}, 1.0}, Case{arc, {3 * s, 3 * s, 0}, 1.0},
                          // beyond the sweep: the nearer end, not the circle
                          Case{arc, {4, -1, 0}, 1.0},
                          Case{arc, {0, -5, 0}, std::sqrt(41.0)}, Case{circle, {5, 0, 0}, std::nullopt},
                          Case{spline, {2, 1, 0}, 1.0}}) {
        const auto d = on_edge_span(p, c.edge, c.q);
        ASSERT_EQ(d.has_value(), c.want.has_value()) << c.edge;
        if (c.want) {
            EXPECT_NEAR(*d, *c.want, 1e-9) << c.edge << " " << c.q[0] << "," << c.q[1];
        }
    }
    EXPECT_THROW(on_edge_span(p, 99, {0, 0, 0}), qel::InternalFault);
}

// The tip of face 0 reaches into face 1 from (20, 16) to x = 36 and back to
// the neck node n (node 7) 0.004 above its own first leg.
Polyhedron tipped() {
    std::vector<Vec2> v{{0, 0}, {20, 0}, {40, 0}, {40, 40}, {20, 40}, {0, 40}, {20, 16}, {21.2, 16.064},
                        {36, 16.8}, {36, 18.4}, {20, 20}};
    return qel::test::slab(v, {{0, 1, 6, 8, 9, 7, 10, 4, 5}, {1, 2, 3, 4, 10, 7, 9, 8, 6}});
}

TEST(CutTip, GivesTheTipToTheNeighbourAlongItsOutline) {
    Polyhedron p = tipped();
    ASSERT_TRUE(face_valid(p, 0, tol));
    bool cut = false;
    std::string out;
    checked(p, [&] { out = qel::test::traced([&] { cut = cut_tip(p, 0, tol); }); });
    EXPECT_TRUE(cut) << out;
    EXPECT_NE(out.find("tip 4 nodes into 1: forced true ok true"), std::string::npos) << out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        EXPECT_FALSE(face_valid(p, f, tol)) << f;
        EXPECT_FALSE(has_node(p, f, 7)) << f;  // welded onto the cut's other end
    }
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

// The neck node 7 lies within tol of node 6, so the cut runs from node to
// node; the mesh edge between them may still stand in the edge table with no
// face using it, and the cut then runs along it.
TEST(CutTip, CutsAlongAnEdgeNoFaceUses) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        std::vector<Vec2> v{{0, 0}, {20, 0}, {40, 0}, {40, 40}, {20, 40}, {0, 40}, {20, 16}, {20.6, 16.032},
                            {36, 16.8}, {36, 18.4}, {20, 20}};
        Polyhedron p = qel::test::slab(v, {{0, 1, 6, 8, 9, 7, 10, 4, 5}, {1, 2, 3, 4, 10, 7, 9, 8, 6}});
        if (stale) edge_between(p, 6, 7);
        bool cut = false;
        std::string out;
        checked(p, [&] { out = qel::test::traced([&] { cut = cut_tip(p, 0, tol); }); });
        EXPECT_TRUE(cut) << out;
        EXPECT_TRUE(bad_edges(p.faces).empty());
        for (Id f = 0; f < p.faces.size(); ++f) {
            if (p.faces[f]) {
                EXPECT_FALSE(face_valid(p, f, tol)) << f;
            }
        }
    }
}

TEST(CutTip, LeavesAFaceWithHolesAndASoundFace) {
    Polyhedron sound = qel::test::slab({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{0, 1, 2, 3}});
    const Polyhedron before = clone_polyhedron(sound);
    bool cut = true;
    checked(sound, [&] { cut = cut_tip(sound, 0, tol); });
    EXPECT_FALSE(cut);
    EXPECT_TRUE(qel::test::same_solid(sound, before));
}

// Face 0 (x <= 20), the sliver 1 (20 <= x <= 21.5, pinched to 0.004 at y = 20
// between its nodes 6 and 7), face 2 beyond.
Polyhedron slivered() {
    std::vector<Vec2> v{{0, 0}, {20, 0}, {21.5, 0}, {40, 0}, {40, 40}, {21.5, 40}, {20.004, 20}, {20, 20}, {20, 40}, {0, 40}};
    return qel::test::slab(v, {{0, 1, 7, 8, 9}, {1, 2, 6, 5, 8, 7}, {2, 3, 4, 5, 6}});
}

TEST(TakeSlivers, AbsorbsAThinNeighbourIntoANewFace) {
    Polyhedron p = slivered();
    ASSERT_TRUE(face_valid(p, 1, tol));
    const std::vector<Id> tris = sorted_union(p.tris, {0, 1});
    const Id next = p.faces.size();
    bool taken = false;
    std::string out;
    checked(p, [&] { out = qel::test::traced([&] { taken = take_slivers(p, 0, tol); }); });
    EXPECT_TRUE(taken) << out;
    EXPECT_NE(out.find("take_slivers face 0: sliver 1 (6 edges): done true manifold true suspects [] before "),
              std::string::npos)
        << out;
    EXPECT_FALSE(p.faces[0]);
    EXPECT_FALSE(p.faces[1]);
    ASSERT_EQ(p.faces.size(), next + 1);
    EXPECT_EQ(p.tris[next], tris);
    EXPECT_FALSE(face_valid(p, next, tol));
    EXPECT_EQ(face_nodes(p, next), (std::vector<Id>{1, 2, 6, 5, 8, 9, 0}));  // from the sliver's outer side
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(TakeSlivers, LeavesThickNeighboursAndNeighboursWithoutSuspects) {
    Polyhedron p = slivered();
    p.vertices[6][0] = 20.5;  // the sliver no longer pinched: nothing around is suspect
    const Polyhedron before = clone_polyhedron(p);
    bool taken = true;
    checked(p, [&] { taken = take_slivers(p, 0, tol); });
    EXPECT_FALSE(taken);
    EXPECT_TRUE(qel::test::same_solid(p, before));
    EXPECT_FALSE(take_slivers(p, 2, tol));  // face 2 is wide: not a sliver of face 0's kind
}

// Face 0 below the arc X-s (nodes 5, 6), face 1 above it with a notch (face 2)
// whose tip (node 10) stands `gap` + 0.002 above s's place on the circle;
// s is moved up by `gap`, off its arc. With `second_fault`, face 1 also fails
// at a notch on its left (face 3).
// Face 0 (x <= 20) and face 1 (x >= 20) meet along x = 20, where a tooth of
// face 1 pokes into face 0: the border runs from (20, 20) out to a tip at
// (tip_x, 20.2) and back to (20, 20 + base).
Polyhedron toothed(double tip_x, double base) {
    std::vector<Vec2> v{{0, 0}, {20, 0}, {40, 0}, {40, 40}, {20, 40}, {0, 40}, {20, 20}, {tip_x, 20.2}, {20, 20 + base}};
    Polyhedron p = qel::test::slab(v, {{0, 1, 6, 7, 8, 4, 5}, {1, 2, 3, 4, 8, 7, 6}});
    // Face 1 holds the tooth's mesh triangle besides its token triangle.
    p.triangles.push_back(triangle_of(8, 7, 6));
    p.tris[1].push_back(p.triangles.size() - 1);
    return p;
}

// Seen from either face, the same straightening: the tooth goes to face 0.
TEST(TakeTeeth, BothFacesRunAlongTheBaseOfAToothAndItsTriangleMoves) {
    for (const Id face : {Id{0}, Id{1}}) {
        Polyhedron p = toothed(10, 0.5);
        const std::size_t tris = p.tris[0].size() + p.tris[1].size();
        const Id next = p.faces.size();
        RepairIncidence incidence(p);
        std::uint64_t taken = 0;
        checked(p, [&] { taken = take_teeth(p, face, tol, incidence); });
        EXPECT_EQ(taken, 1u) << face;
        EXPECT_FALSE(p.faces[0]);
        EXPECT_FALSE(p.faces[1]);
        ASSERT_EQ(p.faces.size(), next + 2);
        const Id left = face == 0 ? next : next + 1, right = face == 0 ? next + 1 : next;
        EXPECT_EQ(face_nodes(p, left), (std::vector<Id>{0, 1, 6, 8, 4, 5})) << face;
        EXPECT_EQ(face_nodes(p, right), (std::vector<Id>{1, 2, 3, 4, 8, 6})) << face;
        EXPECT_EQ(p.tris[left].size() + p.tris[right].size(), tris) << face;  // none lost or doubled
        // The tooth's own triangle now lies in the left face.
        const auto holds_tooth = [&](Id f) {
            for (const Id t : p.tris[f]) {
                std::vector<Id> corners(p.triangles[t].begin(), p.triangles[t].end());
                std::sort(corners.begin(), corners.end());
                if (corners == std::vector<Id>{6, 7, 8}) return true;
            }
            return false;
        };
        EXPECT_TRUE(holds_tooth(left)) << face;
        EXPECT_FALSE(holds_tooth(right)) << face;
        EXPECT_TRUE(bad_edges(p.faces).empty());
        expect_as_full_scans(p, incidence, "after the tooth");
    }
}

// Face 0 (x <= 20) runs out in a thin spike between face 2 below y = 20 and
// face 1 above it: from (20, 19.8) along two edges to a tip at (30, 20) and
// back to (20, 20.2). Face 0 holds the spike's mesh triangle.
Polyhedron spiked() {
    std::vector<Vec2> v{{0, 0},    {20, 0},   {40, 0},    {40, 40}, {20, 40},
                        {0, 40},   {20, 19.8}, {25, 19.9}, {30, 20}, {20, 20.2}, {40, 20}};
    Polyhedron p = qel::test::slab(v, {{0, 1, 6, 7, 8, 9, 4, 5}, {10, 3, 4, 9, 8}, {1, 2, 10, 8, 7, 6}});
    p.triangles.push_back(triangle_of(6, 8, 9));
    p.tris[0].push_back(p.triangles.size() - 1);
    return p;
}

// The spike goes to the face across its way out (face 2), whose loop then
// comes back from the tip along the spike's far side and its base; face 1
// keeps its loop, and the spike's triangle moves with the spike.
TEST(TakeTeeth, ASpikeBetweenTwoNeighboursGoesToTheFaceAcrossItsWayOut) {
    Polyhedron p = spiked();
    const std::size_t tris = p.tris[0].size() + p.tris[2].size();
    const auto face1 = p.faces[1];
    const Id next = p.faces.size();
    RepairIncidence incidence(p);
    std::uint64_t taken = 0;
    checked(p, [&] { taken = take_teeth(p, 0, tol, incidence); });
    EXPECT_EQ(taken, 1u);
    EXPECT_FALSE(p.faces[0]);
    EXPECT_FALSE(p.faces[2]);
    EXPECT_EQ(p.faces[1], face1);
    ASSERT_EQ(p.faces.size(), next + 2);
    EXPECT_EQ(face_nodes(p, next), (std::vector<Id>{0, 1, 6, 9, 4, 5}));
    EXPECT_EQ(face_nodes(p, next + 1), (std::vector<Id>{1, 2, 10, 8, 9, 6}));
    EXPECT_EQ(p.tris[next].size() + p.tris[next + 1].size(), tris);
    const auto& moved = p.tris[next + 1];
    EXPECT_NE(std::find(moved.begin(), moved.end(), p.triangles.size() - 1), moved.end());
    EXPECT_TRUE(bad_edges(p.faces).empty());
    expect_as_full_scans(p, incidence, "after the spike");
}

// A tooth with a base of tol or more and a blunt one (base a quarter of a
// side or more): nothing changes.
TEST(TakeTeeth, LeavesWideAndBluntTeeth) {
    for (const auto& [tip_x, base, face] : {std::tuple{10.0, 1.2, Id{0}}, std::tuple{18.0, 0.6, Id{0}},
                                            std::tuple{18.0, 0.6, Id{1}}}) {
        Polyhedron p = toothed(tip_x, base);
        const Polyhedron before = clone_polyhedron(p);
        RepairIncidence incidence(p);
        std::uint64_t taken = 1;
        checked(p, [&] { taken = take_teeth(p, face, tol, incidence); });
        EXPECT_EQ(taken, 0u) << tip_x << " " << base << " " << face;
        EXPECT_TRUE(qel::test::same_solid(p, before)) << tip_x << " " << base << " " << face;
    }
}

// As toothed, but the tooth's way back ends on its way out, far from where
// the way out began: from (20, 20) out to a tip at (10, 20.2) and back to
// (15, 20.1 + gap), `gap` above the way out.
Polyhedron thin_cornered(double gap) {
    std::vector<Vec2> v{{0, 0}, {20, 0}, {40, 0}, {40, 40}, {20, 40}, {0, 40}, {20, 20}, {10, 20.2}, {15, 20.1 + gap}};
    Polyhedron p = qel::test::slab(v, {{0, 1, 6, 7, 8, 4, 5}, {1, 2, 3, 4, 8, 7, 6}});
    p.triangles.push_back(triangle_of(8, 7, 6));
    p.tris[1].push_back(p.triangles.size() - 1);
    return p;
}

// A tooth whose base is far longer than tol is no tooth; asked for thin
// corners, both faces run from (20, 20) straight to the way back's end and
// the corner's triangle goes to face 0. A corner whose way back ends farther
// from the way out stays as it is.
TEST(TakeTeeth, ThinCornersGoWhenAskedFor) {
    for (const Id face : {Id{0}, Id{1}}) {
        Polyhedron p = thin_cornered(0.1);
        EXPECT_FALSE(has_tooth(p, face, tol));
        EXPECT_TRUE(has_tooth(p, face, tol, true));
        const Id next = p.faces.size();
        RepairIncidence incidence(p);
        std::uint64_t taken = 0;
        checked(p, [&] { taken = take_teeth(p, face, tol, incidence, true); });
        EXPECT_EQ(taken, 1u) << face;
        ASSERT_EQ(p.faces.size(), next + 2);
        const Id left = face == 0 ? next : next + 1, right = face == 0 ? next + 1 : next;
        EXPECT_EQ(face_nodes(p, left), (std::vector<Id>{0, 1, 6, 8, 4, 5})) << face;
        EXPECT_EQ(face_nodes(p, right), (std::vector<Id>{1, 2, 3, 4, 8, 6})) << face;
        EXPECT_EQ(p.tris[left].size(), 2u) << face;  // its own and the corner's
        EXPECT_TRUE(bad_edges(p.faces).empty());
        expect_as_full_scans(p, incidence, "after the corner");
    }
    Polyhedron p = thin_cornered(0.5);
    const Polyhedron before = clone_polyhedron(p);
    EXPECT_FALSE(has_tooth(p, 1, tol, true));
    RepairIncidence incidence(p);
    checked(p, [&] { EXPECT_EQ(take_teeth(p, 1, tol, incidence, true), 0u); });
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

Polyhedron arc_node(double gap, bool second_fault) {
    const double y = on_circle(10);
    // Radially out from s's place on the circle.
    const Vec3 u = qel::step::normalized(Vec3{10, y - arc_center[1], 0});
    const auto out = [&](double d) { return Vec2{arc_center[0] + (R + d) * u[0], arc_center[1] + (R + d) * u[1]}; };
    std::vector<Vec2> v{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, y}, {10, y}, {30, y}, {40, y},
                        {32, 40}, {28, 40}, out(gap + 0.002), {4, 40}, {2, 40}, {0.002, 30}};
    std::vector<std::vector<Id>> cycles{{0, 1, 7, 6, 5, 4}, {4, 5, 6, 7, 2, 8, 10, 9, 11, 13, 12, 3}, {9, 10, 8},
                                        {12, 13, 11}};
    if (!second_fault) {
        v[13] = {2, 30};
    }
    Polyhedron p = qel::test::slab(v, cycles);
    make_arc(p, 5, 6, arc_center);
    const Vec2 s = out(gap);
    p.vertices[6] = {s[0], s[1], 4};
    return p;
}

TEST(SnapArcNodes, MovesANodeOffItsArcWhenThatClearsAFace) {
    for (const double gap : {0.3, 0.2501, 0.2499}) {
        Polyhedron p = arc_node(gap, false);
        ASSERT_TRUE(face_valid(p, 1, tol)) << gap;
        const Vec3 old = p.vertices[6];
        // The arc's edge, taken before the repairs after the snap rebuild face 0.
        const Id arc_edge = p.faces[0]->loops[0][3].edge;
        snap_arc_nodes(p, tol);
        const auto& arc = get<qel::step::Arc>(p.edges[arc_edge].curve);
        const double off = std::hypot(std::hypot(p.vertices[6][0] - arc.center[0], p.vertices[6][1] - arc.center[1]) - arc.r,
                                      p.vertices[6][2] - arc.center[2]);
        if (gap > 0.25) {
            EXPECT_LT(off, 1e-9) << gap;
            EXPECT_FALSE(face_valid(p, 1, tol)) << gap;
        } else {
            EXPECT_EQ(p.vertices[6], old) << gap;  // closer than 0.25 tol: not examined
        }
    }
}

TEST(SnapArcNodes, PutsTheNodeBackBitForBitWhenAsManyFacesStaySuspect) {
    Polyhedron p = arc_node(0.3, true);
    p.vertices[6][0] += 1e-13;  // a value no computed move would give back
    const Vec3 old = p.vertices[6];
    ASSERT_TRUE(face_valid(p, 1, tol));
    snap_arc_nodes(p, tol);
    EXPECT_EQ(std::memcmp(p.vertices[6].data(), old.data(), sizeof old), 0);
}

TEST(WorstNodeDistance, MeasuresFullCirclesAndLiveFaces) {
    Polyhedron p = arc_node(0.3, false);
    const Id arc = p.faces[0]->loops[0][3].edge;
    ASSERT_TRUE(holds_alternative<qel::step::Arc>(p.edges[arc].curve));
    const std::vector<Id> none, arcs{arc};
    const FaceSet empty, around{0, 1};
    EXPECT_EQ(worst_node_distance({none, p.edges, p.faces, empty}, {1, 2, 3}), 0.0);
    // Beyond the arc's sweep but on its circle: 0 for the edge.
    const Vec3 beyond{20 + R * std::sin(0.3), 20 - R + R * std::cos(0.3), 4};
    EXPECT_NEAR(worst_node_distance({arcs, p.edges, p.faces, empty}, beyond), 0.0, 1e-9);
    EXPECT_NEAR(worst_node_distance({arcs, p.edges, p.faces, around}, {beyond[0], beyond[1], 4.5}), 0.5, 1e-9);
    const std::vector<Id> straight{p.faces[0]->loops[0][0].edge};
    EXPECT_THROW(worst_node_distance({straight, p.edges, p.faces, empty}, beyond), qel::InternalFault);
}

TEST(UnspikeFaces, LeavesASoundModelUnchanged) {
    Polyhedron p = qel::test::slab({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{0, 1, 2, 3}});
    const Polyhedron before = clone_polyhedron(p);
    checked(p, [&] { unspike_faces(p, tol); });
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

TEST(UnspikeFaces, RepairsEveryFaultyFace) {
    Spiky s = spiky(2, 3);
    Polyhedron& p = s.p;
    checked(p, [&] { unspike_faces(p, tol); });
    for (Id f = 0; f < p.faces.size(); ++f) EXPECT_FALSE(face_valid(p, f, tol)) << f;
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

}  // namespace

}  // namespace facet_passes_outline_repairs_test
