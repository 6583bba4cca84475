#include <gtest/gtest.h>

#include <algorithm>

#include "qel/facet/mesh/t_junctions.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_t_junctions_test {

using namespace qel::facet;
using qel::step::Plane;

namespace {

// Face 0 runs along the x axis from vertex 0 (origin) to vertex 1 (x = 1) and
// back over vertex 2; face 1 runs back from 1 to 0 over the vertices `between`
// (ids 4, 5, ..., listed from x = 1 towards x = 0) and then over vertex 3 below
// the axis.
Polyhedron junction(const std::vector<qel::step::Vec3>& between) {
    Points v{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}};
    v.insert(v.end(), between.begin(), between.end());
    Polyhedron p(std::move(v));
    add_face_from_nodes(p, Plane{}, {{0, 1, 2}}, {0});
    std::vector<Id> back{1};
    for (Id i = 0; i < between.size(); ++i) back.push_back(4 + i);
    back.push_back(0);
    back.push_back(3);
    add_face_from_nodes(p, Plane{}, {back}, {1});
    return p;
}

std::vector<Id> nodes(const Polyhedron& p, Id f) { return face_nodes(p, f); }

// Whether the straight edge a-b is used twice, in opposite directions.
bool shared(const Polyhedron& p, Id a, Id b) {
    const auto it = p.edge_map.find(pair_key(a, b));
    if (it == p.edge_map.end()) return false;
    const EdgeFaces ef = edge_faces(p.faces);
    const auto& uses = edge_uses(ef, it->second);
    return uses.size() == 2 && uses[0].forward != uses[1].forward;
}

}  // namespace

TEST(TJunctions, AnOpenVertexInsideASingleUseEdgeIsTakenIn) {
    struct Case {
        double x, y;
        bool taken;
    };
    for (const Case c : {Case{0.5, 1e-6, true}, Case{0.5, 2e-5, false}, Case{0.9999999995, 0, false},
                         Case{5e-10, 0, false}, Case{0.999, 0, true}}) {
        Polyhedron p = junction({{c.x, c.y, 0}});
        repair_t_junctions(p);
        const auto expected = c.taken ? std::vector<Id>{0, 4, 1, 2} : std::vector<Id>{0, 1, 2};
        EXPECT_EQ(nodes(p, 0), expected) << c.x << " " << c.y;
        EXPECT_EQ(p.edge_map.contains(pair_key(0, 1)), !c.taken);
        EXPECT_EQ(shared(p, 0, 4) && shared(p, 4, 1), c.taken);
    }
}

TEST(TJunctions, TwoJunctionsOnOneEdgeAreTakenInOneAfterTheOther) {
    // Vertex 4 (x = 0.75) has the smaller id and is taken first; vertex 5 then
    // lies on the new edge 0-4.
    Polyhedron p = junction({{0.75, 0, 0}, {0.25, 0, 0}});
    repair_t_junctions(p);
    EXPECT_EQ(nodes(p, 0), (std::vector<Id>{0, 5, 4, 1, 2}));
    EXPECT_TRUE(shared(p, 0, 5) && shared(p, 5, 4) && shared(p, 4, 1));
}

TEST(TJunctions, AClosedSolidIsLeftAsItIs) {
    Polyhedron p = qel::test::cube_polyhedron(2.0);
    const Polyhedron before = clone_polyhedron(p);
    repair_t_junctions(p);
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
}

TEST(TJunctions, StopsAfterSixtyFourRepairs) {
    std::vector<qel::step::Vec3> between;
    for (int i = 70; i >= 1; --i) between.push_back({i / 71.0, 0, 0});
    Polyhedron p = junction(between);
    repair_t_junctions(p);
    EXPECT_EQ(nodes(p, 0).size(), 3u + 64u);
}

// Edge 0-1 is used by three faces; face 3 runs 0 -> 4 -> 1 along it over the
// midpoint. The first use running against face 3 (face 1's) takes in vertex 4.
TEST(TJunctions, AnEdgeUsedThreeTimesGivesUpTheUseThatFacesTheSplitSide) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 0}, {0.5, -2, 0}, {0.5, 0, 1}});
    add_face_from_nodes(p, Plane{}, {{0, 1, 2}}, {0});
    add_face_from_nodes(p, Plane{}, {{1, 0, 3}}, {1});
    add_face_from_nodes(p, Plane{}, {{1, 0, 5}}, {2});
    add_face_from_nodes(p, Plane{}, {{0, 4, 1, 6}}, {3});
    const Id e = p.edge_map.at(pair_key(0, 1));
    repair_t_junctions(p);
    EXPECT_EQ(nodes(p, 1), (std::vector<Id>{1, 4, 0, 3}));
    EXPECT_EQ(nodes(p, 2), (std::vector<Id>{1, 0, 5}));
    EXPECT_EQ(p.edge_map.at(pair_key(0, 1)), e);
    EXPECT_EQ(edge_uses(edge_faces(p.faces), e).size(), 2u);

    // Without the single-use edge 4-1 the repair stops.
    Polyhedron q(Points{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 0}, {0.5, -2, 0}});
    add_face_from_nodes(q, Plane{}, {{0, 1, 2}}, {0});
    add_face_from_nodes(q, Plane{}, {{1, 0, 3}}, {1});
    add_face_from_nodes(q, Plane{}, {{1, 0, 5}}, {2});
    add_face_from_nodes(q, Plane{}, {{0, 4, 3}}, {3});
    const Polyhedron before = clone_polyhedron(q);
    repair_t_junctions(q);
    EXPECT_TRUE(qel::test::same_solid(q, before));
}

}  // namespace facet_t_junctions_test
