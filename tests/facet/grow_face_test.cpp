#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "force_solids.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_grow_face_test {

using namespace qel::facet;
using namespace qel::test;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

// A sheet: the grower G, the strip x in [-1, 0], beside the face C over the
// grid x in [0, nx], y in [0, ny]. Grid node (i, j) sits at height z(i, j);
// every grid square is two mesh triangles of C, wound up (+z).
struct Sheet {
    Polyhedron p;
    Id g = 0, c = 1;
    int ny = 0;
    Id node(int i, int j) const { return static_cast<Id>((i + 1) * (ny + 1) + j); }
};

Sheet sheet(int nx, int ny, const std::function<double(int, int)>& z) {
    Sheet s;
    s.ny = ny;
    Points v;
    for (int i = -1; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) v.push_back({double(i), double(j), i < 0 ? 0.0 : z(i, j)});
    s.p = Polyhedron(std::move(v));
    const auto tri = [&](Id a, Id b, Id c) {
        s.p.triangles.push_back(qel::facet::triangle_of(a, b, c));
        return Id(s.p.triangles.size() - 1);
    };
    std::vector<Id> gt, ct;
    for (int j = 0; j < ny; ++j) {
        gt.push_back(tri(s.node(-1, j), s.node(0, j), s.node(0, j + 1)));
        gt.push_back(tri(s.node(-1, j), s.node(0, j + 1), s.node(-1, j + 1)));
    }
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            ct.push_back(tri(s.node(i, j), s.node(i + 1, j), s.node(i + 1, j + 1)));
            ct.push_back(tri(s.node(i, j), s.node(i + 1, j + 1), s.node(i, j + 1)));
        }
    std::vector<Id> gl{s.node(-1, 0)};
    for (int j = 0; j <= ny; ++j) gl.push_back(s.node(0, j));
    gl.push_back(s.node(-1, ny));
    std::vector<Id> cl;
    for (int i = 0; i <= nx; ++i) cl.push_back(s.node(i, 0));
    for (int j = 1; j <= ny; ++j) cl.push_back(s.node(nx, j));
    for (int i = nx - 1; i >= 0; --i) cl.push_back(s.node(i, ny));
    for (int j = ny - 1; j >= 1; --j) cl.push_back(s.node(0, j));
    const Plane flat{{0, 0, 0}, {0, 0, 1}};
    s.g = add_face_from_nodes(s.p, flat, {gl}, gt);
    s.c = add_face_from_nodes(s.p, flat, {cl}, ct);
    return s;
}

OnSurfaceTest flat_test(double d = 0.01, double sigma = 1) {
    return {Plane{{0, 0, 0}, {0, 0, 1}}, d, sigma, 0.9063077870366499};
}

std::optional<Id> take(Sheet& s) {
    EdgeFaces map = edge_faces(s.p.faces);
    const std::vector<Id> g = face_nodes(s.p, s.g);
    int backups = 0;
    const auto piece = take_on_surface_part(s.p, s.c, NodeSet(g.begin(), g.end()), map, flat_test(),
                                            [&] { ++backups; });
    if (piece) {
        EXPECT_EQ(backups, 1);
        EXPECT_EQ(map, edge_faces(s.p.faces));
    }
    return piece;
}

bool grown(const GrowResult& r) { return std::holds_alternative<std::pair<std::uint64_t, double>>(r); }

bool same(const Polyhedron& a, const Polyhedron& b) {
    return a.vertices == b.vertices && a.faces == b.faces && a.tris == b.tris && a.edges.size() == b.edges.size();
}

TEST(GrowFace, TriangleTestJudgesCornersAndFacing) {
    Sheet s = sheet(1, 1, [](int, int) { return 0.0; });
    // Corners exactly at d pass; the next distance above fails.
    s.p.vertices[s.node(1, 1)][2] = 0.01;
    EXPECT_TRUE(flat_test()(s.p, 2));
    s.p.vertices[s.node(1, 1)][2] = std::nextafter(0.01, 1.0);
    EXPECT_FALSE(flat_test()(s.p, 2));
    s.p.vertices[s.node(1, 1)][2] = 0;
    // A triangle facing the other way fails, unless the face runs against its surface.
    const Triangle up = s.p.triangles[2];
    s.p.triangles[2] = {up[0], up[2], up[1]};
    EXPECT_FALSE(flat_test()(s.p, 2));
    EXPECT_TRUE(flat_test(0.01, -1)(s.p, 2));
    // A degenerate triangle with its corners on the surface passes.
    s.p.triangles[2] = {up[0], up[0], up[1]};
    EXPECT_TRUE(flat_test()(s.p, 2));
    EXPECT_TRUE(flat_test(0.01, -1)(s.p, 2));
}

TEST(GrowFace, SigmaFollowsTheFaceTriangles) {
    Sheet s = sheet(1, 1, [](int, int) { return 0.0; });
    EXPECT_EQ(face_sigma(s.p, s.g, Plane{{0, 0, 0}, {0, 0, 1}}), 1.0);
    EXPECT_EQ(face_sigma(s.p, s.g, Plane{{0, 0, 0}, {0, 0, -1}}), -1.0);
    s.p.tris[s.g].clear();
    EXPECT_EQ(face_sigma(s.p, s.g, Plane{{0, 0, 0}, {0, 0, -1}}), 1.0);
}

TEST(GrowFace, NeighbourSetListsLiveFacesOnce) {
    Polyhedron p = strip_plate({1, 1, 1, 1});
    EdgeFaces map = edge_faces(p.faces);
    EXPECT_EQ(neighbour_set(p, map, sp_strip_b), (FaceSet{sp_strip_a, sp_strip_c, sp_front, sp_back}));
    EXPECT_EQ(neighbour_set(p, map, sp_front), (FaceSet{sp_bottom, sp_strip_a, sp_strip_b, sp_strip_c, sp_left, sp_right}));
    // Removed neighbours still in a stale map are left out.
    p.faces[sp_strip_a].reset();
    p.faces[sp_strip_c].reset();
    p.faces[sp_front].reset();
    p.faces[sp_back].reset();
    EXPECT_TRUE(neighbour_set(p, map, sp_strip_b).empty());
    EXPECT_TRUE(neighbour_set(p, map, sp_front).empty());
}

TEST(GrowFace, PartialTakeSplitsAlongOneChain) {
    // The last column is raised: the two flat columns are split off.
    Sheet s = sheet(3, 2, [](int i, int) { return i == 3 ? 1.0 : 0.0; });
    const auto piece = take(s);
    ASSERT_TRUE(piece);
    EXPECT_FALSE(s.p.faces[s.c]);
    std::vector<Id> tris = s.p.tris[*piece];
    EXPECT_EQ(tris.size(), 8u);
    for (const Id t : tris) EXPECT_TRUE(flat_test()(s.p, t));
    for (const Id t : s.p.tris[s.p.faces.size() - 1]) EXPECT_FALSE(flat_test()(s.p, t));
}

TEST(GrowFace, PartialTakeRefusesUncleanRegions) {
    struct Case {
        const char* what;
        std::function<double(int, int)> z;
    };
    const Case cases[] = {
        {"everything on the surface", [](int, int) { return 0.0; }},
        {"nothing next to the grower", [](int i, int) { return i == 0 ? 1.0 : 0.0; }},
        {"an island of rest inside the region", [](int i, int j) { return i == 2 && j == 2 ? 1.0 : 0.0; }},
        {"a region meeting the outline twice",
         [](int i, int j) { return i == 4 && (j == 0 || j == 4) ? 1.0 : 0.0; }},
    };
    for (const Case& c : cases) {
        Sheet s = sheet(4, 4, c.z);
        const Polyhedron before = clone_polyhedron(s.p);
        EXPECT_FALSE(take(s)) << c.what;
        EXPECT_TRUE(same(s.p, before)) << c.what;
    }
}

TEST(GrowFace, PlaneOfFaces) {
    Polyhedron p = strip_plate({1, 1, 1, 1});
    const auto plane = plane_of_faces(p, {sp_strip_a, sp_strip_b});
    ASSERT_TRUE(plane);
    const auto& pl = std::get<Plane>(*plane);
    EXPECT_NEAR(pl.normal[2], 1.0, 1e-12);
    EXPECT_NEAR(pl.origin[2], 1.0, 1e-12);
    // Opposite sides cancel: no area, no plane.
    EXPECT_FALSE(plane_of_faces(p, {sp_left, sp_right}));
}

TEST(GrowFace, RefusalsLeaveTheSolidAsItWas) {
    Polyhedron p = strip_plate({1, 1, 1.5, 1.5});
    const Polyhedron before = clone_polyhedron(p);
    const auto refusal = [](const GrowResult& r) { return std::get<std::string>(r); };
    EXPECT_EQ(refusal(grow_face(p, 99, std::nullopt, 0.01, 0.01, false)), "no such face");
    EXPECT_EQ(refusal(grow_face(p, sp_strip_a, sp_strip_a, 0.01, 0.01, false)), "not a neighbour");
    EXPECT_EQ(refusal(grow_face(p, sp_strip_a, sp_strip_c, 0.01, 0.01, false)), "not a neighbour");
    // The tilted strip and the upright sides carry no triangle on the top plane.
    EXPECT_EQ(refusal(grow_face(p, sp_strip_a, std::nullopt, 0.01, 0.01, true)), "no neighbour lies on the surface");
    EXPECT_EQ(refusal(grow_face(p, sp_strip_a, sp_strip_b, 0.01, 0.01, false)), "no neighbour lies on the surface");
    p.faces[sp_strip_c]->surface = qel::step::HeightField{};
    EXPECT_EQ(refusal(grow_face(p, sp_strip_c, std::nullopt, 0.01, 0.01, false)),
              "only a plane, cylinder, cone, sphere or torus grows");
    p.faces[sp_strip_c] = before.faces[sp_strip_c];
    EXPECT_TRUE(same(p, before));
}

TEST(GrowFace, CoplanarNeighbourTakenWholeAndMerged) {
    Polyhedron p = strip_plate({1, 1, 1, 1.4});
    const GrowResult r = grow_face(p, sp_strip_a, std::nullopt, 0.01, 0.01, false);
    ASSERT_TRUE(grown(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<0>(std::get<std::pair<std::uint64_t, double>>(r)), 1u);
    EXPECT_FALSE(p.faces[sp_strip_a]);
    EXPECT_FALSE(p.faces[sp_strip_b]);
    EXPECT_TRUE(p.faces[sp_strip_c]);
    const auto& merged = p.faces.back();
    ASSERT_TRUE(merged);
    const auto* plane = std::get_if<Plane>(&merged->surface);
    ASSERT_TRUE(plane);
    EXPECT_NEAR(std::abs(plane->normal[2]), 1.0, 1e-9);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(GrowFace, NamedNeighbourKeepsOtherNeighboursOut) {
    // All three strips are coplanar; growing into the middle one goes on to
    // the third through it, never into the grower's sides.
    Polyhedron p = strip_plate({1, 1, 1, 1});
    const GrowResult r = grow_face(p, sp_strip_a, sp_strip_b, 0.01, 0.01, false);
    ASSERT_TRUE(grown(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<0>(std::get<std::pair<std::uint64_t, double>>(r)), 2u);
    for (const Id side : {sp_front, sp_back, sp_left}) EXPECT_TRUE(p.faces[side]);
}

TEST(GrowFace, CylinderTakesTheOnSurfacePartOfANeighbour) {
    // The 30 degree chords stray 0.17 from the cylinder: d covers them.
    Polyhedron p = cylinder_beside_taper(qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 5});
    const Polyhedron before = clone_polyhedron(p);
    // Asking for a band through the neighbour: its border is half a turn, whose
    // ends unroll to the two ends of the arc range, so no triangle lies inside
    // the span and no band is cut; nothing changes.
    EXPECT_EQ(std::get<std::string>(grow_face(p, 1, 2, 0.2, 0.2, true)), "no band runs through");
    EXPECT_TRUE(same(p, before));
    const GrowResult r = grow_face(p, 1, 2, 0.2, 0.2, false);
    ASSERT_TRUE(grown(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<0>(std::get<std::pair<std::uint64_t, double>>(r)), 1u);
    EXPECT_LE(std::get<1>(std::get<std::pair<std::uint64_t, double>>(r)), 0.2);
    EXPECT_FALSE(p.faces[1]);
    EXPECT_FALSE(p.faces[2]);
    // The named neighbour's half was split; the other half was never taken.
    EXPECT_TRUE(p.faces[3]);
    EXPECT_TRUE(std::holds_alternative<qel::step::Cylinder>(p.faces.back()->surface));
    EXPECT_EQ(p.tris[p.faces.size() - 1].size(), 60u);  // rows 0 and 1, and half of row 2
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(GrowFace, GrowthInsideTheCallersTrialLeavesItsMapAlone) {
    // The caller keeps an edit open and hands in its edge map. The growth
    // splits the neighbour and merges; the caller's map still describes the
    // solid at the call, and rolling back the caller's edit undoes the whole
    // growth. A refused band asked for first leaves the caller's edit as it was.
    Polyhedron p = cylinder_beside_taper(qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 5});
    const Polyhedron before = clone_polyhedron(p);
    const EdgeFaces map = edge_faces(p.faces);
    begin(p);
    EXPECT_EQ(std::get<std::string>(grow_face(p, 1, 2, 0.2, 0.2, true, &map)), "no band runs through");
    ASSERT_TRUE(p.journal);
    EXPECT_TRUE(p.journal->saved_faces.empty());
    ASSERT_TRUE(grown(grow_face(p, 1, 2, 0.2, 0.2, false, &map)));
    EXPECT_EQ(map, edge_faces(before.faces));
    ASSERT_TRUE(p.journal);
    EXPECT_FALSE(p.journal->parent);
    EXPECT_FALSE(p.faces[2]);
    rollback(p);
    EXPECT_FALSE(p.journal);
    std::string what;
    EXPECT_TRUE(same_solid(p, before, &what)) << what;
}

TEST(GrowFace, MergeRefusedPieceByPieceReportsTheForceText) {
    // The middle strip lies within d of the first one's plane and is taken,
    // but its far edge would have to slide along the nearly parallel third
    // strip much further than d: no merge goes through.
    Polyhedron p = strip_plate({1, 1, 1.01, 1.05});
    const Polyhedron before = clone_polyhedron(p);
    const GrowResult r = grow_face(p, sp_strip_a, sp_strip_b, 0.02, 0.002, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    // The merge of everything at once drops its text: this is the first
    // piece's own refusal.
    EXPECT_EQ(std::get<std::string>(r), "node: move too far");
    EXPECT_TRUE(same(p, before));
}

}  // namespace

}  // namespace facet_grow_face_test
