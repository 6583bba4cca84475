// Plane alignment and tooth hand-over on a flat grid split into two faces, with
// a small lone plane face beside it as the second member of the plane group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "chain_solids.hpp"
#include "qel/facet/passes/align_teeth.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"
#include "solid_builders.hpp"

namespace qel::facet::facet_passes_align_teeth_test {
namespace {

using test::grid_pair;
using test::grid_vertex;

constexpr unsigned kCols = 4;
constexpr double kTol = 0.01;
constexpr Id kTooth = 5;  // ((2,0), (3,1), (2,1)), a triangle of the right half

Id v(unsigned i, unsigned j) { return grid_vertex(kCols, i, j); }

// A triangle face at x = 10 on the plane z = 0 with its stored plane `offset` high.
Id add_island(Polyhedron& p, double offset) {
    const Id base = p.vertices.size();
    p.vertices.insert(p.vertices.end(), {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}});
    p.triangles.push_back(qel::facet::triangle_of(base, base + 1, base + 2));
    return add_face_from_nodes(p, step::Plane{{0, 0, offset}, {0, 0, 1}}, {{base, base + 1, base + 2}},
                               {p.triangles.size() - 1});
}

// Face 2 (x < 2) on the plane z = 0 holds the tooth, whose corner (3, 1) lies
// on face 3, rising as z = 0.1 (x - 2); face 4 is the island, stored 0.003 high.
Polyhedron toothed() {
    Polyhedron p = grid_pair(kCols, 2, 2);
    for (Id i = 0; i < p.vertices.size(); ++i) p.vertices[i][2] = 0.1 * std::max(p.vertices[i][0] - 2, 0.0);
    std::vector<Id> left = p.tris[0], right = p.tris[1];
    left.push_back(kTooth);
    right.erase(std::find(right.begin(), right.end(), kTooth));
    remove_face(p, 0);
    remove_face(p, 1);
    p.tris[0].clear();
    p.tris[1].clear();
    add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}},
                        {{v(0, 0), v(1, 0), v(2, 0), v(3, 1), v(2, 1), v(2, 2), v(1, 2), v(0, 2), v(0, 1)}}, left);
    add_face_from_nodes(p, step::Plane{{2, 0, 0}, step::normalized({-0.1, 0, 1})},
                        {{v(2, 0), v(3, 0), v(4, 0), v(4, 1), v(4, 2), v(3, 2), v(2, 2), v(2, 1), v(3, 1)}}, right);
    add_island(p, 0.003);
    return p;
}

TEST(AlignTeethTest, NearPlanesShareOnePlaneAndKeepTheirSides) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    // Face 1 stored reversed, 0.005 below and tilted by 0.01 degree.
    const double t = 0.01 * M_PI / 180;
    p.faces[1]->surface = step::Plane{{0, 0, -0.005}, {std::sin(t), 0, -std::cos(t)}};
    const std::string out = test::traced_stdout([&] { align_teeth(p, kTol); });
    EXPECT_NE(out.find("align plane 1: d 0.0500 -> "), std::string::npos) << out;
    EXPECT_NE(out.find(" mm, turned 0.0100\u00b0, nodes moved up to 0.0000 mm"), std::string::npos) << out;
    EXPECT_EQ(out.find("align plane 0"), std::string::npos) << out;
    const auto& a = std::get<step::Plane>(p.faces[0]->surface);
    const auto& b = std::get<step::Plane>(p.faces[1]->surface);
    EXPECT_EQ(b.origin, a.origin);
    EXPECT_EQ(b.normal, step::scale(a.normal, -1.0));
    EXPECT_NEAR(a.normal[2], 1.0, 1e-12);
    EXPECT_NEAR(step::dot(a.normal, a.origin), 0.0, 1e-12);
}

TEST(AlignTeethTest, GroupsThatCannotAlignStayAsTheyWere) {
    struct Case {
        const char* what;
        step::Plane second;
        bool without_triangles;
    };
    const std::vector<Case> cases{
        {"offsets farther apart than tol", {{0, 0, 0.02}, {0, 0, 1}}, false},
        {"normals 2 degrees apart", {{0, 0, 0}, {std::sin(2 * M_PI / 180), 0, std::cos(2 * M_PI / 180)}}, false},
        // No triangles: no area, so the summed normal is zero.
        {"members without triangles", {{0, 0, 0.005}, {0, 0, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = grid_pair(kCols, 2, 2);
        p.faces[1]->surface = c.second;
        if (c.without_triangles)
            for (auto& list : p.tris) list.clear();
        const Polyhedron before = clone_polyhedron(p);
        align_teeth(p, kTol);
        EXPECT_TRUE(test::same_solid(p, before));
    }
}

TEST(AlignTeethTest, ToothGoesToTheNeighbourThatCarriesIt) {
    Polyhedron p = toothed();
    const std::size_t bad = bad_edges(p.faces).size();
    const std::string out = test::traced_stdout([&] { align_teeth(p, kTol); });
    EXPECT_NE(out.find("align teeth 5: max 0.0000 mm"), std::string::npos) << out;
    EXPECT_FALSE(p.faces[2]);
    EXPECT_FALSE(p.faces[3]);
    ASSERT_EQ(p.faces.size(), 7u);
    EXPECT_EQ(p.tris[5], grid_pair(kCols, 2, 2).tris[0]);
    EXPECT_TRUE(std::find(p.tris[6].begin(), p.tris[6].end(), kTooth) != p.tris[6].end());
    EXPECT_EQ(bad_edges(p.faces).size(), bad);
    const auto nodes = face_nodes(p, 5);
    EXPECT_EQ(std::find(nodes.begin(), nodes.end(), v(3, 1)), nodes.end());
    // The island takes the common plane z = 0 instead of its stored 0.003.
    EXPECT_NEAR(std::get<step::Plane>(p.faces[4]->surface).origin[2], 0.0, 1e-12);
    EXPECT_NE(out.find("align plane 4: d 0.0300 -> 0.0000 mm"), std::string::npos) << out;
}

TEST(AlignTeethTest, MemberWithAnUncarriedNodeIsRestoredWhole) {
    Polyhedron p = toothed();
    // Node (1, 1) inside face 2 rises too: no neighbour carries its triangles.
    p.vertices[v(1, 1)][2] = 0.1;
    const Polyhedron before = clone_polyhedron(p);
    const std::string out = test::traced_stdout([&] { align_teeth(p, kTol); });
    EXPECT_NE(out.find("align teeth 5: max 1.0000 mm"), std::string::npos) << out;
    EXPECT_EQ(p.faces[2], before.faces[2]);
    EXPECT_EQ(p.faces[3], before.faces[3]);
    EXPECT_EQ(p.tris, before.tris);
    EXPECT_EQ(p.faces.size(), before.faces.size());
}

}  // namespace
}  // namespace qel::facet
