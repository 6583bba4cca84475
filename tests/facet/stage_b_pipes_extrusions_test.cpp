// The pipe and extrusion step of stage B: what it hands on and which records
// leave stage B's lists.
#include <gtest/gtest.h>

#include <variant>

#include "qel/facet/pipeline/stage_b/pipes_extrusions.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_pipes_extrusions_test {

namespace {

using namespace qel::facet;

Shape round_of(std::vector<Id> facets, double taper) {
    Shape s;
    s.facets = std::move(facets);
    s.axis = {0, 0, 1};
    s.r = s.r_mid = 2;
    s.taper = taper;
    return s;
}

TorusCandidate torus_on(std::vector<Id> faces) {
    TorusForm t;
    t.faces = std::move(faces);
    t.axis = {0, 0, 1};
    t.major = 2;
    t.minor = t.minor_use = 0.5;
    return t;
}

TorusCandidate sphere_on(std::vector<Id> faces) {
    SphereForm s;
    s.faces = std::move(faces);
    s.r = s.r_use = 2;
    return s;
}

// On the cam prism the extrusion takes every side face (faces 2 ..): a record
// with even one of them leaves its list, cones included; the caps stay.
TEST(StageBPipesExtrusions, RecordsWithATakenFacetLeave) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(), 1.5);
    std::vector<Shape> rounds{round_of({5, 6, 7}, 0), round_of({}, 0), round_of({40, 41}, 0.1), round_of({0}, 0.1)};
    std::vector<TorusCandidate> tori{torus_on({100}), torus_on({0})};
    std::vector<TorusCandidate> spheres{sphere_on({0, 150}), sphere_on({1})};
    RecognitionResult result;
    result.freeform = 2;
    pipes_and_extrusions(p, {rounds, tori, spheres}, 0.005, result);
    EXPECT_EQ(result.freeform, 3u);
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_TRUE(rounds[0].facets.empty());
    EXPECT_EQ(rounds[1].facets, std::vector<Id>{0});
    ASSERT_EQ(tori.size(), 1u);
    EXPECT_EQ(std::get<TorusForm>(tori[0]).faces, std::vector<Id>{0});
    ASSERT_EQ(spheres.size(), 1u);
    EXPECT_EQ(std::get<SphereForm>(spheres[0]).faces, std::vector<Id>{1});
    std::size_t live = 0;
    for (const auto& f : p.faces) live += f.has_value();
    EXPECT_EQ(live, 3u);
}

// Nothing to fit: the lists and the counter stay as they were.
TEST(StageBPipesExtrusions, EmptyListsChangeNothing) {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    std::vector<Shape> rounds;
    std::vector<TorusCandidate> tori, spheres;
    RecognitionResult result;
    pipes_and_extrusions(p, {rounds, tori, spheres}, 0.005, result);
    EXPECT_EQ(result, RecognitionResult{});
    EXPECT_TRUE(rounds.empty());
}

}  // namespace

}  // namespace facet_stage_b_pipes_extrusions_test
