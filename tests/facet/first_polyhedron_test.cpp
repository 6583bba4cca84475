#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "corner_solids.hpp"
#include "icosphere.hpp"
#include "mesh_builders.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_first_polyhedron_test {

using namespace qel::facet;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

Polyhedron build(const FacetMesh& m, double tol = 0.01) { return build_polyhedron(m.vertices, m.triangles, tol); }

std::size_t live_faces(const Polyhedron& p) {
    return static_cast<std::size_t>(
        std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f.has_value(); }));
}

// Every straight edge of a live face is used exactly twice, in opposite directions.
void expect_closed(const Polyhedron& p) { EXPECT_EQ(bad_edges(p.faces), std::vector<Id>{}); }

// The mean of the face's mesh triangle corners.
Vec3 face_centre(const Polyhedron& p, Id f) {
    Vec3 c{0, 0, 0};
    double n = 0;
    for (const Id t : p.tris[f])
        for (const Id v : p.triangles[t]) {
            c = qel::step::add(c, p.vertices[v]);
            ++n;
        }
    return qel::step::scale(c, 1 / n);
}

const Plane& plane_of(const Polyhedron& p, Id f) { return std::get<Plane>(p.faces[f]->surface); }

}  // namespace

TEST(FirstPolyhedron, CubeGivesSixPlaneFacesAndTwelveSharedEdges) {
    const FacetMesh cube = qel::test::box_mesh({0, 0, 0}, {2, 2, 2});
    const Polyhedron p = build(cube);
    ASSERT_EQ(live_faces(p), 6u);
    EXPECT_EQ(p.edges.size(), 12u);
    EXPECT_EQ(edge_faces(p.faces).size(), 12u);
    expect_closed(p);
    for (Id f = 0; f < 6; ++f) {
        ASSERT_EQ(p.faces[f]->loops.size(), 1u);
        EXPECT_EQ(p.faces[f]->loops[0].size(), 4u);
        EXPECT_EQ(p.tris[f].size(), 2u);
        // Unit normals pointing out of the cube.
        const Plane& plane = plane_of(p, f);
        EXPECT_NEAR(qel::step::norm(plane.normal), 1, 1e-12);
        EXPECT_GT(qel::step::dot(plane.normal, qel::step::sub(face_centre(p, f), {1, 1, 1})), 0.99);
    }
    EXPECT_EQ(p.merged_tris, 6u);
    EXPECT_EQ(p.triangles, cube.triangles);
    ASSERT_TRUE(p.orig);
    EXPECT_EQ(*p.orig, cube.vertices);
    EXPECT_FALSE(p.journal);
    EXPECT_TRUE(p.arc_map.empty());
}

// A plate with polygonal through holes: two caps with one hole loop per hole,
// four outer walls, and one wall face per side of each hole.
TEST(FirstPolyhedron, PlateWithHolesGivesHoleLoopsAndHoleWalls) {
    struct Case {
        unsigned holes, sides;
    };
    for (const Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}}) {
        const FacetMesh plate = qel::test::plate_with_holes_mesh(c.holes, c.sides, 10.0, 3.0, 2.0);
        const Polyhedron p = build(plate);
        EXPECT_EQ(live_faces(p), 2 + 4 + c.holes * c.sides) << c.holes << " x " << c.sides;
        expect_closed(p);
        unsigned caps = 0, hole_walls = 0;
        for (Id f = 0; f < p.faces.size(); ++f) {
            const Plane& plane = plane_of(p, f);
            if (std::fabs(plane.normal[2]) > 0.999) {
                ++caps;
                EXPECT_EQ(p.faces[f]->loops.size(), 1 + c.holes);
                continue;
            }
            EXPECT_EQ(p.faces[f]->loops.size(), 1u);
            const Vec3 centre = face_centre(p, f);
            const bool outer = centre[0] < 1e-9 || centre[1] < 1e-9 || centre[0] > 10.0 * c.holes - 1e-9 ||
                               centre[1] > 10.0 - 1e-9;
            if (outer) continue;
            ++hole_walls;
            // A hole wall faces the axis of its hole.
            const double axis_x = 10.0 * std::floor(centre[0] / 10.0) + 5.0;
            const Vec3 to_axis{axis_x - centre[0], 5.0 - centre[1], 0};
            EXPECT_GT(qel::step::dot(plane.normal, to_axis), 0);
            EXPECT_EQ(p.tris[f].size(), 2u);
        }
        EXPECT_EQ(caps, 2u);
        EXPECT_EQ(hole_walls, c.holes * c.sides);
    }
}

// The road of a conversion: STL triangles in millimetres, welded at one tenth
// of that scale, built into the same faces as the mesh they came from.
TEST(FirstPolyhedron, WeldedStlOfAPlateGivesTheSameFaces) {
    const FacetMesh plate = qel::test::plate_with_holes_mesh(2, 8, 1.0, 0.3, 0.2);
    const FacetMesh welded = qel::facet::weld_facets(qel::test::stl_triangles(plate));
    EXPECT_EQ(welded.triangles.size(), plate.triangles.size());
    const Polyhedron p = build(welded, 0.001);
    EXPECT_EQ(live_faces(p), 2 + 4 + 2 * 8u);
    expect_closed(p);
}

TEST(FirstPolyhedron, CoarseCylinderAndPrismAreClosed) {
    const Polyhedron cylinder = build(qel::test::cylinder_mesh(16, 5.0, 4.0, 3));
    EXPECT_EQ(live_faces(cylinder), 18u);
    expect_closed(cylinder);
    const Polyhedron prism = build(qel::test::prism_mesh({{0, 0}, {4, 0}, {5, 2}, {2, 4}, {-1, 2}}, 3.0));
    EXPECT_EQ(live_faces(prism), 7u);
    expect_closed(prism);
}

// A cube whose top has an extra vertex in the middle of its front edge, which
// the front side does not use: the repair puts it into the front face too.
TEST(FirstPolyhedron, TJunctionBetweenFacesIsRepaired) {
    FacetMesh cube = qel::test::box_mesh({0, 0, 0}, {2, 2, 2});
    const Id mid = cube.vertices.size();
    cube.vertices.push_back({1, 0, 2});
    // The top cap is triangles 2 and 3 over vertices 4..7 (z = 2): fan it from
    // the new vertex instead.
    cube.triangles[2] = qel::facet::triangle_of(mid, 5, 6);
    cube.triangles[3] = qel::facet::triangle_of(mid, 6, 7);
    cube.triangles.push_back(qel::facet::triangle_of(mid, 7, 4));
    cube.origin.push_back(12);
    const Polyhedron p = build(cube);
    EXPECT_EQ(live_faces(p), 6u);
    expect_closed(p);
    std::size_t faces_with_mid = 0;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto n = face_nodes(p, f);
        faces_with_mid += std::find(n.begin(), n.end(), mid) != n.end();
    }
    EXPECT_EQ(faces_with_mid, 2u);
}

// Triangle 0 (A, B, C) is flat: C lies 1e-6 above the middle of A-B. Its
// neighbour across A-B is (B, A, Q). The flip makes the faces from (B, C, Q)
// and (C, A, Q), which lie in one plane; without it the flat triangle would
// stand upright as a face of its own. The polyhedron keeps the input triangles.
TEST(FirstPolyhedron, FlatTriangleIsFlippedAgainstItsNeighbour) {
    const Points v{{0, 0, 0}, {1, 0, 0}, {0.5, 0, 1e-6}, {0.5, -1, 0}};  // A, B, C, Q
    const std::vector<Triangle> t{{0, 1, 2}, {1, 0, 3}};
    const Polyhedron p = build_polyhedron(v, t, 0.01);
    ASSERT_EQ(live_faces(p), 1u);
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 3, 1, 2}));
    EXPECT_EQ(p.triangles, t);

    // A flat triangle whose neighbour already has the on-side corner stays.
    const std::vector<Triangle> folded{{0, 1, 2}, {1, 0, 2}};
    EXPECT_EQ(live_faces(build_polyhedron(v, folded, 0.01)), 2u);

    // After a large flat sheet (a mesh searched for flat triangles in
    // stretches on the workers) the pair, last, is still found and flipped:
    // the sheet and the pair give two faces at any thread count.
    constexpr Id kSide = 182;  // 2 x 182^2 = 66,248 sheet triangles
    Points big;
    std::vector<Triangle> tris;
    for (Id i = 0; i <= kSide; ++i)
        for (Id j = 0; j <= kSide; ++j) big.push_back({double(i), double(j), 10});
    for (Id i = 0; i < kSide; ++i)
        for (Id j = 0; j < kSide; ++j) {
            const Id a = i * (kSide + 1) + j, b = a + kSide + 1;
            tris.push_back({corner_of(a), corner_of(b), corner_of(b + 1)});
            tris.push_back({corner_of(a), corner_of(b + 1), corner_of(a + 1)});
        }
    const Id at = big.size();
    big.insert(big.end(), v.begin(), v.end());
    for (const Triangle& x : t) tris.push_back({corner_of(at + x[0]), corner_of(at + x[1]), corner_of(at + x[2])});
    for (const char* threads : {"1", "8"}) {
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        EXPECT_EQ(live_faces(build_polyhedron(big, tris, 0.01)), 2u) << threads;
    }
}

// A block whose top has a step 0.001 high at x = 1. The step's wall is a thin
// strip that joins the lower top face; its ends then stand upright on that
// face's plane, so they are collapsed (each upper vertex onto the lower one) and
// the faces rebuilt: the whole top becomes one face and no face keeps the
// upper step vertices 8 and 11.
TEST(FirstPolyhedron, EdgesStandingUprightOnTheirFaceAreCollapsed) {
    const double h = 0.001;
    const Points v{{0, 0, -1}, {2, 0, -1}, {2, 1, -1}, {0, 1, -1},     // bottom
                   {0, 0, 0},  {1, 0, 0},  {1, 1, 0},  {0, 1, 0},      // lower top
                   {1, 0, h},  {2, 0, h},  {2, 1, h},  {1, 1, h},      // upper top
                   {0.5, 0.5, 0}};
    const std::vector<Triangle> t{
        {0, 2, 1},  {0, 3, 2},                                  // bottom
        {4, 5, 12}, {5, 6, 12}, {6, 7, 12}, {7, 4, 12},         // lower top
        {8, 9, 10}, {8, 10, 11},                                // upper top
        {5, 8, 11}, {5, 11, 6},                                 // step wall
        {0, 1, 5},  {1, 9, 8},  {1, 8, 5},  {0, 5, 4},          // front
        {3, 6, 2},  {2, 11, 10}, {2, 6, 11}, {3, 7, 6},         // back
        {0, 4, 7},  {0, 7, 3},  {1, 2, 10}, {1, 10, 9}};        // left, right
    const Polyhedron p = build_polyhedron(v, t, 0.01);
    EXPECT_EQ(live_faces(p), 6u);
    expect_closed(p);
    for (Id f = 0; f < p.faces.size(); ++f)
        for (const Id n : face_nodes(p, f)) EXPECT_TRUE(n != 8 && n != 11) << "face " << f;
    EXPECT_EQ(p.triangles, t);
}

TEST(FirstPolyhedron, NearbyVerticesAreJoined) {
    // Vertex 4 rounds to the grid point of vertex 1; vertex 5 lies 0.5e-4 from
    // vertex 2 and shares a side with it; vertex 6 lies as near vertex 3 but
    // shares no side with it.
    const Points v{{0, 0, 0},      {1, 0, 0},         {1, 1, 0},  {0, 1, 0}, {1 + 4e-7, 0, 0},
                   {1.00005, 1, 0}, {0, 1.00005, 0}, {-1, 1, 0}};
    const std::vector<Triangle> t{{0, 4, 2}, {0, 2, 3}, {4, 5, 2}, {6, 0, 7}};
    const Polyhedron p = build_polyhedron(v, t, 0.01);
    ASSERT_EQ(p.orig->size(), 7u);  // vertex 4 is gone
    EXPECT_EQ((*p.orig)[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(p.vertices, *p.orig);
    // Input vertex 5 (new id 4) merges into 2; input vertex 6 (new id 5) stays.
    EXPECT_EQ(p.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {1, 2, 2}, {5, 0, 6}}));
    EXPECT_EQ(live_faces(p), 2u);
}

TEST(FirstPolyhedron, KeyedVerticesMatchAPlainMapOnALargeSoup) {
    // An open sheet of n x n quads given as a soup, every triangle with
    // corners of its own, some nudged within their 1e-6 grid point; then the
    // same soup in a scrambled triangle order. The keyed vertices are the first
    // corner met on each grid point, in order of first appearance. The sheet of
    // 110 x 110 quads has enough corners to be keyed on the workers.
    for (const int n : {60, 110}) {
        Points v;
        std::vector<Triangle> t;
        auto corner = [&](int i, int j, int nudge) {
            v.push_back({0.5 * i + 1e-7 * nudge, 0.5 * j, 1 - 1e-7 * nudge});
            return static_cast<std::uint32_t>(v.size() - 1);
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int k = (i * 7 + j * 3) % 3;
                t.push_back({corner(i, j, k), corner(i + 1, j, 0), corner(i + 1, j + 1, 1 - k)});
                t.push_back({corner(i, j, 0), corner(i + 1, j + 1, k), corner(i, j + 1, 1)});
            }
        auto check = [&] {
            std::map<std::array<long long, 3>, std::uint32_t> id;
            Points keyed;
            std::vector<Triangle> renumbered;
            for (const Triangle& tri : t) {
                Triangle out{};
                for (int c = 0; c < 3; ++c) {
                    const Vec3& p = v[tri[c]];
                    const std::array<long long, 3> key{std::llround(p[0] * 1e6), std::llround(p[1] * 1e6),
                                                       std::llround(p[2] * 1e6)};
                    const auto [it, fresh] = id.try_emplace(key, static_cast<std::uint32_t>(keyed.size()));
                    if (fresh) keyed.push_back(p);
                    out[c] = it->second;
                }
                renumbered.push_back(out);
            }
            // The soup lists each corner once, in triangle order, so first
            // appearance in the vertex table is first appearance in the triangles.
            Points soup;
            std::vector<Triangle> soup_tris;
            for (const Triangle& tri : t) {
                const auto first = static_cast<std::uint32_t>(soup.size());
                soup_tris.push_back({first, first + 1, first + 2});
                for (const auto c : tri) soup.push_back(v[c]);
            }
            const Polyhedron p = build_polyhedron(soup, soup_tris, 0.01);
            ASSERT_EQ(keyed.size(), static_cast<std::size_t>((n + 1) * (n + 1)));
            EXPECT_EQ(*p.orig, keyed);
            EXPECT_EQ(p.triangles, renumbered);
            EXPECT_EQ(live_faces(p), 1u);
        };
        check();
        qel::test::fixed_shuffle(t);
        check();
    }
}

TEST(FirstPolyhedron, ChipKeepsTheShortSidesOfItsRounds) {
    // A 0.4 mm chip (internal scale: 0.04) whose edges are rounded with r = 0.01 mm
    // in 16 facets: the round's sides are under 1e-4, the merge length of a larger
    // part, yet they are its shape. No corner merges, on the chip nor on the same
    // box a hundred times larger.
    for (const double scale : {1.0, 100.0}) {
        const qel::test::RoundedBox box = qel::test::rounded_box(
            {0.019 * scale, 0.009 * scale, 0.009 * scale}, {0.001 * scale, 0.001 * scale, 0.001 * scale}, 16, 1);
        const Polyhedron p = build_polyhedron(box.vertices, box.triangles, 0.0002 * scale);
        EXPECT_EQ(p.triangles, box.triangles) << "scale " << scale;
    }
}

TEST(FirstPolyhedron, LabelsKeepCoplanarTrianglesApart) {
    const Points v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Triangle> t{{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(live_faces(build_polyhedron(v, t, 0.01)), 1u);
    const Labels labels{7, 8};
    const Polyhedron p = build_polyhedron(v, t, 0.01, &labels);
    EXPECT_EQ(live_faces(p), 2u);
    EXPECT_EQ(p.merged_tris, 0u);
    const Labels short_list{7};
    EXPECT_THROW(build_polyhedron(v, t, 0.01, &short_list), qel::InternalFault);
}

// A mesh this large walks its regions' loops in parts on the workers: the
// faces, their loops and planes and the edges are the same at 1, 3 and 8
// threads, and every region gives one closed face.
TEST(FirstPolyhedron, RegionsWalkedInPartsGiveTheSameFacesForAnyThreadCount) {
    const FacetMesh sphere = qel::test::icosphere_mesh(6, 50);
    ASSERT_GE(sphere.triangles.size(), 65536u);
    std::optional<Polyhedron> one;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        Polyhedron p = build(sphere, 0.05);
        if (!one) {
            expect_closed(p);
            EXPECT_GT(live_faces(p), 1000u);
            EXPECT_LT(live_faces(p), sphere.triangles.size());
            // Each face has its own region's loops and plane: its loop nodes
            // are corners of its triangles and lie on its plane.
            std::size_t misplaced = 0;
            for (Id f = 0; f < p.faces.size(); ++f) {
                if (!p.faces[f]) continue;
                std::vector<Id> corners;
                for (const Id t : p.tris[f]) corners.insert(corners.end(), p.triangles[t].begin(), p.triangles[t].end());
                std::sort(corners.begin(), corners.end());
                const Plane& plane = plane_of(p, f);
                for (const auto& loop : p.faces[f]->loops)
                    for (const Id v : loop_nodes(p.edges, loop))
                        if (!std::binary_search(corners.begin(), corners.end(), v) ||
                            std::fabs(qel::step::dot(qel::step::sub(p.vertices[v], plane.origin), plane.normal)) > 0.05)
                            ++misplaced;
            }
            EXPECT_EQ(misplaced, 0u);
            one = std::move(p);
            continue;
        }
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(*one, p, &what)) << what;
    }
}

TEST(FirstPolyhedron, EmptyAndDegenerateInputGiveNoFaces) {
    const Points v{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const Polyhedron empty = build_polyhedron(v, {}, 0.01);
    EXPECT_TRUE(empty.faces.empty() && empty.edges.empty() && empty.triangles.empty());
    EXPECT_EQ(*empty.orig, (Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(empty.merged_tris, 0u);

    const Polyhedron flat = build_polyhedron(v, std::vector<Triangle>{{0, 2, 3}, {1, 2, 2}}, 0.01);
    EXPECT_TRUE(flat.faces.empty());
    EXPECT_EQ(flat.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 1, 1}}));

    EXPECT_THROW(build_polyhedron(v, std::vector<Triangle>{{0, 2, 4}}, 0.01), qel::InternalFault);
    // The same with no two vertices on one grid point, where no corner is renumbered.
    EXPECT_THROW(build_polyhedron(Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, std::vector<Triangle>{{0, 1, 3}}, 0.01),
                 qel::InternalFault);
    // A vertex that is not a number is joined neither with the vertex at the
    // origin (whose grid key a NaN would round to) nor across its sides.
    const Points bad{{NAN, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Polyhedron p = build_polyhedron(bad, std::vector<Triangle>{{1, 2, 3}, {0, 2, 3}}, 0.01);
    ASSERT_EQ(p.orig->size(), 4u);
    EXPECT_EQ((*p.orig)[1], (Vec3{0, 0, 0}));
    EXPECT_EQ(p.triangles, (std::vector<Triangle>{{1, 2, 3}, {0, 2, 3}}));
    EXPECT_EQ(live_faces(p), 1u);
    // Coordinates so large that an area overflows to a value that cannot be
    // ranked are an internal fault, not a crash.
    const Points huge{{0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}, {1e300, 1e300, 0}};
    EXPECT_THROW(build_polyhedron(huge, std::vector<Triangle>{{0, 1, 3}, {0, 3, 2}}, 0.01), qel::InternalFault);
}

}  // namespace facet_first_polyhedron_test
