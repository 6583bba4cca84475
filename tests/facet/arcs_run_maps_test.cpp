/*
 * Tests the bookkeeping around replacing a run: which faces got worse, whether deviations grew,
 * and how the edge and node maps are rewritten. The fault and deviation checks compare a state
 * after an edit with one before it, and loop faults also need the crossing counts recorded
 * earlier. The map tests use hand-written ids with no solid behind them.
 */
#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_run_maps_test {

namespace {

using namespace qel::facet;
using qel::step::EdgeUse;

// The unit cube with its bottom face (0) drawn as a bow tie 0 2 3 1, whose
// diagonals cross once.
Polyhedron cube_with_bow_tie() {
    Polyhedron p = qel::test::cube_polyhedron(1);
    // Sides 2-3 and 1-0 are kept while 0-2 and 3-1 run corner to corner, which yields the single
    // crossing.
    qel::step::Loop loop{edge_between(p, 0, 2), edge_between(p, 2, 3), edge_between(p, 3, 1), edge_between(p, 1, 0)};
    face_mut(p, 0).loops = {loop};
    return p;
}

TEST(ArcsRunMaps, WorseFaces) {
    const Polyhedron p = cube_with_bow_tie();
    ASSERT_EQ(loop_crossings(p, 0), 1u);
    ASSERT_EQ(loop_crossings(p, 1), 0u);
    using K = FaultKind;
    struct Case {
        const char* name;
        // The fields stand in the order before, after, while worse_faces takes after first.
        FaultSet before, after;
        CrossingRecord crossings;
        std::vector<Id> want;
    };
    // A loop fault present on both sides is judged by its count. Face 0 crosses once now, so a
    // record of 0 makes it worse and a record of 1 does not. Other faults count only when the pair
    // of face and kind is new, which is why face 3 is reported when its fault changes kind.
    const std::vector<Case> cases{
        {"a loop fault with its crossing count unchanged", {{1, K::loops}}, {{1, K::loops}}, {{1, 0}}, {}},
        {"a loop fault crossing once more", {{0, K::loops}}, {{0, K::loops}}, {{0, 0}}, {0}},
        {"a loop fault crossing as before", {{0, K::loops}}, {{0, K::loops}}, {{0, 1}}, {}},
        {"a face fault that stays", {{2, K::step_face}}, {{2, K::step_face}}, {}, {}},
        {"new faults, ascending", {{2, K::step_face}}, {{4, K::loops}, {2, K::step_face}, {3, K::step_face}}, {}, {3, 4}},
        {"a new kind on an old face", {{3, K::step_face}}, {{3, K::loops}}, {}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worse_faces(c.after, c.before, c.crossings, p), c.want);
    }
    // A loop fault that was there before must have its count recorded.
    EXPECT_THROW(worse_faces({{0, K::loops}}, {{0, K::loops}}, {}, p), qel::InternalFault);
}

TEST(ArcsRunMaps, NewFaultsAmongAndDeviationGrown) {
    using K = FaultKind;
    const FaultSet before{{3, K::step_face}};
    // Face 1 is new but not among the ids asked for. Face 3 had its step_face fault before, yet
    // its loops fault is new, so it is reported once.
    const FaultSet after{{1, K::step_face}, {2, K::loops}, {3, K::step_face}, {3, K::loops}};
    const std::vector<Id> among{2, 3};
    EXPECT_EQ(new_faults_among(after, before, among), (std::vector<Id>{2, 3}));
    EXPECT_TRUE(new_faults_among(after, after, among).empty());

    const std::vector<Id> ids{7};
    struct Case {
        const char* name;
        DeviationMap after, before;
        double limit;
        bool want;
    };
    const double d = 0.25;
    // Growth must exceed a small slack, which these cases place between 1e-10 and 2e-9, and the
    // new value must also pass the limit: 0.1 to 0.5 is accepted under limit 1, 0.1 to 1.5 is not.
    // Only the listed id 7 is looked at, so the growth at 8 is ignored.
    const std::vector<Case> cases{
        {"absent before, 2e-9 now", {{7, 2e-9}}, {}, 0, true},
        {"grown by 1e-10 only", {{7, d + 1e-10}}, {{7, d}}, 0, false},
        {"grown, but within the limit", {{7, 0.5}}, {{7, 0.1}}, 1, false},
        {"grown beyond the limit", {{7, 1.5}}, {{7, 0.1}}, 1, true},
        {"absent after", {}, {{7, 0.1}}, 0, false},
        {"another id grew", {{8, 5}}, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviation_grown(ids, c.after, c.before, c.limit), c.want);
    }
}

TEST(ArcsRunMaps, ReplaceRunInMaps) {
    // The run 10, 11 from node 1 over node 2 to node 3, between faces 4 and 5;
    // node 2 also carries edge 20 of another face.
    EdgeFaces ef{{10, {{4, true}, {5, false}}}, {11, {{4, true}, {5, false}}}, {20, {{6, true}, {7, false}}},
                 {30, {{8, true}}}};
    NodeEdges ne{{1, {10, 21}}, {2, {10, 20, 11}}, {3, {11}}};
    // Node 9 has no entry in ne; naming it as interior must not create one.
    const std::vector<Id> interior{2, 9};
    const std::vector<EdgeUse> run{{10, true}, {11, true}};
    replace_run_in_maps(ef, ne, interior, 1, 3, run, 30, 4, 5);
    EXPECT_FALSE(ef.contains(10));
    EXPECT_FALSE(ef.contains(11));
    EXPECT_EQ(ef.at(30), (FaceUses{{4, true}, {5, false}}));
    EXPECT_EQ(ef.at(20).size(), 2u);
    EXPECT_EQ(ne.at(2), std::vector<Id>{20});
    // The end nodes keep their lists and gain the new edge.
    EXPECT_EQ(ne.at(1), (std::vector<Id>{10, 21, 30}));
    // Edge 11 stays listed here although ef has dropped it, so code that goes from nodes to edges
    // to faces must allow for edges without an entry.
    EXPECT_EQ(ne.at(3), (std::vector<Id>{11, 30}));
    EXPECT_FALSE(ne.contains(9));
    // An empty run between nodes not yet in the map still records the new edge, creating their
    // lists.
    replace_run_in_maps(ef, ne, {}, 40, 41, {}, 31, 4, 5);
    EXPECT_EQ(ne.at(40), std::vector<Id>{31});
}

TEST(ArcsRunMaps, FacesAcrossAndKindNames) {
    // Face 0 shares edges 0 and 1 with face 1 and edge 2 with face 2.
    const std::vector<qel::step::Loop> loops{{{0, true}, {1, true}}, {{2, false}}};
    const EdgeFaces ef{{0, {{0, true}, {1, false}}}, {1, {{1, false}, {0, true}}}, {2, {{0, false}, {2, true}}}};
    // Each loop edge adds its uses by faces other than the one given, repeats included. Seen from
    // face 1, edges 0 and 1 give 0 each and edge 2 gives 0 and 2.
    EXPECT_EQ(faces_across(loops, ef, 0), (std::vector<Id>{1, 1, 2}));
    EXPECT_EQ(faces_across(loops, ef, 1), (std::vector<Id>{0, 0, 0, 2}));
    // Edge 3 is in the loop but not in ef, and that is a fault, not an edge without neighbours.
    EXPECT_THROW(faces_across({{{3, true}}}, ef, 0), qel::InternalFault);

    using namespace qel::step;
    const std::vector<std::pair<Surface, std::string>> names{
        {Plane{}, "Plane"},         {Cylinder{}, "Cylinder"},       {Cone{}, "Cone"},
        {Torus{}, "Torus"},         {Sphere{}, "Sphere"},           {Helicoid{}, "Helicoid"},
        {HeightField{}, "HeightField"}, {TubeField{}, "TubeField"}, {Pipe{}, "Pipe"},
        {Extrusion{}, "Extrusion"},
    };
    for (const auto& [s, name] : names) EXPECT_EQ(surface_kind_name(s), name);
}

}  // namespace

}  // namespace facet_arcs_run_maps_test
