#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/checks.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/rewrite/moved_faces.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rewrite_heal_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Edge;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

// A two-sided plate in z = 0 around the polygon `nodes`: face 0 looks up, face 1 down.
Polyhedron plate(Points pts, std::vector<Id> nodes) {
    Polyhedron p(std::move(pts));
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {nodes}, {});
    std::reverse(nodes.begin(), nodes.end());
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {nodes}, {});
    return p;
}

// The pentagon 0 (0, 0), 4 (0.5, 0), 1 (1, 0), 2 (1, 1), 3 (0, 1); edge 1 runs from 1 to 4.
Polyhedron pentagon() {
    return plate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}}, {0, 4, 1, 2, 3});
}

// Replaces the straight edge between a and b in both faces by an arc bulging
// out of the plate.
void make_arc(Polyhedron& p, Id a, Id b, const Vec3& center) {
    const Id line = p.edge_map.at(pair_key(a, b));
    const Edge old = p.edges[line];
    const Vec3 from = qel::step::sub(p.vertices[old.a], center);
    p.edges[line].curve = Arc{center, {0, 0, 1}, qel::step::norm(from), qel::step::normalized(from), std::numbers::pi};
}

std::string traced(const std::function<void()>& run) {
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    run();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    return out;
}

}  // namespace

TEST(MovedFaces, ZeroLengthEdgesOnlyWhenAMoveShrankThem) {
    Polyhedron p = pentagon();
    const Points begin = p.vertices;
    EXPECT_TRUE(moved_faces(p, begin).empty());
    EXPECT_TRUE(collapse_candidates(p, begin, {0, 1}, 1.0).empty());

    p.vertices[4] = {0.98, 0, 0};  // edge 1 shrinks from 0.5 to 0.02 x tol
    EXPECT_EQ(moved_faces(p, begin), (std::vector<Id>{0, 1}));
    const CollapseCandidate shrunk{1, {1, 4, 4}};
    EXPECT_EQ(collapse_candidates(p, begin, {0, 1}, 1.0), (std::vector<CollapseCandidate>{shrunk, shrunk}));
    const Points short_at_begin = p.vertices;
    p.vertices[4] = {0.99, 0, 0};
    EXPECT_TRUE(collapse_candidates(p, short_at_begin, {0, 1}, 1.0).empty());

    // A node created since begin marks its faces but makes no candidate.
    Polyhedron q = pentagon();
    const Points q_begin{q.vertices.begin(), q.vertices.begin() + 4};
    EXPECT_EQ(moved_faces(q, q_begin), (std::vector<Id>{0, 1}));
    EXPECT_TRUE(collapse_candidates(q, q_begin, {0, 1}, 1.0).empty());
}

TEST(MovedFaces, AShortLegThatNowDoublesBackIsAReversal) {
    // m = 0, o = 1, t = 2 moved from (2, 1) to (2, 0.001); x = 3 closes the loop.
    Polyhedron p = plate({{0.5, 0, 0}, {0, 0, 0}, {2, 1, 0}, {1, -5, 0}}, {0, 1, 2, 3});
    const Points begin = p.vertices;
    const Id leg = p.edge_map.at(pair_key(0, 1));
    p.vertices[2] = {2, 0.001, 0};
    std::vector<CollapseCandidate> found;
    const std::string out = traced([&] { found = collapse_candidates(p, begin, {0, 1}, 1.0); });
    EXPECT_EQ(found, (std::vector<CollapseCandidate>{{leg, {0, 1, 2}}, {leg, {2, 1, 0}}}));
    EXPECT_EQ(out, "  reversal: face 0 at node 1 (0, 2) legs 5.00 20.00 mm\n"
                   "  reversal: face 1 at node 1 (2, 0) legs 20.00 5.00 mm\n");
    // Legs leaving o on opposite sides, a reversal older than the move, a
    // short leg outside [0.01, 1) x tol: none of them count.
    p.vertices[2] = {-2, 0.001, 0};
    EXPECT_TRUE(collapse_candidates(p, begin, {0, 1}, 1.0).empty());
    p.vertices[2] = {2, 0.001, 0};
    EXPECT_TRUE(collapse_candidates(p, p.vertices, {0, 1}, 1.0).empty());
    EXPECT_TRUE(collapse_candidates(p, begin, {0, 1}, 0.4).empty());
    EXPECT_TRUE(collapse_candidates(p, begin, {0, 1}, 60.0).empty());
}

TEST(MovedFaces, NodeChangesAgreeWithHasMovedNodeByNode) {
    // 130 old nodes (three blocks of the table scan), then whatever the case adds.
    Points begin;
    for (int i = 0; i < 130; ++i) begin.push_back({static_cast<double>(i), 0, 0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(Points&, Points&)> edit;  // (begin, now)
        bool any_old_moved;
        std::vector<Id> written;  // the old nodes the edit wrote, some more, and one past the table
    };
    const std::vector<Case> cases{
        {"nothing", [](Points&, Points&) {}, false, {}},
        {"a new node only", [](Points&, Points& now) { now.push_back({1, 1, 1}); }, false, {130}},
        {"an old node in the last block moves", [](Points&, Points& now) { now[129][1] = 1; }, true, {5, 129, 129}},
        {"zero turns to minus zero", [](Points&, Points& now) { now[70][1] = -0.0; }, false, {70}},
        {"a node NaN on both sides", [nan](Points& then, Points& now) { then[3][2] = now[3][2] = nan; }, true, {3}},
        {"the table shrank below begin", [](Points&, Points& now) { now.resize(100); }, false, {120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points then = begin;
        Polyhedron p(begin);
        c.edit(then, p.vertices);
        const NodeChanges nodes(p, then);
        EXPECT_EQ(nodes.any_old_moved(), c.any_old_moved);
        for (Id v = 0; v < p.vertices.size(); ++v) {
            EXPECT_EQ(nodes.old_moved(v), has_moved(p, then, v)) << v;
            EXPECT_EQ(nodes.changed(v), is_new_node(then, v) || has_moved(p, then, v)) << v;
        }
        // Found from the nodes the edit wrote, the changes are the same.
        EXPECT_TRUE(NodeChanges(p, then, c.written) == nodes);
        // Left out of the list, a moved node goes unseen: the list must hold it.
        EXPECT_EQ(NodeChanges(p, then, {}) == nodes, !c.any_old_moved);
    }
}

TEST(MovedFaces, TheJournalsFacesAndTheIncidenceFindWhatAFullScanFinds) {
    // Four unit squares side by side, two faces each (2k up, 2k + 1 down).
    Points pts;
    for (int x = 0; x <= 4; ++x) {
        pts.push_back({static_cast<double>(x), 0, 0});
        pts.push_back({static_cast<double>(x), 1, 0});
    }
    Polyhedron p(pts);
    for (Id k = 0; k < 4; ++k) {
        std::vector<Id> nodes{2 * k, 2 * k + 2, 2 * k + 3, 2 * k + 1};
        add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {nodes}, {});
        std::reverse(nodes.begin(), nodes.end());
        add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {nodes}, {});
    }
    const EdgeFaces incidence = edge_faces(p.faces);
    struct Case {
        const char* name;
        std::function<void(Polyhedron&)> edit;
        std::vector<Id> moved;
    };
    const std::vector<Case> cases{
        {"nothing", [](Polyhedron&) {}, {}},
        // Node 4 is shared by squares 1 and 2, whose faces the edit leaves alone.
        {"a node of untouched faces moves", [](Polyhedron& q) { q.vertices[4] = {2, 0, 0.5}; }, {2, 3, 4, 5}},
        {"a face changes, nothing moves", [](Polyhedron& q) { face_mut(q, 6).surface = Plane{{0, 0, 1}, {0, 0, 1}}; }, {}},
        {"a removed face is not listed",
         [](Polyhedron& q) {
             q.vertices[0] = {0, 0, 0.5};
             remove_face(q, 1);
         },
         {0}},
        {"an added face on a new node",
         [](Polyhedron& q) {
             q.vertices.push_back({9, 9, 0});
             add_face_from_nodes(q, Plane{{0, 0, 0}, {0, 0, 1}}, {{8, 9, 10}}, {});
         },
         {8}},
        {"an old edge turned to a new node",
         [](Polyhedron& q) {
             q.vertices.push_back({4, 0.5, 0});
             const Id e = q.edge_map.at(pair_key(8, 9));
             save_edge(q, e);
             q.edges[e].b = 10;
         },
         {6, 7}},
    };
    for (const Case& c : cases) {
        begin(p);
        const Points at_begin = p.vertices;
        c.edit(p);
        EXPECT_EQ(moved_faces(p, at_begin, incidence), c.moved) << c.name;
        EXPECT_EQ(moved_faces(p, at_begin, incidence), moved_faces(p, at_begin)) << c.name;
        rollback(p);
    }
}

TEST(RewriteHealing, CornerOffAPlaneFace) {
    // The unit square in z = 0 with node 4 at (0.5, 0, z); tol 0.1, so a
    // corner more than 0.4 off the plane fails.
    struct Case {
        const char* name;
        double z;             // node 4's height
        bool arc;             // edge 2-3 bulges out of the plane by 0.5 halfway
        bool open;            // the loop is listed without its closing side
        bool off;
    };
    const std::vector<Case> cases{
        {"flat", 0.3, false, false, false},
        {"a node off", 0.5, false, false, true},
        {"an arc off between its ends", 0, true, false, true},
        {"a node off that starts no use of an open loop", 0.5, false, true, true},
        {"an open loop, flat", 0.3, false, true, false},
    };
    for (const Case& c : cases) {
        Polyhedron p({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, c.z}});
        std::vector<std::vector<Id>> loops{{0, 4, 1, 2, 3}};
        const Id f = add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, loops, {});
        if (c.arc) {
            const Id e = p.edge_map.at(pair_key(2, 3));
            p.edges[e].curve = Arc{{0.5, 1, 0}, {0, 1, 0}, 0.5, {1, 0, 0}, std::numbers::pi};
        }
        if (c.open) {
            qel::step::Loop& loop = face_mut(p, f).loops[0];
            loop.erase(loop.begin() + 1);  // 4-1 goes: node 4 only ends 0-4
        }
        EXPECT_EQ(corner_off_face(p, *p.faces[f], 0.1), c.off) << c.name;
    }
}

TEST(RewriteHealing, CornersOfAFaceWithManyHolesAreMeasuredWhereTheEditReachedIt) {
    // A two-sided plate 10 x 10 in z = 0 with four square holes 1 wide (nodes
    // 4 + 4k ..); tol 0.1, so a corner more than 0.4 off the plane fails. The
    // edit rebuilds hole 0 over new nodes in both faces, as a hole's cylinder
    // does to a plate's sides.
    struct Case {
        const char* name;
        void (*before)(Polyhedron&);  // outside the trial edit
        void (*also)(Polyhedron&);    // inside it, after the rebuild
        double rebuilt_z;             // height of a corner of the rebuilt hole
        bool refused;
    };
    const auto none = [](Polyhedron&) {};
    const Case cases[] = {
        {"hole rebuilt in the plane", none, none, 0, false},
        {"a corner of the rebuilt hole off", none, none, 0.5, true},
        {"an old node of another hole moved off", none, [](Polyhedron& p) { p.vertices[10] = {7, 3, 0.5}; }, 0,
         true},
        {"an edge of another hole bent off",
         none,
         [](Polyhedron& p) {
             const Id e = p.edge_map.at(pair_key(8, 11));
             save_edge(p, e);
             p.edges[e].curve = Arc{{6.5, 2, 0}, {0, 1, 0}, 0.5, {-1, 0, 0}, std::numbers::pi};
         },
         0, true},
        // What stood at begin is not the edit's doing, and is not measured again.
        {"another hole off the plane since before", [](Polyhedron& p) { p.vertices[10] = {7, 3, 0.5}; }, none, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points pts{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
        std::vector<std::vector<Id>> up{{0, 1, 2, 3}};
        for (Id k = 0; k < 4; ++k) {
            const double x = 2 + 4.0 * static_cast<double>(k % 2), y = 2 + 4.0 * static_cast<double>(k / 2);
            for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}})
                pts.push_back({x + dx, y + dy, 0});
            up.push_back({4 + 4 * k, 5 + 4 * k, 6 + 4 * k, 7 + 4 * k});
        }
        Polyhedron p(pts);
        std::vector<std::vector<Id>> down = up;
        for (auto& loop : down) std::reverse(loop.begin(), loop.end());
        add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, up, {});
        add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, down, {});
        c.before(p);
        EdgeFaces incidence = edge_faces(p.faces);
        begin(p);
        const Id first = p.vertices.size();
        for (const Vec3& x : {Vec3{2, 2, c.rebuilt_z}, Vec3{2, 3.2, 0}, Vec3{3.2, 3.2, 0}, Vec3{3.2, 2, 0}})
            p.vertices.push_back(x);
        const auto loop = [&](std::vector<Id> nodes) {
            qel::step::Loop out;
            for (std::size_t i = 0; i < nodes.size(); ++i) out.push_back(edge_between(p, nodes[i], nodes[(i + 1) % nodes.size()]));
            return out;
        };
        face_mut(p, 0).loops[1] = loop({first, first + 1, first + 2, first + 3});
        face_mut(p, 1).loops[1] = loop({first + 3, first + 2, first + 1, first});
        c.also(p);
        const RewriteResult r = heal_rewrite(p, incidence, {}, {}, {}, 0.1);
        if (c.refused)
            EXPECT_EQ(r, (RewriteError{std::nullopt, "corner off its face"}));
        else
            EXPECT_FALSE(r) << r->message;
        EXPECT_EQ(incidence, edge_faces(p.faces));
        rollback(p);
    }
}

TEST(RewriteHealing, ShrunkEdgesCollapseOntoTheEndThatMustStay) {
    struct Case {
        const char* name;
        Id moved;
        Vec3 to;
        bool arc_at_1;  // edge 1-2 curved: node 1 is bound
        Id kept;
    };
    for (const Case& c : {Case{"moved b", 4, {0.99, 0, 0}, false, 4}, Case{"moved a", 1, {0.51, 0, 0}, false, 1},
                          Case{"bound a", 4, {0.99, 0, 0}, true, 1}}) {
        SCOPED_TRACE(c.name);
        Polyhedron p = pentagon();
        if (c.arc_at_1) make_arc(p, 1, 2, {1, 0.5, 0});
        EdgeFaces incidence = edge_faces(p.faces);
        begin(p);
        p.vertices[c.moved] = c.to;
        RewriteResult r;
        const std::string out = traced([&] { r = heal_rewrite(p, incidence, {}, {}, {}, 1.0); });
        ASSERT_FALSE(r) << r->message;
        EXPECT_NE(out.find("  heal: edge 1 1-4 keep " + std::to_string(c.kept) + " -> true\n"), std::string::npos) << out;
        const Id gone = c.kept == 4 ? 1 : 4;
        for (const Id f : {0, 1}) {
            const std::vector<Id> nodes = face_nodes(p, f);
            EXPECT_EQ(nodes.size(), 4u);
            EXPECT_EQ(std::count(nodes.begin(), nodes.end(), gone), 0);
        }
        EXPECT_EQ(incidence, edge_faces(p.faces));
        EXPECT_FALSE(finish_rewrite(p, incidence, {}, std::move(r)));
        EXPECT_FALSE(p.journal);
    }
}

TEST(RewriteHealing, AnEdgeBetweenTwoBoundEndsStaysAndIsRefused) {
    Polyhedron p = pentagon();
    make_arc(p, 1, 2, {1, 0.5, 0});
    make_arc(p, 0, 4, {0.25, 0, 0});
    EdgeFaces incidence = edge_faces(p.faces);
    begin(p);
    p.vertices[4] = {0.99, 0, 0};
    RewriteResult r;
    const std::string out = traced([&] { r = heal_rewrite(p, incidence, {}, {}, {}, 1.0); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "result pinched");
    EXPECT_EQ(out.find("heal:"), std::string::npos) << out;
    EXPECT_EQ(face_nodes(p, 0).size(), 5u);
    finish_rewrite(p, incidence, {}, std::move(r));
    EXPECT_EQ(p.vertices[4], (Vec3{0.5, 0, 0}));
}

TEST(RewriteChecks, SidesThatAMoveMadeCrossPinchTheLoop) {
    Polyhedron p = plate({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {0, 1, 2, 3});
    EdgeFaces incidence = edge_faces(p.faces);
    begin(p);
    p.vertices[2] = {-1, 1, 0};  // side 1-2 now runs across side 3-0
    RewriteResult r;
    const std::string out = traced([&] { r = heal_rewrite(p, incidence, {}, {}, {}, 0.1); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (RewriteError{std::nullopt, "result pinched"}));
    EXPECT_NE(out.find("  crossing: face 0 edge 1-2 over 0-3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  rewrite pinched: nodes [[-10.000, 10.000, 0.000]]\n"), std::string::npos) << out;
    finish_rewrite(p, incidence, {}, std::move(r));

    // The same crossing already there at begin is not the edit's doing.
    Polyhedron q = plate({{0, 0, 0}, {2, 0, 0}, {-1, 1, 0}, {0, 2, 0}}, {0, 1, 2, 3});
    EdgeFaces q_incidence = edge_faces(q.faces);
    begin(q);
    q.vertices[2] = {-1, 1.01, 0};
    EXPECT_FALSE(heal_rewrite(q, q_incidence, {}, {}, {}, 0.1));
    commit(q);
}

TEST(RewriteChecks, ManifoldCheckCountsUsesOfTheTouchedEdges) {
    // A new face over the up side of a plate, with the old face kept: every
    // edge has three uses, unless exempt.
    Polyhedron p = plate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3});
    EdgeFaces incidence = edge_faces(p.faces);
    begin(p);
    add_face(p, *p.faces[0], {});
    RewriteResult r;
    const std::string out = traced([&] { r = heal_rewrite(p, incidence, {}, {}, {}, 0.1); });
    EXPECT_EQ(r, (RewriteError{0, "result not manifold"}));
    EXPECT_EQ(out.rfind("  rewrite not manifold: 4 edges, e.g. [([true, false, true], 0.000, 0.000, 0.000, "
                        "10.000, 0.000, 0.000), (", 0), 0u) << out;
    EdgeIdSet all;
    for (Id e = 0; e < p.edges.size(); ++e) all.insert(e);
    EXPECT_FALSE(heal_rewrite(p, incidence, {}, all, {}, 0.1));
    finish_rewrite(p, incidence, {}, std::move(r));
    EXPECT_EQ(p.faces.size(), 2u);
    EXPECT_EQ(incidence, edge_faces(p.faces));

    // Removing a face leaves its edges with one use: not two, refused; an edge
    // with no use left at all is not reported.
    begin(p);
    remove_face(p, 1);
    EXPECT_EQ(heal_rewrite(p, incidence, {}, {}, {{}, {0}}, 0.1), (RewriteError{1, "result not manifold"}));
    remove_face(p, 0);
    EXPECT_FALSE(heal_rewrite(p, incidence, {}, {}, {}, 0.1));
    rollback(p);

    EXPECT_THROW(heal_rewrite(p, incidence, {}, {}, {}, 0.1), qel::InternalFault);
}

}  // namespace facet_rewrite_heal_test
