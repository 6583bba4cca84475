// The edge collapses of the clean-up passes: reversals, fins, upright steps and
// short edges, with the services of the short-edge collapse.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "rollback_check.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_collapse_test {

using namespace qel::facet;
namespace step = qel::step;
using qel::test::traced;

namespace {

const step::Plane ground{{0, 0, 0}, {0, 0, 1}};

Id edge_of(const Polyhedron& p, Id a, Id b) { return p.edge_map.at(pair_key(a, b)); }

void make_arc(Polyhedron& p, Id a, Id b) {
    p.edges[edge_of(p, a, b)].curve = step::Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 0.1};
}

// A plane face 0 1 2 3 4 whose node 2 stands `h` above node 1.
Polyhedron upright_step(double h) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 0, h}, {1, 1, 0}, {0, 1, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3, 4}}, {});
    return p;
}

}  // namespace

TEST(CollapseUpright, UprightEdgeGoesOntoTheFreeOrPinnedEnd) {
    const double tol = 0.1;
    {
        Polyhedron p = upright_step(0.05);
        const Id e = edge_of(p, 1, 2);
        const std::string out = traced([&] { collapse_upright(p, tol); });
        EXPECT_EQ(out, "  upright collapse: edge " + std::to_string(e) + " 1-2 keep 1 -> true\n");
        EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 3, 4}));
    }
    {
        Polyhedron p = upright_step(0.05);
        make_arc(p, 2, 3);  // node 2 ends a curved edge: it stays
        collapse_upright(p, tol);
        EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 2, 3, 4}));
    }
    {
        Polyhedron p = upright_step(0.05);
        make_arc(p, 2, 3);
        make_arc(p, 0, 1);  // both ends pinned: no collapse and no trace
        const std::string out = traced([&] { collapse_upright(p, tol); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(face_nodes(p, 0).size(), 5u);
    }
    struct Short {
        double h, tol;
    };
    for (const Short c : {Short{1.0, 100.0}, Short{0.0005, tol}}) {  // exactly 0.01 x tol long; shorter
        Polyhedron p = upright_step(c.h);
        collapse_upright(p, c.tol);
        EXPECT_EQ(face_nodes(p, 0).size(), 5u) << c.h;
    }
}

TEST(CollapseReversals, NeedleAtAPlaneCornerIsCollapsed) {
    const double tol = 0.1;
    // Node 1 is the tip of a needle: the outline comes back along 1-2, which is
    // 0.03 long and 0.001 off the line of 0-1.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0.97, 0.001, 0}, {0.97, 1, 0}, {0, 1, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3, 4}}, {});
    const Id e = edge_of(p, 1, 2);
    const std::string out = traced([&] { collapse_reversals(p, tol); });
    EXPECT_EQ(out, "  reversal collapse: edge " + std::to_string(e) + " 1-2 keep 2 -> true\n");
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 2, 3, 4}));

    // A right angle at the corner is no reversal; a triangle is never scanned.
    Polyhedron square(Points{{0, 0, 0}, {1, 0, 0}, {1, 0.05, 0}, {0, 0.05, 0}});
    add_face_from_nodes(square, ground, {{0, 1, 2, 3}}, {});
    EXPECT_EQ(traced([&] { collapse_reversals(square, tol); }), "");
    Polyhedron needle(Points{{0, 0, 0}, {1, 0, 0}, {0.97, 0.001, 0}});
    add_face_from_nodes(needle, ground, {{0, 1, 2}}, {});
    EXPECT_EQ(traced([&] { collapse_reversals(needle, tol); }), "");
}

TEST(RemoveFins, ThinDetourOfACommonBorderIsCut) {
    const double tol = 0.01;
    // Faces 0 and 1 share the detour 3-1-2 (out to node 1 and back along the
    // line); after the cut both use one edge 3-2.
    Polyhedron p(Points{{0, 1, 0}, {1, 0, 0}, {0.5, 0.0001, 0}, {0, 0, 0}, {0.5, 1, 0}, {0, -1, 0}, {0.5, -1, 0}});
    add_face_from_nodes(p, ground, {{0, 3, 1, 2, 4}}, {});
    add_face_from_nodes(p, ground, {{2, 1, 3, 5, 6}}, {});
    const Id e1 = edge_of(p, 3, 1), e2 = edge_of(p, 1, 2);
    const std::string out = traced([&] { remove_fins(p, tol); });
    EXPECT_EQ(out, "  fin 3-2: cut, short edge collapsed false\n");
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 3, 2, 4}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{2, 3, 5, 6}));
    const Id cut = edge_of(p, 2, 3);
    EXPECT_EQ(edge_faces(p.faces).at(cut).size(), 2u);
    EXPECT_EQ(p.edges[e1].a + p.edges[e1].b, 4u);  // the old edges stay in the table
    EXPECT_EQ(p.edges[e2].a + p.edges[e2].b, 3u);
}

TEST(CollapseReversals, ShortArmFromOneHundredthOfTolUpToTol) {
    const double tol = 100;
    // Node 1 is a needle tip; the arm back to node 2 lies along the long arm.
    for (const double arm : {1.0, 0.5, 100.0}) {
        SCOPED_TRACE(arm);
        Polyhedron p(Points{{-1000, 0, 0}, {0, 0, 0}, {-arm, 0, 0}, {-500, 50, 0}});
        add_face_from_nodes(p, ground, {{0, 1, 2, 3}}, {});
        collapse_reversals(p, tol);
        EXPECT_EQ(face_nodes(p, 0).size(), arm == 1.0 ? 3u : 4u);
    }
}

TEST(RemoveFins, CollapseOnlyWhenTheFarEndsLieCloserThanATenthOfTol) {
    const double tol = 100;
    for (const double gap : {10.0, 9.0}) {
        SCOPED_TRACE(gap);
        Polyhedron p(Points{{0, 100, 0}, {20, 0, 0}, {gap, 0, 0}, {0, 0, 0}, {10, 100, 0}, {0, -100, 0}, {10, -100, 0}});
        add_face_from_nodes(p, ground, {{0, 3, 1, 2, 4}}, {});
        add_face_from_nodes(p, ground, {{2, 1, 3, 5, 6}}, {});
        const std::string out = traced([&] { remove_fins(p, tol); });
        EXPECT_EQ(out, std::string("  fin 3-2: cut, short edge collapsed ") + (gap == 10.0 ? "false" : "true") + "\n");
        EXPECT_EQ(face_nodes(p, 0).size(), gap == 10.0 ? 4u : 3u);
    }
}

// Every collapse pass inside an outer trial edit: rolling that back restores
// the solid exactly, as the journal check confirms.
TEST(EdgeCollapses, OuterRollbackRestoresTheSolid) {
    struct Case {
        const char* what;
        std::function<Polyhedron()> build;
        std::function<void(Polyhedron&)> run;
    };
    const auto fin = [] {
        Polyhedron p(Points{{0, 1, 0}, {1, 0, 0}, {0.0005, 0.00001, 0}, {0, 0, 0}, {0.5, 1, 0}, {0, -1, 0}, {0.5, -1, 0}});
        add_face_from_nodes(p, ground, {{0, 3, 1, 2, 4}}, {});
        add_face_from_nodes(p, ground, {{2, 1, 3, 5, 6}}, {});
        return p;
    };
    const Case cases[] = {
        {"upright", [] { return upright_step(0.05); }, [](Polyhedron& p) { collapse_upright(p, 0.1); }},
        {"fin", fin, [](Polyhedron& p) { remove_fins(p, 0.01); }},
        {"short", [] {
             Polyhedron p = qel::test::cube_polyhedron(1.0);
             p.vertices.push_back({0.5, 0, 0});
             p.vertices.push_back({0.504, 0, 0});
             split_edge(p, edge_of(p, 0, 1), 8);
             split_edge(p, edge_of(p, 8, 1), 9);
             return p;
         }, [](Polyhedron& p) { collapse_short(p, 0.01); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = c.build();
        qel::test::expect_rollback_restores(p, c.run);
    }
}

TEST(RemoveFins, FinWhoseEndsNearlyMeetIsCollapsed) {
    const double tol = 0.01;
    Polyhedron p(Points{{0, 1, 0}, {1, 0, 0}, {0.0005, 0.00001, 0}, {0, 0, 0}, {0.5, 1, 0}, {0, -1, 0}, {0.5, -1, 0}});
    add_face_from_nodes(p, ground, {{0, 3, 1, 2, 4}}, {});
    add_face_from_nodes(p, ground, {{2, 1, 3, 5, 6}}, {});
    const std::string out = traced([&] { remove_fins(p, tol); });
    EXPECT_EQ(out, "  fin 3-2: cut, short edge collapsed true\n");
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 3, 4}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{3, 5, 6}));
}

// Two fins in a row along one border: the first one's far ends nearly meet
// and are merged into one node, which is the near far end of the second. The
// second is cut between the ends its edges have by then, so both faces keep
// loops that close.
TEST(RemoveFins, FinAfterAMergedFinTakesItsFarEndsAsTheyStand) {
    const double tol = 0.01;
    // 0 = P, 1 = first tip, 2 = C (within 0.0005 of P), 3 = second tip, 4 = Q
    // on the way back from it.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0.0005, 0.00001, 0}, {0.0005, 1, 0}, {0.0005, 0.5, 0},
                        {-1, 1, 0}, {1, -1, 0}});
    add_face_from_nodes(p, ground, {{5, 0, 1, 2, 3, 4}}, {});
    add_face_from_nodes(p, ground, {{4, 3, 2, 1, 0, 6}}, {});
    remove_fins(p, tol);
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{5, 0, 4}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{4, 0, 6}));
    EXPECT_EQ(edge_faces(p.faces).at(edge_of(p, 0, 4)).size(), 2u);
}

TEST(CollapseShortServices, CandidatesPointsAndNormals) {
    const double tol = 0.1;
    Polyhedron p(Points{{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.05, 0}, {0, 0.05, 0}, {0, 0.05, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3}}, {});
    p.edges.push_back(step::Edge{3, 3, step::Line{}});   // ends at one vertex
    p.edges.push_back(step::Edge{3, 4, step::Line{}});   // two vertices at one place: a candidate
    p.edges.push_back(step::Edge{1, 2, step::Arc{}});    // short, but curved
    EdgeFaces map = edge_faces(p.faces);
    for (Id e = 4; e < 7; ++e) map[e] = {};
    std::set<Id> found;
    auto it = map.cbegin();
    while (const auto e = next_short_edge(it, map.cend(), p.edges, p.vertices, tol)) found.insert(*e);
    EXPECT_EQ(found, (std::set<Id>{edge_of(p, 1, 2), edge_of(p, 3, 0), 5}));  // 0-1 is exactly tol long

    PointMap absorbed{{1, {{7, 7, 7}, {8, 8, 8}}}};
    EXPECT_EQ(node_points({0, 1}, absorbed, p.vertices, {{9, 9, 9}}),
              (Points{{0, 0, 0}, {7, 7, 7}, {8, 8, 8}, {9, 9, 9}}));

    EXPECT_EQ(face_normal(p, 0), (step::Vec3{0, 0, 1}));
    Polyhedron flat(Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    add_face_from_nodes(flat, ground, {{0, 1, 2}}, {});
    EXPECT_EQ(face_normal(flat, 0), (step::Vec3{0, 0, 0}));
    remove_face(flat, 0);
    EXPECT_EQ(face_normal(flat, 0), std::nullopt);
}

TEST(CollapseShort, EdgeBetweenTwoBorderNodesKeepsItsFirstEnd) {
    const double tol = 0.01;
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    p.vertices.push_back({0.5, 0, 0});
    p.vertices.push_back({0.5 + 0.4 * tol, 0, 0});
    split_edge(p, edge_of(p, 0, 1), 8);
    split_edge(p, edge_of(p, 8, 1), 9);
    const Id e = edge_of(p, 8, 9);
    const std::string a = std::to_string(p.edges[e].a), b = std::to_string(p.edges[e].b);
    const std::string out = traced([&] { collapse_short(p, tol); });
    EXPECT_NE(out.find("collapse_short e" + std::to_string(e) + " n" + a + "-n" + b + " 40.0 \u00b5m at [5."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("keep n" + a + ": true\n"), std::string::npos) << out;
    EXPECT_FALSE(p.edge_map.contains(pair_key(8, 9)));
    EXPECT_TRUE(bad_edges(p.faces).empty());
    EXPECT_EQ(face_nodes(p, 0).size(), 5u);  // bottom 0 3 2 1 8
}

TEST(CollapseShort, ThickEdgeBetweenBranchNodesStays) {
    // Edge 1-2 of a square face is shorter than tol, but both of its ends are
    // corners of three edges: without an upright plane face it stays.
    const double tol = 0.1;
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 0.05, 0}, {0, 0.05, 0}, {1, -1, 0}, {2, 0, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3}}, {});
    add_face_from_nodes(p, ground, {{1, 4, 5, 2}}, {});
    const std::string out = traced([&] { collapse_short(p, tol); });
    EXPECT_EQ(out.find("n1-n2"), std::string::npos) << out;
    EXPECT_TRUE(p.edge_map.contains(pair_key(1, 2)));
}

TEST(CollapseShort, CollapseThatTurnsAFaceOverIsRolledBack) {
    setenv("QF_JOURNAL_CHECK", "", 1);
    const double tol = 0.01;
    // The edge 2-3 is shorter than 0.0001; moving node 3 onto node 2 turns the
    // thin face over.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0.50003, -0.00001, 0}, {0.5, 0.00003, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 3, 2}}, {});
    const Polyhedron before = clone_polyhedron(p);
    const std::string out = traced([&] { collapse_short(p, tol); });
    unsetenv("QF_JOURNAL_CHECK");
    EXPECT_NE(out.find(" keep n2: false\n"), std::string::npos) << out;
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
}

}  // namespace facet_passes_collapse_test
