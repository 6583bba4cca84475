#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <variant>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/mesh/region_faces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_region_faces_test {

using namespace qel::facet;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

const Plane& plane_of(const Polyhedron& p, Id f) { return std::get<Plane>(p.faces.at(f)->surface); }

std::vector<std::vector<Id>> loops_of(const Polyhedron& p, Id f) {
    std::vector<std::vector<Id>> out;
    for (const auto& loop : p.faces.at(f)->loops) out.push_back(loop_nodes(p.edges, loop));
    return out;
}

}  // namespace

TEST(RegionFaces, OneTriangleGivesAFaceThroughItsCentroid) {
    const Points v{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    const Polyhedron p = faces_from_regions(v, std::vector<Triangle>{{2, 0, 1}}, 0.01);
    ASSERT_EQ(p.faces.size(), 1u);
    EXPECT_EQ(loops_of(p, 0), (std::vector<std::vector<Id>>{{0, 1, 2}}));
    EXPECT_EQ(plane_of(p, 0).origin, (Vec3{1, 1, 0}));
    EXPECT_EQ(plane_of(p, 0).normal, (Vec3{0, 0, 1}));
    EXPECT_FALSE(p.faces[0]->sense);
    EXPECT_EQ(p.tris[0], (std::vector<Id>{0}));
    EXPECT_EQ(p.merged_tris, 0u);
    EXPECT_EQ(p.edges.size(), 3u);
    EXPECT_TRUE(p.triangles.empty());
    EXPECT_TRUE(p.orig->empty());
}

TEST(RegionFaces, TwoTrianglesGiveOneLoopStartingAtTheSmallestVertex) {
    const Points v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Polyhedron p = faces_from_regions(v, std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}, 0.01);
    ASSERT_EQ(p.faces.size(), 1u);
    EXPECT_EQ(loops_of(p, 0), (std::vector<std::vector<Id>>{{0, 1, 2, 3}}));
    auto tris = p.tris[0];
    std::sort(tris.begin(), tris.end());
    EXPECT_EQ(tris, (std::vector<Id>{0, 1}));
    EXPECT_EQ(p.merged_tris, 1u);
    // Each side a straight edge from the smaller to the larger id.
    for (const auto& [key, e] : p.edge_map) {
        EXPECT_EQ(p.edges[e].a, key.lo);
        EXPECT_EQ(p.edges[e].b, key.hi);
    }
}

TEST(RegionFaces, HoleLoopsStartAtTheirSmallestVertexAndThePlaneComesFromTheOuterLoop) {
    const FacetMesh plate = qel::test::plate_with_holes_mesh(1, 4, 4.0, 1.0, 1.0);
    const Polyhedron p = faces_from_regions(plate.vertices, plate.triangles, 0.01);
    std::size_t caps = 0;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto loops = loops_of(p, f);
        for (const auto& loop : loops) EXPECT_EQ(*std::min_element(loop.begin(), loop.end()), loop[0]);
        if (loops.size() != 2) continue;
        ++caps;
        // The outer loop's Newell normal points out of the plate; the hole's
        // would point into it.
        const Plane& plane = plane_of(p, f);
        const double outward = plane.origin[2] > 0.5 ? 1.0 : -1.0;
        EXPECT_NEAR(plane.normal[2], outward, 1e-12);
        EXPECT_NEAR(plane.origin[0], 2, 1e-12);
        EXPECT_NEAR(plane.origin[1], 2, 1e-12);
        EXPECT_EQ(loops[0].size() + loops[1].size(), 8u);
    }
    EXPECT_EQ(caps, 2u);
}

TEST(RegionFaces, NeighbouringFacesShareOneEdgeInOppositeDirections) {
    const FacetMesh cube = qel::test::box_mesh({0, 0, 0}, {2, 2, 2});
    const Polyhedron p = faces_from_regions(cube.vertices, cube.triangles, 0.01);
    EXPECT_EQ(p.faces.size(), 6u);
    EXPECT_EQ(p.edges.size(), 12u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    EXPECT_EQ(p.merged_tris, 6u);
}

TEST(RegionFaces, LoopsAreTheBoundaryWalksOfTheirTriangles) {
    // The build tells open sides from the triangle across them; the loops must
    // be those of boundary_edges, which searches the region's own sides. The
    // cases: two coplanar triangles on one side in the same direction (a fold),
    // a side shared by three coplanar triangles, a small and a large region whose
    // boundary passes one corner twice, holes, and many small regions.
    struct Case {
        const char* name;
        Points vertices;
        std::vector<Triangle> triangles;
    };
    std::vector<Case> cases{
        {"fold", {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.5, 0}, {1.5, 1, 0}}, {{0, 1, 2}, {0, 1, 3}, {1, 4, 2}}},
        {"three on a side",
         {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -0.8, 0}, {0.5, -0.3, 0}},
         {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}},
    };
    // An n x n grid of unit squares without cells (1, 1) and (first, first),
    // which meet at a corner: the boundary passes that corner twice. With
    // first = 2 two holes touch; with first = 0 a hole touches the outline.
    auto pinched = [](const char* name, Id n, Id first = 2) {
        Case c{name, {}, {}};
        for (Id i = 0; i <= n; ++i)
            for (Id j = 0; j <= n; ++j) c.vertices.push_back({static_cast<double>(i), static_cast<double>(j), 0});
        auto v = [&](Id i, Id j) { return i * (n + 1) + j; };
        for (Id i = 0; i < n; ++i)
            for (Id j = 0; j < n; ++j) {
                if ((i == 1 && j == 1) || (i == first && j == first)) continue;
                c.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j), v(i + 1, j + 1)));
                c.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j + 1), v(i, j + 1)));
            }
        return c;
    };
    cases.push_back(pinched("pinched small", 3));
    cases.push_back(pinched("pinched large", 6));
    cases.push_back(pinched("outline touched small", 3, 0));
    cases.push_back(pinched("outline touched large", 6, 0));
    const FacetMesh plate = qel::test::plate_with_holes_mesh(2, 12, 4.0, 1.0, 1.0);
    cases.push_back({"plate with holes", plate.vertices, plate.triangles});
    const FacetMesh cylinder = qel::test::cylinder_mesh(24, 2.0, 3.0, 3);
    cases.push_back({"cylinder", cylinder.vertices, cylinder.triangles});
    for (const Case& c : cases) {
        const Polyhedron p = faces_from_regions(c.vertices, c.triangles, 0.01);
        std::size_t large = 0;
        for (Id f = 0; f < p.faces.size(); ++f) {
            auto expected = boundary_edges(c.triangles, p.tris[f]);
            for (auto& loop : expected) std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
            EXPECT_EQ(loops_of(p, f), expected) << c.name << ", face " << f;
            large += p.tris[f].size() > 16;
            // Where the triangles meet themselves at a corner, each stretch
            // from that corner back to it is a loop of its own: no loop passes
            // a node twice.
            for (auto loop : loops_of(p, f)) {
                std::sort(loop.begin(), loop.end());
                EXPECT_EQ(std::adjacent_find(loop.begin(), loop.end()), loop.end()) << c.name << ", face " << f;
            }
        }
        if (std::string(c.name).ends_with("large") || std::string(c.name) == "plate with holes") {
            EXPECT_GT(large, 0u) << c.name;
        }
    }
}

}  // namespace facet_region_faces_test
