// Border-run replacement, the tooth test and the two small triangle/face
// questions, on a flat grid split into two faces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/passes/border_runs.hpp"
#include "qel/facet/passes/retooth.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"

namespace qel::facet::facet_passes_retooth_border_test {
namespace {

using test::grid_pair;
using test::grid_vertex;

// Grid 4 x 2, faces 0 (x < 2) and 1 (x > 2); cell (2, 0) holds triangles 4
// ((2,0),(3,0),(3,1)) and 5 ((2,0),(3,1),(2,1)).
constexpr unsigned kCols = 4;
constexpr Id kToothTri = 5;

SidePredicate only(std::vector<Id> tris) {
    return [tris](const Polyhedron&, Id t, std::uint8_t) {
        return std::find(tris.begin(), tris.end(), t) != tris.end();
    };
}

struct Snapshot {
    FaceTable faces;
    TriLists tris;
    std::size_t edges;
};
Snapshot snap(const Polyhedron& p) { return {p.faces, p.tris, p.edges.size()}; }
void expect_same(const Polyhedron& p, const Snapshot& s) {
    EXPECT_EQ(p.faces, s.faces);
    EXPECT_EQ(p.tris, s.tris);
    EXPECT_EQ(p.edges.size(), s.edges);
    EXPECT_EQ(p.journal, nullptr);
}

TEST(BorderRunTest, MovedTriangleGrowsRunAndReversesNeighbour) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const auto r = replace_border_run(p, 0, 1, false, only({kToothTri}));
    ASSERT_EQ(std::get<std::uint64_t>(r), 1u);
    EXPECT_EQ(p.journal, nullptr);
    // Face 0 now runs (2,0) -> (3,1) -> (2,1) -> (2,2) along its border.
    const auto nodes0 = face_nodes(p, 0);
    const std::vector<Id> border{grid_vertex(kCols, 2, 0), grid_vertex(kCols, 3, 1), grid_vertex(kCols, 2, 1),
                                 grid_vertex(kCols, 2, 2)};
    auto at = std::find(nodes0.begin(), nodes0.end(), border[0]);
    ASSERT_NE(at, nodes0.end());
    for (std::size_t i = 0; i < border.size(); ++i)
        EXPECT_EQ(nodes0[(at - nodes0.begin() + i) % nodes0.size()], border[i]);
    const auto nodes1 = face_nodes(p, 1);
    at = std::find(nodes1.begin(), nodes1.end(), border[3]);
    ASSERT_NE(at, nodes1.end());
    for (std::size_t i = 0; i < border.size(); ++i)
        EXPECT_EQ(nodes1[(at - nodes1.begin() + i) % nodes1.size()], border[3 - i]);
    EXPECT_TRUE(std::is_sorted(p.tris[0].begin(), p.tris[0].end()));
    EXPECT_TRUE(std::find(p.tris[0].begin(), p.tris[0].end(), kToothTri) != p.tris[0].end());
}

TEST(BorderRunTest, NothingPickedOpensNoLevel) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const Snapshot before = snap(p);
    bool opened = false;
    const auto r = replace_border_run(p, 0, 1, false, [&](const Polyhedron& m, Id, std::uint8_t) {
        opened = opened || m.journal != nullptr;
        return false;
    });
    EXPECT_EQ(std::get<std::uint64_t>(r), 0u);
    EXPECT_FALSE(opened);
    expect_same(p, before);
}

// Each refusal leaves the solid exactly as it was (checked against a full copy
// by the journal as well).
TEST(BorderRunTest, RefusalsLeaveTheModel) {
    test::JournalCheck check;
    struct Case {
        const char* text;
        std::function<void(Polyhedron&)> prepare;
        std::vector<Id> moved;
    };
    const std::vector<Case> cases{
        {"gone", [](Polyhedron& p) { remove_face(p, 1); }, {kToothTri}},
        // Triangle 4 touches the border at (2,0) only: that node no longer ends the run.
        {"border not one run", [](Polyhedron&) {}, {4}},
        {"an arc would go",
         [](Polyhedron& p) {
             p.edges[p.edge_map.at(pair_key(grid_vertex(kCols, 2, 0), grid_vertex(kCols, 2, 1)))].curve = step::Arc{};
         },
         {kToothTri}},
        // Triangle 0 of the left face is listed under the right one: an island
        // of the new border that no run uses.
        {"border in pieces after",
         [](Polyhedron& p) {
             p.tris[0].erase(p.tris[0].begin());
             p.tris[1].push_back(0);
         },
         {kToothTri}},
        // The tooth's far corner (3,1) pulled back past face 0's left side:
        // taking the tooth would run face 0's border across that side.
        {"a loop would cross itself", [](Polyhedron& p) { p.vertices[grid_vertex(kCols, 3, 1)] = {-0.5, 1.3, 0}; },
         {kToothTri}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Polyhedron p = grid_pair(kCols, 2, 2);
        c.prepare(p);
        const Snapshot before = snap(p);
        const auto r = replace_border_run(p, 0, 1, false, only(c.moved));
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        expect_same(p, before);
    }
}

// A 2 x 2 grid split after the first column: face 0 is one column wide, so
// every node of its loop off the shared border lies on the mesh rim. Cell
// (0, 0) holds triangles 0 and 1, cell (0, 1) triangles 4 ((0,1),(1,1),(1,2))
// and 5.
TEST(BorderRunTest, RefusalsOfTheWalkAndTheSplice) {
    test::JournalCheck check;
    constexpr unsigned cols = 2;
    auto v = [](unsigned i, unsigned j) { return grid_vertex(cols, i, j); };
    struct Case {
        const char* text;
        std::function<void(Polyhedron&)> prepare;
        std::vector<Id> moved;
    };
    const std::vector<Case> cases{
        // Face 1's loop leaves the border at (1,1) for a there-and-back edge:
        // face 0 sees one run, face 1 two.
        {"runs differ",
         [&](Polyhedron& p) {
             const step::EdgeUse fin = edge_between(p, v(1, 1), v(2, 1));
             auto& loop = p.faces[1]->loops[0];
             const auto at = std::find_if(loop.begin(), loop.end(), [&](const step::EdgeUse& u) {
                 return step::use_start(p.edges[u.edge], u) == v(1, 1);
             });
             loop.insert(at, {fin, step::EdgeUse{fin.edge, !fin.forward}});
         },
         {4}},
        // With triangles 1 and 4 across, the walk from (1,0) turns off to the
        // rim at (0,0); (0,1)-(1,2) is a second piece of the new border.
        {"border breaks off", [](Polyhedron&) {}, {1, 4}},
        // With triangle 4 across, the new border (1,0) (1,1) (0,1) (1,2) passes
        // the rim node (0,1), which face 0's loop already visits.
        {"a loop would touch itself", [](Polyhedron&) {}, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Polyhedron p = grid_pair(cols, 2, 1);
        c.prepare(p);
        const Snapshot before = snap(p);
        const auto r = replace_border_run(p, 0, 1, false, only(c.moved));
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        expect_same(p, before);
    }
}

// A 3 x 3 grid: face 0 is the ring around the middle cell, face 1 the middle
// cell (triangles 8 and 9) filling its hole, so their border is a whole loop.
Polyhedron ring() {
    Points pts;
    for (unsigned j = 0; j <= 3; ++j)
        for (unsigned i = 0; i <= 3; ++i) pts.push_back({double(i), double(j), 0.0});
    Polyhedron p(pts);
    auto v = [](unsigned i, unsigned j) { return grid_vertex(3, i, j); };
    std::vector<Id> outer_tris;
    for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 3; ++i) {
            if (i != 1 || j != 1) outer_tris.insert(outer_tris.end(), {p.triangles.size(), p.triangles.size() + 1});
            p.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j), v(i + 1, j + 1)));
            p.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j + 1), v(i, j + 1)));
        }
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    add_face_from_nodes(p, plane,
                        {{v(0, 0), v(1, 0), v(2, 0), v(3, 0), v(3, 1), v(3, 2), v(3, 3), v(2, 3), v(1, 3), v(0, 3),
                          v(0, 2), v(0, 1)},
                         {v(1, 1), v(1, 2), v(2, 2), v(2, 1)}},
                        outer_tris);
    add_face_from_nodes(p, plane, {{v(1, 1), v(2, 1), v(2, 2), v(1, 2)}}, {8, 9});
    return p;
}

TEST(BorderRunTest, WholeLoopBorderRefusals) {
    test::JournalCheck check;
    struct Case {
        const char* text;
        bool any_sampled;
        std::vector<Id> moved;
    };
    for (const Case& c : {Case{"border on several loops", false, {8}}, Case{"no edge stays", true, {8, 9}}}) {
        SCOPED_TRACE(c.text);
        Polyhedron p = ring();
        const Snapshot before = snap(p);
        const auto r = replace_border_run(p, 0, 1, c.any_sampled, only(c.moved));
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        expect_same(p, before);
    }
}

TEST(BorderRunTest, RunsAndSplice) {
    const step::Loop loop{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}};
    EXPECT_EQ(border_runs({4, 0, 2}, {loop}), (std::vector<BorderRun>{{0, 2, 1}, {0, 4, 2}}));
    EXPECT_EQ(border_runs({0, 1, 2, 3, 4}, {loop}), (std::vector<BorderRun>{{0, 0, 5}}));
    const auto out = splice_runs({loop}, {{0, 4, 2, {{7, false}}}});
    EXPECT_EQ(out[0], (step::Loop{{7, false}, {1, true}, {2, true}, {3, true}}));
}

TEST(ToothTest, AnalyticPairThresholds) {
    struct Row {
        double own, target;
        bool moves;
    };
    for (const Row& r : {Row{0.0012, 0.0005, false}, Row{0.0016, 0.0005, true}, Row{0.01, 0.0011, false}}) {
        Polyhedron p({{0, 0, r.own}, {1, 0, r.own}, {0, 1, r.own}});
        p.triangles.push_back({0, 1, 2});
        const ToothContext c{step::Plane{{0, 0, 0}, {0, 0, 1}}, step::Plane{{0, 0, r.own - r.target}, {0, 0, 1}},
                             false, false, 0.0, 0.01};
        EXPECT_EQ(tooth_test(c, p, 0, 1), r.moves) << r.own << " " << r.target;
    }
}

TEST(ToothTest, SampledNeighbourTakesOnlyFromThePlane) {
    // Plane face whose nodes sit 0.0005 off z = 0, next to a flat height field.
    Polyhedron p({{0, 0, 0.0005}, {1, 0, -0.0005}, {0, 1, 0.0005}, {1, 1, -0.0005}});
    p.triangles = {{0, 1, 3}, {0, 3, 2}};
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    add_face(p, step::Face{plane, {}, {}}, {0, 1});
    const double allowance = noise_level(p, 0, plane);
    EXPECT_DOUBLE_EQ(allowance, 0.002);
    const double tol = 0.01;
    const step::Surface field = test::flat_field(-1, -1, 4, 0.003);
    auto moves = [&](double z, std::uint8_t side) {
        Polyhedron t({{0, 0, z}, {1, 0, z}, {0, 1, z}});
        t.triangles.push_back({0, 1, 2});
        const ToothContext c{plane, field, false, true, allowance, tol};
        return tooth_test(c, t, 0, side);
    };
    EXPECT_FALSE(moves(0.0015, 1));
    EXPECT_TRUE(moves(0.003, 1));
    EXPECT_FALSE(moves(0.0, 0));  // a height-field triangle on the plane stays
}

TEST(RetoothTest, TraceShowsRefusalAndPairOnce) {
    // The right face lies on z = 0.002 except node (3, 1): its border triangle
    // 5 lies on the left face's plane and 0.002 off its own, so it moves; the
    // pair is worked once, whatever the number of shared edges.
    Polyhedron p = grid_pair(kCols, 2, 2);
    p.faces[1]->surface = step::Plane{{0, 0, 0.002}, {0, 0, 1}};
    for (Id v : {grid_vertex(kCols, 3, 0), grid_vertex(kCols, 4, 0), grid_vertex(kCols, 4, 1),
                 grid_vertex(kCols, 3, 2), grid_vertex(kCols, 4, 2)})
        p.vertices[v][2] = 0.002;
    const std::string out = test::traced_stdout([&] { retooth(p, 0.01); });
    EXPECT_EQ(out.rfind("retooth 0|1: Ok(1) Some(", 0), 0u) << out;
    EXPECT_EQ(out.find("\nretooth "), std::string::npos) << out;
    EXPECT_TRUE(std::find(p.tris[0].begin(), p.tris[0].end(), kToothTri) != p.tris[0].end());
    // Nothing left to move: silent.
    EXPECT_EQ(test::traced_stdout([&] { retooth(p, 0.01); }), "");
}

TEST(RetoothTest, HelicoidNeighbourIsNeverPaired) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    p.faces[1]->surface = step::Helicoid{};
    const Snapshot before = snap(p);
    EXPECT_EQ(test::traced_stdout([&] { retooth(p, 0.01); }), "");
    expect_same(p, before);
}

TEST(FilletServicesTest, TriangleDistanceAndEdgeNeighbours) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const step::Surface raised = step::Plane{{0, 0, -0.25}, {0, 0, 1}};
    EXPECT_DOUBLE_EQ(triangle_distance(p, raised, 0), 0.25);
    // Triangle 0 at x in [0, 1]: its corner (0, 0) lies outside a field over
    // x in [0.5, 4.5], where there is no distance.
    EXPECT_EQ(triangle_distance(p, test::flat_field(0.5, 0, 4, 0), 0), std::numeric_limits<double>::infinity());
    const auto n = edge_neighbours(p, 0, edge_faces(p.faces));
    EXPECT_EQ(n, (std::vector<Id>{1, 1}));
}

}  // namespace
}  // namespace qel::facet
