#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "triangulated_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_face_sets_test {

using namespace qel::facet;
using qel::test::all_faces;
using qel::step::HeightField;
using qel::step::Pipe;
using qel::step::Plane;
using qel::test::triangulated_cube;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A flat 4 x 4 grid of vertices, id = 4 y + x; faces are added by their corner
// cycles, each on the plane z = 0.
Polyhedron grid() {
    Points v;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) v.push_back({double(x), double(y), 0});
    return Polyhedron(std::move(v));
}

// The unit cell with lower-left corner (x, y) as a square face.
Id cell(Polyhedron& p, Id x, Id y) {
    const Id a = 4 * y + x;
    return add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{a, a + 1, a + 5, a + 4}}, {});
}

Id triangle_face(Polyhedron& p, Id a, Id b, Id c) {
    return add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{a, b, c}}, {});
}

}  // namespace

// The triangulated cube: faces 2i and 2i + 1 are side i (bottom, top, front,
// back, left, right); faces 0 and 1 lie on z = 0.
TEST(FaceSets, NeighboursAcrossTheEdgesOfASet) {
    Polyhedron p = triangulated_cube();
    const EdgeFaces ef = edge_faces(p.faces);
    EXPECT_TRUE(set_neighbours(p, ef, {}).empty());
    EXPECT_TRUE(set_neighbours(p, ef, all_faces(p)).empty());
    const FaceSet bottom = set_neighbours(p, ef, {0, 1});
    EXPECT_EQ(bottom.size(), 4u);
    EXPECT_FALSE(bottom.contains(0) || bottom.contains(1) || bottom.contains(2) || bottom.contains(3));

    // A removed face of the set contributes nothing.
    const FaceSet before = set_neighbours(p, ef, {0});
    remove_face(p, 5);
    EXPECT_EQ(set_neighbours(p, ef, {0, 5}), before);

    // An edge the incidence map does not know is a broken invariant.
    EdgeFaces missing = ef;
    missing.erase(p.faces[0]->loops[0][0].edge);
    try {
        set_neighbours(p, missing, {0});
        FAIL() << "no fault";
    } catch (const qel::InternalFault& e) {
        EXPECT_EQ(std::string(e.what()), "no entry found for key");
    }
}

TEST(FaceSets, NodesAreTheCornersOfTheMeshTriangles) {
    Polyhedron p = triangulated_cube();
    EXPECT_EQ(set_nodes(p, {0, 1}), (std::vector<Id>{0, 1, 2, 3}));
    EXPECT_EQ(set_nodes(p, {0, 1, 2, 3}), (std::vector<Id>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Loop nodes that no triangle of the face has are not nodes.
    p.tris[1].clear();
    EXPECT_EQ(set_nodes(p, {1}), (std::vector<Id>{}));
    EXPECT_TRUE(set_nodes(p, {}).empty());
}

TEST(FaceSets, WorstNodeDistanceOfAFace) {
    Polyhedron p = triangulated_cube(2.0);
    const Plane floor{{0, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(face_worst(p, floor, 0), 0.0);
    EXPECT_EQ(face_worst(p, floor, 2), 2.0);  // the top lies 2 above
    EXPECT_EQ(face_worst(p, Plane{{0, 0, 0.5}, {0, 0, 1}}, 0), 0.5);

    // A height field over x in [-1, 1] and y in [-1, 3]: the corner at x = 2
    // has no distance, and so the face is infinitely far.
    HeightField patch;
    patch.origin = {0, 0, 0};
    patch.x = {1, 0, 0};
    patch.y = {0, 1, 0};
    patch.u = {-1, 2};
    patch.v = {-1, 4};
    patch.nu = patch.nv = 4;
    patch.h.assign(16, 0.0);
    bool some_node_outside = false;
    for (const Id v : set_nodes(p, {0})) some_node_outside |= p.vertices[v][0] > 1;
    ASSERT_TRUE(some_node_outside);
    EXPECT_EQ(face_worst(p, patch, 0), inf);

    p.tris[0].clear();
    EXPECT_EQ(face_worst(p, floor, 0), inf);  // no triangles, no nodes
}

TEST(FaceSets, GrowWithinASurface) {
    Polyhedron p = triangulated_cube();
    const EdgeFaces ef = edge_faces(p.faces);
    FaceSet set{0};
    grow_within(1e-9, p, ef, Plane{{0, 0, 0}, {0, 0, 1}}, set);
    EXPECT_EQ(set, (FaceSet{0, 1}));

    // Every neighbour lies 0.5 away: nothing is taken.
    set = {0};
    grow_within(0.4, p, ef, Plane{{0, 0, 0.5}, {0, 0, 1}}, set);
    EXPECT_EQ(set, (FaceSet{0}));

    // The tolerance is inclusive, and growth goes on round after round: the
    // plane z = 0.5 lies within 0.5 of every node of the cube.
    grow_within(0.5, p, ef, Plane{{0, 0, 0.5}, {0, 0, 1}}, set);
    EXPECT_EQ(set, all_faces(p));
}

TEST(FaceSets, EdgeConnectedComponents) {
    Polyhedron p = grid();
    const Id a = cell(p, 0, 0), b = cell(p, 1, 0), c = cell(p, 1, 1), d = cell(p, 2, 2);
    (void)b;
    const EdgeFaces ef = edge_faces(p.faces);
    // a and c touch only at a corner, so do c and d; b joins a and c.
    EXPECT_EQ(face_components(p.faces, ef, {d, c, a, c}),
              (std::vector<std::vector<Id>>{{a}, {c}, {d}}));
    EXPECT_EQ(face_components(p.faces, ef, {d, c, b, a}),
              (std::vector<std::vector<Id>>{{a, b, c}, {d}}));
    EXPECT_TRUE(face_components(p.faces, ef, {}).empty());

    remove_face(p, a);
    remove_face(p, d);
    EXPECT_TRUE(face_components(p.faces, ef, {a, d, a}).empty());
    EXPECT_THROW(face_components(p.faces, ef, {c, 99}), qel::InternalFault);
    EXPECT_THROW(face_components(p.faces, EdgeFaces{}, {c}), qel::InternalFault);

    // A face without loops is a component of its own.
    p.faces[c]->loops.clear();
    EXPECT_EQ(face_components(p.faces, EdgeFaces{}, {c}), (std::vector<std::vector<Id>>{{c}}));
}

TEST(FaceSets, HalfRegionsOnePerPieceOfEachHalf) {
    Polyhedron p = grid();
    const Id a = cell(p, 2, 0), b = cell(p, 1, 2), c = cell(p, 2, 2), d = cell(p, 0, 0);
    const EdgeFaces ef = edge_faces(p.faces);
    Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    pipe.r = 0.5;
    EXPECT_TRUE(half_regions(pipe, {{}, {}}, p, ef).empty());

    const std::vector<FaceRegion> regions = half_regions(pipe, {{c, d, b}, {a}}, p, ef);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].faces, (FaceSet{b, c}));
    EXPECT_EQ(regions[1].faces, (FaceSet{d}));
    EXPECT_EQ(regions[2].faces, (FaceSet{a}));
    for (const FaceRegion& r : regions) EXPECT_EQ(r.surface, qel::step::Surface{pipe});
}

TEST(FaceSets, PinchVerticesOfAFaceSet) {
    Polyhedron p = grid();
    // A ring of eight cells round the middle one: two border loops, no pinch.
    FaceSet ring;
    for (Id y = 0; y < 3; ++y)
        for (Id x = 0; x < 3; ++x)
            if (x != 1 || y != 1) ring.insert(cell(p, x, y));
    EXPECT_TRUE(revolve_regions(p, ring).empty());

    // A disc of four cells.
    Polyhedron q = grid();
    const FaceSet disc{cell(q, 0, 0), cell(q, 1, 0), cell(q, 0, 1), cell(q, 1, 1)};
    EXPECT_TRUE(revolve_regions(q, disc).empty());

    // Two triangles that share vertex 5 only, and a third face elsewhere.
    Polyhedron t = grid();
    const Id t0 = triangle_face(t, 0, 1, 5), t1 = triangle_face(t, 5, 6, 10), t2 = cell(t, 0, 2);
    EXPECT_EQ(revolve_regions(t, {t0, t1, t2}), (std::set<Id>{5}));
    EXPECT_TRUE(revolve_regions(t, {}).empty());

    // The ring with one more cell at a corner of its hole: the corner cell
    // (0, 0) gone, (1, 0) and (0, 1) touch only at vertex 5.
    remove_face(p, *ring.begin());
    EXPECT_EQ(revolve_regions(p, ring), (std::set<Id>{5}));
    remove_face(t, t0);
    remove_face(t, t1);
    EXPECT_TRUE(revolve_regions(t, {t0, t1}).empty());

    const std::vector<FaceRegion> regions{{{*std::next(ring.begin())}, Plane{}}, {ring, Plane{}}};
    EXPECT_FALSE(pinch_in_set(p, regions, {5}, 0));
    EXPECT_TRUE(pinch_in_set(p, regions, {3, 5}, 1));
    EXPECT_FALSE(pinch_in_set(p, regions, {6}, 1));
    EXPECT_THROW(pinch_in_set(p, regions, {5}, 2), qel::InternalFault);
}

}  // namespace facet_face_sets_test
