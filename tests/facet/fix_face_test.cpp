// Fixing a suspect face on a slab built for the purpose: the top is a quarter
// disc h (its rim an arc), the face F beyond the arc and the face g beyond F.
// F's outline runs along the arc to B and back along a chord to the node P on
// the arc, so F winds a thin lens backwards and fails the face check; the fix
// hands the lens (with the arc piece from P to B) to g.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/tidy/fix_face.hpp"
#include "slab_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_fix_face_test {

namespace {

using namespace qel;

constexpr double kTol = 0.01;
enum Node : facet::Id { O, A, B, P, C, D, E, Y };
constexpr facet::Id kH = 0, kF = 1, kG = 2;

facet::Polyhedron lens_slab() {
    const double s = std::sqrt(3.0);
    facet::Polyhedron p = test::slab({{0, 0}, {2, 0}, {0, 2}, {1, s}, {4, 0}, {4, 4}, {0, 4}, {3, 3}},
                                     {{O, A, B}, {A, C, Y, P, B}, {B, P, Y, D, E}});
    // The side A-B of h and F becomes the arc of radius 2 about O.
    const facet::Id e = p.edge_map.at(facet::pair_key(A, B));
    p.edge_map.erase(facet::pair_key(A, B));
    const bool forward = p.edges[e].a == A;
    p.edges[e].curve = step::Arc{{0, 0, 4}, {0, 0, forward ? 1.0 : -1.0}, 2, forward ? step::Vec3{1, 0, 0} : step::Vec3{0, 1, 0},
                                 std::numbers::pi / 2};
    return p;
}

bool uses_arc(const facet::Polyhedron& p, facet::Id f) {
    for (const auto& use : p.faces[f]->loops[0])
        if (holds_alternative<step::Arc>(p.edges[use.edge].curve)) return true;
    return false;
}

TEST(FixFace, ArcSliverIsCutAndGivenToTheFaceAcross) {
    facet::Polyhedron p = lens_slab();
    ASSERT_TRUE(facet::face_valid(p, kF, kTol));
    ASSERT_FALSE(facet::face_valid(p, kG, kTol));
    ASSERT_FALSE(uses_arc(p, kG));
    EXPECT_EQ(facet::fix_face(p, kF, kTol), std::nullopt);
    EXPECT_FALSE(facet::face_valid(p, kF, kTol));
    EXPECT_FALSE(facet::face_valid(p, kG, kTol));
    EXPECT_TRUE(uses_arc(p, kG));  // g now ends at the arc piece from P to B
    EXPECT_EQ(p.faces[kF]->loops[0].size(), 4u);
    EXPECT_TRUE(facet::bad_edges(p.faces).empty());
    EXPECT_FALSE(p.journal);
}

TEST(FixFace, SoundFaceIsNotSuspect) {
    facet::Polyhedron p = lens_slab();
    const facet::Polyhedron copy = facet::clone_polyhedron(p);
    EXPECT_EQ(facet::fix_face(p, kG, kTol), "the face is not suspect");
    EXPECT_TRUE(test::same_solid(p, copy));
}

// A lone face whose outline crosses itself (a bow tie): no repair helps and
// there is no neighbour to give it to, so the last repair reports that.
TEST(FixFace, NoNeighbourToTakeIt) {
    facet::Polyhedron p({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}});
    p.triangles = {{0, 4, 3}, {1, 4, 2}};
    facet::add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2, 3}}, {0, 1});
    ASSERT_TRUE(facet::face_valid(p, 0, kTol));
    const facet::Polyhedron copy = facet::clone_polyhedron(p);
    EXPECT_EQ(facet::fix_face(p, 0, kTol), "no neighbour takes it without new faults");
    EXPECT_TRUE(test::same_solid(p, copy));
    EXPECT_FALSE(p.journal);
}

}  // namespace

}  // namespace facet_fix_face_test
