// The merge passes: coplanar planes, pieces of one curved surface, and the
// measures and thread-face tests they rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/facet/rewrite/face_measures.hpp"
#include "qel/facet/passes/merge_coplanar.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_faces.hpp"
#include "triangulated_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_merge_test {

using namespace qel::facet;
namespace step = qel::step;
using qel::test::traced;

namespace {

std::size_t live_faces(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f.has_value();
    return n;
}

// A closed block of length `len` along x. Its top is face 0, the rectangle
// [0, len] x [0, wide_a] at z = 0, and face 1, a strip of width wide_b across
// the edge y = 0 bent up by `bend` degrees (its plane normal flipped when `flip`
// is set); below them a side, the bottom (z = -1), the other side and the two
// end caps, faces 2 to 6.
Polyhedron bent_block(double len, double wide_a, double wide_b, double bend, bool flip = false) {
    const double t = bend * std::numbers::pi / 180;
    const double y2 = -wide_b * std::cos(t), z2 = wide_b * std::sin(t);
    Points v;
    for (const double x : {0.0, len})
        for (const step::Vec3& q : {step::Vec3{x, 0, 0}, {x, wide_a, 0}, {x, y2, z2}, {x, y2, -1}, {x, wide_a, -1}})
            v.push_back(q);
    Polyhedron p(v);
    const step::Vec3 n{0, z2 / wide_b, -y2 / wide_b};
    add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 5, 6, 1}}, {});
    add_face_from_nodes(p, step::Plane{{0, 0, 0}, flip ? step::scale(n, -1) : n}, {{5, 0, 2, 7}}, {});
    add_face_from_nodes(p, step::Plane{{0, y2, 0}, {0, -1, 0}}, {{7, 2, 3, 8}}, {});
    add_face_from_nodes(p, step::Plane{{0, 0, -1}, {0, 0, -1}}, {{8, 3, 4, 9}}, {});
    add_face_from_nodes(p, step::Plane{{0, wide_a, 0}, {0, 1, 0}}, {{9, 4, 1, 6}}, {});
    add_face_from_nodes(p, step::Plane{{0, 0, 0}, {-1, 0, 0}}, {{0, 1, 4, 3, 2}}, {});
    add_face_from_nodes(p, step::Plane{{len, 0, 0}, {1, 0, 0}}, {{5, 7, 8, 9, 6}}, {});
    return p;
}

// A closed faceted cylinder of n segments about the z axis, height h: side
// face i covers the segments from starts[i] to the next start (cyclically) on
// sides[i]; then come the bottom cap and the top cap. Every face covers its
// mesh triangles.
Polyhedron ring_cylinder(unsigned n, const std::vector<Id>& starts, const std::vector<step::Surface>& sides,
                         double r, double h, const step::Surface& top) {
    Points v;
    for (unsigned z = 0; z < 2; ++z)
        for (unsigned i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            v.push_back({r * std::cos(a), r * std::sin(a), z * h});
        }
    Polyhedron p(v);
    for (std::size_t piece = 0; piece < starts.size(); ++piece) {
        const Id first = starts[piece];
        const Id end = piece + 1 < starts.size() ? starts[piece + 1] : starts.front() + n;
        std::vector<Id> tris, loop;
        for (Id s = first; s < end; ++s) {
            const Id i = s % n, j = (s + 1) % n;
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(i, j, n + j));
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(i, n + j, n + i));
        }
        for (Id s = first; s <= end; ++s) loop.push_back(s % n);
        for (Id s = end + 1; s-- > first;) loop.push_back(n + s % n);
        add_face_from_nodes(p, sides[piece], {loop}, tris);
    }
    std::vector<Id> bottom, top_tris, loop_bottom{0}, loop_top;
    for (Id i = 1; i + 1 < n; ++i) {
        bottom.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(0, i + 1, i));
        top_tris.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(n, n + i, n + i + 1));
    }
    for (Id i = n - 1; i >= 1; --i) loop_bottom.push_back(i);
    for (Id i = 0; i < n; ++i) loop_top.push_back(n + i);
    add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, -1}}, {loop_bottom}, bottom);
    add_face_from_nodes(p, top, {loop_top}, top_tris);
    return p;
}

// Two side faces: segments 0..k-1 on side0 and the rest on side1; faces 2
// and 3 are the caps.
Polyhedron split_cylinder(unsigned n, unsigned k, double r, double h, step::Surface side0, step::Surface side1,
                          step::Surface top = step::Plane{{0, 0, 1}, {0, 0, 1}}) {
    return ring_cylinder(n, {0, k}, {side0, side1}, r, h, top);
}

step::Cylinder cylinder(double r) { return {{0, 0, 0}, {0, 0, 1}, r}; }

}  // namespace

TEST(MergeCoplanar, SidesOfATriangulatedCubeBecomeSixClosedFaces) {
    Polyhedron p = qel::test::triangulated_cube(1.0);
    std::string out = traced([&] { merge_coplanar(p, 0.01); });
    EXPECT_EQ(live_faces(p), 6u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    for (const auto& f : p.faces)
        if (f) {
            EXPECT_TRUE(std::holds_alternative<step::Plane>(f->surface));
        }
    EXPECT_NE(out.find("  coplanar merge: 2 planes -> one\n"), std::string::npos) << out;

    // Nothing left to merge: nothing changes and nothing is printed.
    const auto faces = p.faces;
    out = traced([&] { merge_coplanar(p, 0.01); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(p.faces, faces);
}

TEST(MergeCoplanar, AngleWidthAndSideDecideAJoin) {
    struct Case {
        const char* what;
        double len, wide_a, wide_b, bend;
        bool flip, joined;
    };
    const Case cases[] = {
        {"wide faces 0.45 degrees apart", 1, 1, 1, 0.45, false, true},
        {"wide faces 5 degrees apart", 10, 10, 5, 5, false, false},
        {"a sliver 5 degrees off a wide face", 10, 10, 0.01, 5, false, true},
        {"one plane, opposite normals", 1, 1, 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = bent_block(c.len, c.wide_a, c.wide_b, c.bend, c.flip);
        ASSERT_TRUE(bad_edges(p.faces).empty());
        const std::string out = traced([&] { merge_coplanar(p, 0.1); });
        EXPECT_EQ(live_faces(p), c.joined ? 6u : 7u);
        EXPECT_TRUE(bad_edges(p.faces).empty());
        EXPECT_EQ(out, c.joined ? "  coplanar merge: 2 planes -> one\n" : "");
    }
}

TEST(MergeCoplanar, SkippedInALightRun) {
    Polyhedron light = qel::test::triangulated_cube(1.0);
    run_pipeline(light, 0.01, 1.0, 0x40);
    EXPECT_EQ(live_faces(light), 12u);
    Polyhedron full = qel::test::triangulated_cube(1.0);
    run_pipeline(full, 0.01, 1.0, 0x00);
    EXPECT_EQ(live_faces(full), 6u);
}

TEST(MergeSameSurface, CylinderPiecesJoinOnTheSurfaceOfTheLargerPiece) {
    const double tol = 0.01;
    Polyhedron p = split_cylinder(24, 14, 1.0, 2.0, cylinder(1.0), cylinder(1.0 + 0.2 * tol));
    RecognitionResult result;
    result.cylinders = 2;
    const std::string out = traced([&] { merge_same_surface(p, tol, result); });
    EXPECT_EQ(out, "  same-surface merge: 2 faces -> one\n");
    EXPECT_EQ(result.cylinders, 1u);
    EXPECT_EQ(live_faces(p), 3u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    const auto& merged = p.faces.back();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->surface, step::Surface{cylinder(1.0)});
    EXPECT_EQ(p.tris.back().size(), 48u);
}

TEST(MergeSameSurface, GroupsAreTransitive) {
    // Four pieces in a ring: pieces 0 and 2 share no edge, yet all four join.
    const double tol = 0.01;
    const step::Surface c = cylinder(1.0);
    Polyhedron p = ring_cylinder(24, {0, 5, 12, 17}, {c, c, c, c}, 1.0, 2.0, step::Plane{{0, 0, 2}, {0, 0, 1}});
    ASSERT_TRUE(bad_edges(p.faces).empty());
    RecognitionResult result;
    result.cylinders = 4;
    const std::string out = traced([&] { merge_same_surface(p, tol, result); });
    EXPECT_EQ(out, "  same-surface merge: 4 faces -> one\n");
    EXPECT_EQ(result.cylinders, 1u);
    EXPECT_EQ(live_faces(p), 3u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(MergeSameSurface, GroupNotCarriedWholeByTheChosenSurfaceStays) {
    // Piece 2 bulges 0.9 tol out. The chain 2-1-0-3 joins all four pieces; piece
    // 3 (most triangles, highest id) gives the surface. On a cylinder 0.5 tol in
    // it misses piece 2 by 1.4 tol: nothing merges, not even 0, 1 and 3. On the
    // true cylinder all four merge.
    const double tol = 0.01;
    const step::Surface c = cylinder(1.0);
    const unsigned n = 24;
    for (const double r3 : {1.0 - 0.5 * tol, 1.0}) {
        SCOPED_TRACE(r3);
        Polyhedron p = ring_cylinder(n, {0, 5, 12, 17}, {c, c, c, cylinder(r3)}, 1.0, 2.0,
                                     step::Plane{{0, 0, 2}, {0, 0, 1}});
        for (Id i = 13; i < 17; ++i)
            for (const Id v : {i, n + i}) {
                p.vertices[v][0] *= 1 + 0.9 * tol;
                p.vertices[v][1] *= 1 + 0.9 * tol;
            }
        const auto faces = p.faces;
        RecognitionResult result;
        result.cylinders = 4;
        const std::string out = traced([&] { merge_same_surface(p, tol, result); });
        if (r3 < 1.0) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(p.faces, faces);
            EXPECT_EQ(result.cylinders, 4u);
        } else {
            EXPECT_EQ(out, "  same-surface merge: 4 faces -> one\n");
            EXPECT_EQ(result.cylinders, 1u);
        }
    }
}

TEST(MergeSameSurface, EqualTriangleCountsTakeTheHigherIdAndEmptyCountersStayZero) {
    const double tol = 0.01;
    Polyhedron p = split_cylinder(24, 12, 1.0, 2.0, cylinder(1.0), cylinder(1.0 + 0.2 * tol));
    RecognitionResult result;
    merge_same_surface(p, tol, result);
    ASSERT_EQ(live_faces(p), 3u);
    EXPECT_EQ(p.faces.back()->surface, step::Surface{cylinder(1.0 + 0.2 * tol)});
    EXPECT_EQ(result, RecognitionResult{});
}

TEST(MergeSameSurface, PiecesStayApart) {
    const double tol = 0.01;
    struct Case {
        const char* what;
        step::Surface side1;
        step::Surface top;
    };
    const Case cases[] = {
        {"both border one helicoid", cylinder(1.0), step::Helicoid{}},
        {"a cylinder beside a cone", step::Cone{{0, 0, 0}, {0, 0, 1}, 1.0, 0.0}, step::Plane{{0, 0, 2}, {0, 0, 1}}},
        {"corners off the other surface", cylinder(1.0 + 2 * tol), step::Plane{{0, 0, 2}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = split_cylinder(24, 14, 1.0, 2.0, cylinder(1.0), c.side1, c.top);
        const auto faces = p.faces;
        RecognitionResult result;
        result.cylinders = 2;
        const std::string out = traced([&] { merge_same_surface(p, tol, result); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(p.faces, faces);
        EXPECT_EQ(result.cylinders, 2u);
    }
}

TEST(ThreadFaces, BorderingOneThreadFace) {
    Polyhedron p = split_cylinder(12, 6, 1.0, 2.0, cylinder(1.0), cylinder(1.0), step::Helicoid{});
    const EdgeFaces incidence = edge_faces(p.faces);
    EXPECT_TRUE(share_thread_face(p, incidence, 0, 1));
    EXPECT_TRUE(share_thread_face(p, incidence, 0, 3));   // the thread face itself
    EXPECT_FALSE(share_thread_face(p, incidence, 0, 2));  // the bottom cap touches no thread
    EXPECT_EQ(bordering_thread_faces(p, incidence, 2), std::set<Id>{});
    EXPECT_EQ(bordering_thread_faces(p, incidence, 3), std::set<Id>{3});

    Polyhedron plain = split_cylinder(12, 6, 1.0, 2.0, cylinder(1.0), cylinder(1.0));
    EXPECT_FALSE(share_thread_face(plain, edge_faces(plain.faces), 0, 1));
    remove_face(p, 1);
    EXPECT_FALSE(share_thread_face(p, incidence, 0, 1));  // a removed face borders nothing
}

TEST(ThreadFaces, CarriedTrianglesCompareWithTheFacesOwnWorst) {
    const double tol = 0.01;
    // Triangles 0..2 have their centroids at heights 0, 2 tol and 1.5 tol.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                        {0, 0, 2 * tol}, {1, 0, 2 * tol}, {0, 1, 2 * tol},
                        {0, 0, 1.5 * tol}, {1, 0, 1.5 * tol}, {0, 1, 1.5 * tol}});
    p.triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    const step::Plane ground{{0, 0, 0}, {0, 0, 1}};
    add_face(p, step::Face{ground, {}, {}}, {0, 1});  // own worst: 2 tol
    add_face(p, step::Face{ground, {}, {}}, {0});     // own worst: 0
    EXPECT_TRUE(carries_triangles(p, {2}, 0, tol));
    EXPECT_FALSE(carries_triangles(p, {2}, 1, tol));
    EXPECT_TRUE(carries_triangles(p, {0}, 1, tol));
    EXPECT_TRUE(carries_triangles(p, {}, 1, 0.0));
    remove_face(p, 1);
    EXPECT_FALSE(carries_triangles(p, {}, 1, tol));
}

TEST(FaceMeasures, AreaAddsHolesAndDistinctPointsDependOnOrder) {
    Polyhedron p(Points{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                        {0.5, 0.5, 0}, {0.5, 1.5, 0}, {1.5, 1.5, 0}, {1.5, 0.5, 0},
                        {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    add_face_from_nodes(p, step::Plane{}, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {});
    add_face_from_nodes(p, step::Plane{}, {{8, 9, 10}}, {});
    EXPECT_DOUBLE_EQ(face_area(p, 0), 5.0);
    EXPECT_EQ(face_area(p, 1), 0.0);

    using Pts = std::vector<step::Vec2>;
    EXPECT_EQ(count_distinct_points({}, 1), 0u);
    EXPECT_EQ(count_distinct_points({{3, 4}}, 1), 1u);
    EXPECT_EQ(count_distinct_points(Pts{{0, 0}, {0.1, 0}, {0.3, 0}}, 1), 2u);
    EXPECT_EQ(count_distinct_points(Pts{{0, 0}, {0.25, 0}}, 1.25), 1u);  // exactly 0.2 x apart
    EXPECT_EQ(count_distinct_points(Pts{{0, 0}, {0.15, 0}, {0.3, 0}}, 1), 2u);
    // With a bound the count stops there; below it the count is the whole one.
    const Pts five{{0, 0}, {1, 0}, {1, 0.1}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_EQ(count_distinct_points(five, 1, 3), 3u);
    EXPECT_EQ(count_distinct_points(five, 1, 5), 5u);
    EXPECT_EQ(count_distinct_points(five, 1, 9), 5u);
}

}  // namespace facet_passes_merge_test
