#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_face_validity_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Edge;
using qel::step::Face;
using qel::step::Loop;
using qel::step::Pipe;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

const Plane xy{{0, 0, 0}, {0, 0, 1}};

// A solid of the given points with one face through `nodes` on `surface`,
// covering one mesh triangle over the extra corners (0,0,-1), (a,0,-1), (0,1,-1)
// (area a / 2).
Polyhedron one_face(Points pts, const std::vector<std::vector<Id>>& loops, Surface surface = xy,
                    double area = 1) {
    const Id base = pts.size();
    pts.push_back({0, 0, -1});
    pts.push_back({2 * area, 0, -1});
    pts.push_back({0, 1, -1});
    Polyhedron p(std::move(pts));
    p.triangles.push_back(qel::facet::triangle_of(base, base + 1, base + 2));
    add_face_from_nodes(p, std::move(surface), loops, {0});
    return p;
}

Points square() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}; }

// A point of the unit sphere above (x, y).
Vec3 on_sphere(double x, double y) { return {x, y, std::sqrt(1 - x * x - y * y)}; }

}  // namespace

TEST(FaceLoopValidity, EachTestAnswersWithItsText) {
    struct Case {
        const char* expected;
        Polyhedron solid;
    };
    std::vector<Case> cases;
    cases.push_back({nullptr, one_face(square(), {{0, 1, 2, 3}})});
    cases.push_back({"no loop", one_face(square(), {})});
    cases.push_back({"no loop", one_face(square(), {{}})});
    cases.push_back({"no area", one_face(square(), {{0, 1, 2, 3}}, xy, 0.00009)});
    cases.push_back({nullptr, one_face(square(), {{0, 1, 2, 3}}, xy, 0.0001)});
    // A figure eight through corner 0, and two loops sharing a corner.
    cases.push_back({"a node twice", one_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2, 0, 3, 4}})});
    cases.push_back({"a node twice", one_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}})});
    cases.push_back({"an edge without length", one_face({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}})});
    // The side from corner 1 doubles back at 179.4 degrees.
    cases.push_back({"a spike", one_face({{0, 0, 0}, {2, 0, 0}, {1, 0.01, 0}, {0, 1, 0}}, {{0, 1, 2, 3}})});
    cases.push_back({"loops cross or wind alone", one_face(square(), {{0, 2, 1, 3}})});
    cases.push_back({"loops cross", one_face({on_sphere(-0.3, -0.3), on_sphere(0.3, 0.3), on_sphere(0.3, -0.3),
                                              on_sphere(-0.3, 0.3)},
                                             {{0, 1, 2, 3}}, Sphere{{0, 0, 0}, 1})});
    cases.push_back({nullptr, one_face({on_sphere(-0.3, -0.3), on_sphere(0.3, -0.3), on_sphere(0.3, 0.3),
                                        on_sphere(-0.3, 0.3)},
                                       {{0, 1, 2, 3}}, Sphere{{0, 0, 0}, 1})});
    for (const Case& c : cases) {
        const auto answer = check_face_loops(c.solid, 0);
        if (c.expected)
            EXPECT_EQ(answer, c.expected);
        else
            EXPECT_FALSE(answer) << *answer;
    }
    Polyhedron removed = one_face(square(), {{0, 1, 2, 3}});
    remove_face(removed, 0);
    EXPECT_THROW(check_face_loops(removed, 0), qel::InternalFault);
}

TEST(FaceLoopValidity, RepeatedNodesComeInTheOrderTheLoopsReturnToThem) {
    // The walk meets 1 again in the first loop, 3 in the second, then 6 and 5
    // in the third, where it meets 3 a third time: each node once, in the
    // order of its second visit.
    Points pts;
    for (int i = 0; i < 9; ++i) pts.push_back({std::cos(i), std::sin(i), 0});
    const Polyhedron p = one_face(pts, {{0, 1, 2, 3, 1, 4}, {5, 3, 6}, {6, 7, 5, 8, 3}});
    EXPECT_EQ(repeated_nodes(p.edges, p.faces[0]->loops), (std::vector<Id>{1, 3, 6, 5}));
    EXPECT_TRUE(repeated_nodes(p.edges, {}).empty());
}

TEST(FaceLoopValidity, AnArcSideIsNeverASpike) {
    // The spike of the case above with its returning side an arc.
    Polyhedron p = one_face({{0, 0, 0}, {2, 0, 0}, {1, 0.01, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    p.edges.push_back(Edge{1, 2, Arc{{1.5, 0.005, 0}, {0, 0, 1}, 0.5, {1, 0, 0}, std::numbers::pi}});
    face_mut(p, 0).loops[0][1] = {static_cast<std::uint32_t>(p.edges.size() - 1), true};
    EXPECT_NE(check_face_loops(p, 0), "a spike");
}

TEST(StepFaceValidity, FaceValidAgreesWithTheBoundaryCheck) {
    const Polyhedron good = one_face(square(), {{0, 1, 2, 3}});
    const Polyhedron bow = one_face(square(), {{0, 2, 1, 3}});
    EXPECT_FALSE(face_valid(good, 0, 0.01));
    EXPECT_TRUE(face_valid(bow, 0, 0.01));
    const qel::step::Brep brep{bow.vertices, bow.edges, {*bow.faces[0]}};
    EXPECT_TRUE(qel::step::check_face(brep, brep.faces[0], 0.01));
    Polyhedron removed = one_face(square(), {{0, 2, 1, 3}});
    remove_face(removed, 0);
    EXPECT_FALSE(face_valid(removed, 0, 0.01));
    // A Pipe face of three sides has no neck to find.
    EXPECT_FALSE(face_valid(one_face(square(), {{0, 2, 1}}, Pipe{}), 0, 0.01));
}

TEST(StepFaceValidity, NecksAndSpikes) {
    // U (5, 0.05) runs back along the side from V (0, 0) to K (10, 0).
    const Points needle{{5, 0.05, 0}, {0, 0, 0}, {10, 0, 0}, {5, 5, 0}};
    const Polyhedron p = one_face(needle, {{0, 1, 2, 3}});
    EXPECT_EQ(face_valid_special(p, 0, 0.1, {}, 1.0), (NeckReport{0, 0, 2, 1, false}));
    EXPECT_FALSE(face_valid_special(p, 0, 0.1, {}, 0.4));
    EXPECT_FALSE(face_valid_special(p, 0, 0.1, {1}, 1.0));
    EXPECT_FALSE(face_valid_special(p, 0, 0.0, {}, 1.0));
    Polyhedron curved = one_face(needle, {{0, 1, 2, 3}});
    curved.edges.push_back(Edge{1, 2, Arc{{5, -1, 0}, {0, 0, 1}, 5.1, {-1, 0.2, 0}, 0.4}});
    face_mut(curved, 0).loops[0][1] = {static_cast<std::uint32_t>(curved.edges.size() - 1), true};
    EXPECT_FALSE(face_valid_special(curved, 0, 0.1, {}, 1.0));

    // A slot: walls from (0, 0) and (0, 0.05) to the right, joined by a short
    // bottom; the lower wall is the longer one.
    const Points slot{{10, 0, 0}, {0, 0, 0}, {0, 0.05, 0}, {8, 0.05, 0}, {8, 5, 0}, {10, 5, 0}};
    const auto report = face_valid_special(one_face(slot, {{0, 1, 2, 3, 4, 5}}), 0, 0.1, {}, 1.0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->span, 3u);
    EXPECT_EQ(report->vertex, 1u);
    EXPECT_TRUE(report->first_longer);
}

TEST(StepFaceValidity, LoopsInTheirOwnPlanes) {
    EXPECT_EQ(loop_normals(one_face(square(), {{0, 1, 2, 3}}), 0), (std::vector<Vec3>{{0, 0, 2}}));
    EXPECT_EQ(loop_crosses(one_face(square(), {{0, 1, 2, 3}}), 0), 0u);
    // A bow tie of unequal halves (equal halves have no Newell vector).
    EXPECT_EQ(loop_crosses(one_face({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}), 0), 4u);
    // Corner 4 lies on the side from 1 to 2.
    const Points touching{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 1, 0}, {1, 1, 0}};
    EXPECT_GT(loop_crosses(one_face(touching, {{0, 1, 2, 3, 4, 5}}), 0), 0u);
    EXPECT_FALSE(loop_in_plane({{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1}));
    EXPECT_THROW(loop_in_plane({}, 0, {0, 0, 1}), qel::InternalFault);
    EXPECT_THROW(loop_in_plane(square(), 4, {0, 0, 1}), qel::InternalFault);
}

TEST(StepFaceValidity, CollinearSidesTouchOnlyWhereTheyOverlap) {
    // A straight row of nodes along the bottom: its sides lie on one line but
    // only neighbours meet, so no vertex touches a side that is not adjacent.
    const Points row{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}};
    for (std::uint64_t i = 0; i < row.size(); ++i) EXPECT_FALSE(loop_in_plane(row, i, {0, 0, 1})) << i;
    EXPECT_EQ(loop_crosses(one_face(row, {{0, 1, 2, 3, 4, 5}}), 0), 0u);
    // A loop that runs back along its first side: the side from (3, 0) to
    // (1, 0) overlaps the side from (0, 0) to (4, 0).
    const Points back{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}, {3, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_TRUE(loop_in_plane(back, 5, {0, 0, 1}));
    // A loop without a plane projects to one point: every pair of sides touches.
    EXPECT_TRUE(loop_in_plane(row, 1, {0, 0, 0}));
}

TEST(FaceLoopValidity, ACylinderFaceBoundedByOneCircleWindsAlone) {
    Polyhedron p(Points{{1, 0, 0}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}});
    p.triangles.push_back({1, 2, 3});
    p.edges.push_back(Edge{0, 0, qel::step::Circle{{0, 0, 0}, {0, 0, 1}, 1}});
    add_face(p, Face{qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1}, {{{0, true}}}, std::nullopt}, {0});
    EXPECT_EQ(check_face_loops(p, 0), "loops cross or wind alone");
}

}  // namespace facet_geometry_face_validity_test
