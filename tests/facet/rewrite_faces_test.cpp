#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/checks.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"
#include "qel/step/step_writer.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"
#include "triangulated_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rewrite_faces_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Edge;
using qel::step::Face;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::Vec3;
using qel::test::same_solid;
using qel::test::triangulated_cube;

namespace {

// Faces 2i and 2i + 1 of the triangulated cube make side i.
enum Side : Id { bottom, top, front, back, left, right };
FaceSet side_faces(Side s) { return {2 * s, 2 * s + 1}; }
Plane side_plane(const Polyhedron& p, Side s) { return std::get<Plane>(p.faces[2 * s]->surface); }

// A sphere through the four top corners of the unit cube with its centre at
// height h on the cube's vertical mid-line.
Sphere sphere_through_top(double h) {
    return Sphere{{0.5, 0.5, h}, std::sqrt(0.5 + (1 - h) * (1 - h))};
}

// Sets QF_JOURNAL_CHECK for the life of the guard, so that every rollback is
// compared with a full copy taken at its begin.
struct JournalCheck {
    JournalCheck() { setenv("QF_JOURNAL_CHECK", "", 1); }
    ~JournalCheck() { unsetenv("QF_JOURNAL_CHECK"); }
};

// The two-sided plate in z = 0 bounded by the upper half of the unit circle
// (an Arc from A = (1, 0) to B = (-1, 0)) and the straight path B, C, D, E back
// to A, where C-D and D-E run across the arc. Face 0 looks up, face 1 down.
Polyhedron arc_plate() {
    Polyhedron p(Points{{1, 0, 0}, {-1, 0, 0}, {-1, -0.5, 0}, {0, 2, 0}, {1, -0.5, 0}});
    p.edges.push_back(Edge{0, 1, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, std::numbers::pi}});
    qel::step::Loop up{{0, true}};
    for (const auto& [a, b] : {std::pair<Id, Id>{1, 2}, {2, 3}, {3, 4}, {4, 0}}) up.push_back(edge_between(p, a, b));
    qel::step::Loop down;
    for (auto it = up.rbegin(); it != up.rend(); ++it) down.push_back({it->edge, !it->forward});
    add_face(p, Face{Plane{{0, 0, 0}, {0, 0, 1}}, {up}, std::nullopt}, {});
    add_face(p, Face{Plane{{0, 0, 0}, {0, 0, -1}}, {down}, std::nullopt}, {});
    return p;
}

// Two plane faces around one polygon of n corners, one on each side.
Polyhedron pillow(std::size_t n) {
    Points pts;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        pts.push_back({std::cos(a), std::sin(a), 0});
    }
    Polyhedron p(std::move(pts));
    std::vector<Id> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = i;
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {ring}, {});
    std::reverse(ring.begin(), ring.end());
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {ring}, {});
    return p;
}

// A rewrite in the caller's own trial edit: begin, build, an edit of the
// caller's, heal, finish.
RewriteResult batch(Polyhedron& p, EdgeFaces& incidence, const std::vector<FaceRegion>& regions,
                    const std::function<void(Polyhedron&)>& edit, double tol) {
    begin(p);
    RewriteResult result = build_region_faces(p, regions, incidence, tol);
    if (!result) {
        edit(p);
        result = heal_rewrite(p, incidence, {}, {}, {}, tol);
    }
    return finish_rewrite(p, incidence, {}, std::move(result));
}

struct RefusalCase {
    const char* message;
    std::optional<std::uint64_t> region;
    std::function<Polyhedron()> solid;
    std::function<RewriteResult(Polyhedron&, EdgeFaces&)> run;
};

}  // namespace

TEST(FaceRewrite, CubeSidesBecomeSixSquaresThatReadBackAsAClosedSolid) {
    Polyhedron p = triangulated_cube(10.0);
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Side s : {bottom, top, front, back, left, right}) {
        const RewriteResult r = rewrite_faces(p, side_faces(s), side_plane(p, s), {}, 0.01, &incidence);
        ASSERT_FALSE(r) << r->message;
    }
    EXPECT_FALSE(p.journal);
    EXPECT_EQ(incidence, edge_faces(p.faces));
    EXPECT_TRUE(bad_edges(p.faces).empty());
    const std::vector<Face> live = copy_face(p);
    ASSERT_EQ(live.size(), 6u);
    for (Id f = 12; f < 18; ++f) {
        ASSERT_TRUE(p.faces[f]);
        ASSERT_EQ(p.faces[f]->loops.size(), 1u);
        EXPECT_EQ(p.faces[f]->loops[0].size(), 4u);
        EXPECT_FALSE(p.faces[f]->sense);  // a plane face's sense follows from its loop
        EXPECT_EQ(p.tris[f], (std::vector<Id>{2 * (f - 12), 2 * (f - 12) + 1}));
    }

    const qel::step::Brep brep{p.vertices, p.edges, live};
    const std::string text = qel::step::write_step(brep, "cube", 0.01);
    std::size_t planes = 0;
    for (std::size_t at = text.find("PLANE("); at != std::string::npos; at = text.find("PLANE(", at + 1)) ++planes;
    EXPECT_EQ(planes, 6u);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const qel::test::StepReport report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_EQ(report.faces, 6);
    EXPECT_EQ(report.free_edges, 0);
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    EXPECT_NEAR(report.volume, 1000.0, 1e-6);
    for (const std::string& type : report.face_types) EXPECT_EQ(type, "Plane");
}

TEST(FaceRewrite, FacetsOnASphereTakeTheSenseOfTheirSideOfTheCentre) {
    for (const auto& [centre_height, sense] : {std::pair{-10.0, true}, std::pair{11.0, false}}) {
        Polyhedron p = triangulated_cube();
        EdgeFaces incidence = edge_faces(p.faces);
        const RewriteResult r = rewrite_faces(p, side_faces(top), sphere_through_top(centre_height), {}, 0.01, &incidence);
        ASSERT_FALSE(r) << r->message;
        ASSERT_EQ(p.faces.size(), 13u);
        EXPECT_FALSE(p.faces[2] || p.faces[3]);
        EXPECT_EQ(p.faces[12]->sense, sense) << centre_height;
        EXPECT_EQ(p.faces[12]->loops.size(), 1u);
        EXPECT_EQ(incidence, edge_faces(p.faces));
    }
}

TEST(FaceRewrite, KeptSideTermsAreReadOnlyWhileCornersAndPositionsStay) {
    // The top facets on a sphere centred below them: their sense is summed
    // over their triangles.
    Polyhedron p = triangulated_cube();
    const RewriteResult on_sphere = rewrite_faces(p, side_faces(top), sphere_through_top(-10), {}, 0.01);
    ASSERT_FALSE(on_sphere) << on_sphere->message;
    const Id sphere_face = p.faces.size() - 1;
    const SideTerms terms(p);
    // The sense of that face rebuilt on its sphere.
    const auto top_sense = [&]() -> std::optional<bool> {
        const EdgeFaces incidence = edge_faces(p.faces);
        begin(p);
        const RewriteResult r = build_region_faces(p, {{{sphere_face}, sphere_through_top(-10)}}, incidence, 0.01);
        std::optional<bool> sense;
        if (!r) sense = p.faces.back()->sense;
        rollback(p);
        return sense;
    };
    EXPECT_EQ(top_sense(), true);
    EXPECT_EQ(top_sense(), true);
    // Facets turned over in place face the centre.
    const std::vector<Id> tops = p.tris[sphere_face];
    for (const Id t : tops) std::swap(p.triangles[t][1], p.triangles[t][2]);
    EXPECT_EQ(top_sense(), false);
    for (const Id t : tops) std::swap(p.triangles[t][1], p.triangles[t][2]);
    EXPECT_EQ(top_sense(), true);
    // Corners mirrored below the centre: the facets still look up, now at it.
    for (const Id v : tri_vertex_ids(p, tops)) p.vertices[v][2] = -20 - p.vertices[v][2];
    EXPECT_EQ(top_sense(), false);
}

TEST(FaceRewrite, OnAPlaneNoNeighbourIsAbsorbedAtAnyTolerance) {
    Polyhedron p = triangulated_cube();
    const EdgeFaces incidence = edge_faces(p.faces);
    // The front facets lie 0.5 from the sphere below; the plane of the top
    // would take them at no tolerance.
    EXPECT_EQ(grow_region(p, side_faces(top), side_plane(p, top), incidence, 100.0), side_faces(top));
    const Sphere below = sphere_through_top(-10.0);
    EXPECT_EQ(grow_region(p, side_faces(top), below, incidence, 0.01), side_faces(top));
}

TEST(FaceRewrite, EveryRefusalLeavesTheSolidAndTheIncidenceAsAtBegin) {
    const auto cube = [] { return triangulated_cube(); };
    const std::vector<RefusalCase> cases{
        {"raw boundary does not close", std::nullopt,
         [] {
             Polyhedron p = triangulated_cube();
             p.faces[2 * front]->loops[0][0].forward ^= true;  // a loop that no longer chains
             return p;
         },
         [](Polyhedron& p, EdgeFaces& inc) {
             return rewrite_faces(p, {2 * front}, side_plane(p, front), {}, 0.01, &inc);
         }},
        {"raw boundary runaway", std::nullopt, [] { return pillow(100002); },
         [](Polyhedron& p, EdgeFaces& inc) {
             return rewrite_faces(p, {0}, Plane{{0, 0, 0}, {0, 0, 1}}, {}, 0.01, &inc);
         }},
        {"raw boundary loops touch", std::nullopt, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             // A bottom facet and a front facet that share only the corner 0.
             return rewrite_faces(p, {2 * bottom, 2 * front + 1}, side_plane(p, top), {}, 0.01, &inc);
         }},
        {"result not manifold", 0,
         [] {
             Polyhedron p = triangulated_cube();
             // The front facet (0, 5, 4) now runs along edge 4-5 the way the top does.
             p.faces[2 * front + 1]->loops[0][1].forward ^= true;
             return p;
         },
         [](Polyhedron& p, EdgeFaces& inc) {
             return rewrite_faces(p, side_faces(top), side_plane(p, top), {}, 0.01, &inc);
         }},
        {"facet boundary sags off the surface", 0, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             // The top edges sag about 0.011 below the sphere through their ends.
             return rewrite_faces(p, side_faces(top), sphere_through_top(-10.0), {}, 0.003, &inc);
         }},
        {"arc crosses its plane loop", std::nullopt, arc_plate,
         [](Polyhedron& p, EdgeFaces& inc) {
             return batch(p, inc, {}, [](Polyhedron& q) { q.vertices[3][1] += 0.01; }, 0.01);
         }},
        {"result pinched", 0, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             // Corner 4 of the new top square moved onto its opposite corner 6.
             return batch(p, inc, {{side_faces(top), side_plane(p, top)}},
                          [](Polyhedron& q) { q.vertices[4] = {0.9999, 0.9999, 1}; }, 0.1);
         }},
        {"corner off its face", 0, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             return rewrite_faces(p, side_faces(top), Plane{{0, 0, 1.45}, {0, 0, 1}}, {}, 0.1, &inc);
         }},
        {"empty face set", std::nullopt, cube,
         [](Polyhedron& p, EdgeFaces& inc) { return rewrite_faces(p, {}, side_plane(p, top), {}, 0.01, &inc); }},
        {"new face without loops", std::nullopt, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             FaceSet all;
             for (Id f = 0; f < 12; ++f) all.insert(f);
             return rewrite_faces(p, all, side_plane(p, top), {}, 0.01, &inc);
         }},
        {"raw boundary loops touch", std::nullopt, cube,
         [](Polyhedron& p, EdgeFaces& inc) {
             // The second region fails after the first has been prepared.
             return batch(p, inc, {{side_faces(top), side_plane(p, top)}, {{2 * bottom, 2 * front + 1}, side_plane(p, top)}},
                          [](Polyhedron&) {}, 0.01);
         }},
    };
    const JournalCheck check;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        Polyhedron p = c.solid();
        const Polyhedron before = clone_polyhedron(p);
        EdgeFaces incidence = edge_faces(p.faces);
        const RewriteResult r = c.run(p, incidence);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, c.message);
        EXPECT_EQ(r->region, c.region);
        std::string what;
        EXPECT_TRUE(same_solid(p, before, &what)) << what;
        EXPECT_FALSE(p.journal);
        EXPECT_EQ(incidence, edge_faces(p.faces));
    }
}

TEST(FaceRewrite, ArcEdgesFollowTheEditAndNarrowTheArcCheckExactly) {
    const JournalCheck check;
    {
        // Arc 0 turns straight and an arc is added: the list follows the
        // edit, and the journal check compares it with a scan of every edge.
        Polyhedron p = arc_plate();
        p.edges.push_back(Edge{2, 3, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.0}});
        const Id kept_arc = p.edges.size() - 1;
        ASSERT_EQ(arc_edges(p), (std::vector<Id>{0, kept_arc}));
        begin(p);
        save_edge(p, 0);
        p.edges[0].curve = qel::step::Line{};
        p.edges.push_back(Edge{3, 4, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.0}});
        EXPECT_EQ(arc_edges_now(p, {0, kept_arc}), (std::vector<Id>{kept_arc, kept_arc + 1}));
        rollback(p);
    }
    // The plate's arc crosses its loop once node 3 moves: the narrowed check
    // refuses it as the full one does, and both pass it when nothing moved.
    for (const double shift : {0.0, 0.01}) {
        for (const bool narrowed : {false, true}) {
            SCOPED_TRACE(std::to_string(shift) + (narrowed ? " narrowed" : " full"));
            Polyhedron p = arc_plate();
            EdgeFaces incidence = edge_faces(p.faces);
            const std::vector<Id> arcs = arc_edges(p);
            begin(p);
            p.vertices[3][1] += shift;
            const RewriteResult r =
                heal_rewrite(p, incidence, {}, {}, {}, 0.01, nullptr, narrowed ? &arcs : nullptr);
            rollback(p);
            if (shift == 0) {
                EXPECT_FALSE(r);
            } else {
                ASSERT_TRUE(r);
                EXPECT_EQ(r->message, "arc crosses its plane loop");
            }
        }
    }
}

TEST(FaceRewrite, ChecksPassJustInsideTheirLimits) {
    // Each refused case above, moved just inside its limit or exempted.
    {
        Polyhedron p = triangulated_cube();
        p.faces[2 * front + 1]->loops[0][1].forward ^= true;
        EdgeFaces incidence = edge_faces(p.faces);
        const Id edge45 = p.faces[2 * front + 1]->loops[0][1].edge;
        EXPECT_FALSE(rewrite_faces(p, side_faces(top), side_plane(p, top), {edge45}, 0.01, &incidence));
    }
    {
        Polyhedron p = triangulated_cube();
        EXPECT_FALSE(rewrite_faces(p, side_faces(top), Plane{{0, 0, 1.35}, {0, 0, 1}}, {}, 0.1));
        EXPECT_EQ(p.faces.size(), 13u);
    }
}

TEST(FaceRewrite, TouchingLoopsAreTracedInMillimetres) {
    Polyhedron p = triangulated_cube();
    const EdgeFaces incidence = edge_faces(p.faces);
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    const RawLoops raw = raw_boundary_loops(p, {2 * bottom, 2 * front + 1}, incidence);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    ASSERT_TRUE(raw.error);
    EXPECT_EQ(out, "  loops touch at (0.000,0.000,0.000) cycles [3, 3]\n");
}

// Two triangles that share only vertex 0, each backed by a reversed copy
// outside the set, so that all their edges are on the outline.
Polyhedron triangles_at_a_corner(bool start_at_one) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}});
    const Plane up{{0, 0, 0}, {0, 0, 1}}, down{{0, 0, 0}, {0, 0, -1}};
    add_face_from_nodes(p, up, {start_at_one ? std::vector<Id>{1, 2, 0} : std::vector<Id>{0, 1, 2}}, {});
    add_face_from_nodes(p, up, {{0, 3, 4}}, {});
    add_face_from_nodes(p, down, {{2, 1, 0}}, {});
    add_face_from_nodes(p, down, {{4, 3, 0}}, {});
    return p;
}

TEST(FaceRewrite, RawLoopsOfFacesMeetingAtACornerAreRefused) {
    // Whichever use the chaining meets first at vertex 0, the outline passes
    // it twice: as two loops that touch or as one loop through it twice.
    for (const bool start_at_one : {false, true}) {
        SCOPED_TRACE(start_at_one);
        const Polyhedron p = triangles_at_a_corner(start_at_one);
        const RawLoops raw = raw_boundary_loops(p, {0, 1}, edge_faces(p.faces));
        ASSERT_TRUE(raw.error);
        EXPECT_EQ(*raw.error, (RewriteError{std::nullopt, "raw boundary loops touch"}));
        EXPECT_TRUE(raw.loops.empty());
    }
}

TEST(FaceRewrite, ANewFaceThroughANodeTwiceIsRefusedThoughNothingMoved) {
    // The two triangles replaced by one face whose loop runs round both,
    // through vertex 0 twice: manifold, on its plane, no node moved.
    Polyhedron p = triangles_at_a_corner(true);
    begin(p);
    std::vector<qel::step::Loop> loops{p.faces[0]->loops[0]};
    loops[0].insert(loops[0].end(), p.faces[1]->loops[0].begin(), p.faces[1]->loops[0].end());
    std::vector<Id> tris = p.tris[0];
    tris.insert(tris.end(), p.tris[1].begin(), p.tris[1].end());
    const Surface up = p.faces[0]->surface;
    remove_face(p, 0);
    remove_face(p, 1);
    add_face(p, Face{up, std::move(loops), std::nullopt}, std::move(tris));
    const RewriteResult result = check_rewrite(p, begin_context(p), {}, {}, {}, edge_faces(p.faces), 0.01);
    rollback(p);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (RewriteError{0, "result pinched"}));
}

TEST(FaceRewrite, ANearFacetEnclosedByTheSetIsAbsorbedOnASphere) {
    Polyhedron p = triangulated_cube();
    const EdgeFaces incidence = edge_faces(p.faces);
    // Facet 2 (4, 5, 6) is enclosed by facets 3, 5 and 11. Its node centroid
    // lies r from a sphere about it; every other neighbour of the set lies
    // farther than 0.39 from both spheres.
    const Vec3 c2{2.0 / 3, 1.0 / 3, 1};
    const FaceSet set{3, 5, 11};
    EXPECT_EQ(grow_region(p, set, Sphere{c2, 0.25}, incidence, 0.1), (FaceSet{2, 3, 5, 11}));
    EXPECT_EQ(grow_region(p, set, Sphere{c2, 0.35}, incidence, 0.1), set);
    // Without facet 5 the near facet also touches facet 5, which is not taken.
    EXPECT_EQ(grow_region(p, {3, 11}, Sphere{c2, 0.25}, incidence, 0.1), (FaceSet{3, 11}));
    // A set that is a large share of the face table is tested bit by bit, a
    // small one searched: with the table padded by empty slots, so that the
    // same sets are a small share, growth and outline stay the same.
    const RawLoops loops = raw_boundary_loops(p, {2, 3, 5, 11}, incidence);
    ASSERT_FALSE(loops.error);
    {
        Polyhedron padded = clone_polyhedron(p);
        padded.faces.resize(padded.faces.size() + 500);
        padded.tris.resize(padded.faces.size());
        EXPECT_EQ(grow_region(padded, set, Sphere{c2, 0.25}, incidence, 0.1), (FaceSet{2, 3, 5, 11}));
        EXPECT_EQ(grow_region(padded, {3, 11}, Sphere{c2, 0.25}, incidence, 0.1), (FaceSet{3, 11}));
        const RawLoops again = raw_boundary_loops(padded, {2, 3, 5, 11}, incidence);
        ASSERT_FALSE(again.error);
        EXPECT_EQ(again.loops, loops.loops);
    }

    begin(p);
    ASSERT_FALSE(build_region_faces(p, {{set, Sphere{c2, 0.25}}}, incidence, 0.1));
    for (const Id f : {2, 3, 5, 11}) EXPECT_FALSE(p.faces[f]);
    ASSERT_EQ(p.faces.size(), 13u);
    EXPECT_EQ(p.tris[12], (std::vector<Id>{2, 3, 5, 11}));
    ASSERT_EQ(p.faces[12]->loops.size(), 1u);
    EXPECT_EQ(p.faces[12]->loops[0].size(), 6u);
    rollback(p);
    EXPECT_TRUE(p.faces[2] && p.faces[5]);
    EXPECT_EQ(p.faces.size(), 12u);
}

TEST(FaceRewrite, TheFourWallsOfTheCubeBecomeABandWithTwoLoops) {
    Polyhedron p = triangulated_cube();
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces incidence = edge_faces(p.faces);
    FaceSet walls;
    for (const Side s : {front, back, left, right}) walls.merge(side_faces(s));
    const qel::step::Cylinder around{{0.5, 0.5, 0}, {0, 0, 1}, std::sqrt(0.5)};

    begin(p);
    ASSERT_FALSE(build_region_faces(p, {{walls, around}}, incidence, 0.1));
    for (const Id f : walls) EXPECT_TRUE(p.journal->saved_faces.contains(f));
    rollback(p);
    EXPECT_TRUE(same_solid(p, before));

    const RewriteResult r = rewrite_faces(p, walls, around, {}, 0.1, &incidence);
    ASSERT_FALSE(r) << r->message;
    const Face& band = *p.faces.at(12);
    ASSERT_EQ(band.loops.size(), 2u);
    EXPECT_EQ(band.loops[0].size(), 4u);
    EXPECT_EQ(band.loops[1].size(), 4u);
    EXPECT_FALSE(band.sense);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(FaceRewrite, ASphereOverAWholeShellIsOneFaceWithoutLoops) {
    // Every facet of the cube onto the sphere through its corners: no
    // boundary is left, and a sphere may close the shell on its own.
    Polyhedron p = triangulated_cube();
    FaceSet all;
    for (Id f = 0; f < 12; ++f) all.insert(f);
    EdgeFaces incidence = edge_faces(p.faces);
    EXPECT_FALSE(rewrite_faces(p, all, Sphere{{0.5, 0.5, 0.5}, std::sqrt(0.75)}, {}, 0.01, &incidence));
    std::size_t live = 0;
    for (const auto& f : p.faces)
        if (f) {
            ++live;
            EXPECT_TRUE(f->loops.empty() || f->loops[0].empty());
        }
    EXPECT_EQ(live, 1u);
}

}  // namespace facet_rewrite_faces_test
