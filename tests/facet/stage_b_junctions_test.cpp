/*
 * Checks how the border between two smoothly joined regions is moved onto the plane where their
 * surfaces meet. `junction` walks over pairs of regions, `joint_at_end` decides whether a joint
 * lies at a cylinder's end, and `joint_cut` splits, snaps or reassigns the faces at the plane.
 * Cutting changes the polyhedron and the face sets together, so face ids taken before a call may
 * name empty slots after it. The last test goes through `smooth_junctions`, which takes candidates
 * and chains in place of regions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/pipeline/stage_b/joint_cut.hpp"
#include "qel/facet/pipeline/stage_b/junctions.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_junctions_test {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Torus;
using qel::step::Vec3;

namespace {

// Many cases below are given as multiples of this, such as 10 tol = 0.2 and 11 tol = 0.22, to sit
// on either side of a limit.
constexpr double kTol = 0.02;
constexpr double kDeg = std::numbers::pi / 180;

// A cylinder of radius 1 from z = 0 to 1.9 capped by a hemisphere about
// (0, 0, 2): the ring of facets from z = 1.9 to the sphere straddles the
// joint plane z = 2.
struct Capped {
    // The sets hold the face ids from before any cut. `walk` copies them into its regions, so they
    // remain the state to compare with.
    qel::test::TurnedPart part;
    FaceSet cylinder, cap;
};

Capped capped() {
    std::vector<qel::step::Vec2> profile{{0, 0}, {1, 0}, {1, 1.9}};
    // The first point of the arc is at about (0.955, 2.296), so the ring that starts at z = 1.9
    // crosses z = 2 and no edge lies in the joint plane beforehand.
    for (const double a : {0.3, 0.7, 1.1, 1.5}) profile.push_back({std::cos(a), 2 + std::sin(a)});
    profile.push_back({0, 3});
    Capped c{qel::test::turned_part(profile, qel::test::TurnedOptions{24, 24, {0, 0, 0}, {0, 0, 1}, false}), {}, {}};
    // Segment i joins profile points i and i + 1, and the end of a range is left out: segment 1 is
    // the side, 2 to 6 are the cap. Segment 0, the bottom disc, belongs to neither region.
    const auto cyl = c.part.segments(1, 2), cap = c.part.segments(2, 7);
    c.cylinder = FaceSet(cyl.begin(), cyl.end());
    c.cap = FaceSet(cap.begin(), cap.end());
    return c;
}

// Regions (first surface over the cap, cylinder over the side) after the junction walk.
std::vector<FaceRegion> walk(Capped& c, const qel::step::Surface& first) {
    std::vector<FaceRegion> regions{{c.cap, first}, {c.cylinder, Cylinder{{0, 0, 1}, {0, 0, 1}, 1}}};
    // The owners have to differ, since regions with the same owner are not paired.
    const std::vector<std::uint64_t> owners{0, 1};
    junction(c.part.p, regions, kTol, &owners);
    return regions;
}

double z_of(const Polyhedron& p, Id v) { return p.vertices[v][2]; }

}  // namespace

TEST(Junctions, HemisphereOnACylinderPartsOnTheJointPlane) {
    Capped c = capped();
    const std::vector<FaceRegion> r = walk(c, Sphere{{0, 0, 2}, 1});
    ASSERT_NE(r[0].faces, c.cap);
    for (const Id f : r[0].faces)
        for (const Id v : face_nodes(c.part.p, f)) EXPECT_GE(z_of(c.part.p, v), 2 - 1e-5);
    for (const Id f : r[1].faces)
        for (const Id v : face_nodes(c.part.p, f)) EXPECT_LE(z_of(c.part.p, v), 2 + 1e-5);
    // Every edge between the two regions lies in the joint plane.
    const EdgeFaces incidence = edge_faces(c.part.p.faces);
    std::size_t border = 0;
    for (const auto& [e, uses] : incidence) {
        bool in0 = false, in1 = false;
        for (const FaceUse& u : uses) {
            in0 = in0 || r[0].faces.contains(u.face);
            in1 = in1 || r[1].faces.contains(u.face);
        }
        // Only edges used by both regions form the border; those inside one region or next to the
        // bottom disc are passed over.
        if (!in0 || !in1) continue;
        ++border;
        EXPECT_NEAR(z_of(c.part.p, c.part.p.edges[e].a), 2, 1e-5);
        EXPECT_NEAR(z_of(c.part.p, c.part.p.edges[e].b), 2, 1e-5);
    }
    // One edge for each of the 24 sectors, so the border goes once round without gaps or doubled
    // edges.
    EXPECT_EQ(border, 24u);
    EXPECT_TRUE(bad_edges(c.part.p.faces).empty());
}

TEST(Junctions, PairsThatMeetNoTestStayAsTheyAre) {
    struct Case {
        const char* what;
        qel::step::Surface first;
    };
    const double tilt = 4 * kDeg;
    // Each case misses by little or in one respect. The sphere's centre is at z = 2.12, 0.22 past
    // the cylinder's end at 1.9. The elbow's centre circle passes through (0, 0, 2) but leaves it
    // 4 degrees off the cylinder's axis. The fillet's minor radius is 0.18, while 0.2 is accepted
    // in the elbow and fillet test.
    const Case cases[] = {
        {"sphere 11 tol beyond the end", Sphere{{0, 0, 1.9 + 11 * kTol}, 1}},
        {"elbow axes 4 degrees off", Torus{{5, 0, 2}, {0, std::cos(tilt), std::sin(tilt)}, 5, 1}},
        {"fillet of minor radius 9 tol", Torus{{0, 0, 2}, {0, 0, 1}, 1 + 9 * kTol, 9 * kTol}},
        {"a torus with a cone", Torus{{0, 0, 2}, {0, 0, 1}, 1.2, 0.2}},
    };
    for (const Case& k : cases) {
        Capped c = capped();
        std::vector<FaceRegion> regions{{c.cap, k.first}, {c.cylinder, Cylinder{{0, 0, 1}, {0, 0, 1}, 1}}};
        // This torus has the same size as the accepted fillet, so only the cone as its partner
        // keeps the pair from being joined. The text is compared as a string because `==` on the
        // pointers would compare addresses.
        if (std::string(k.what) == "a torus with a cone") regions[1].surface = qel::step::Cone{{0, 0, 1}, {0, 0, 1}, 1, 1e-3};
        const std::size_t vertices = c.part.p.vertices.size();
        junction(c.part.p, regions, kTol);
        EXPECT_EQ(regions[0].faces, c.cap) << k.what;
        EXPECT_EQ(regions[1].faces, c.cylinder) << k.what;
        // An unchanged vertex count shows that no face was cut on the way, even if the sets came
        // out equal.
        EXPECT_EQ(c.part.p.vertices.size(), vertices) << k.what;
    }
}

TEST(Junctions, ElbowAndFilletJointsCutTheBorder) {
    // The elbow's centre circle has radius 5 and runs along z at (0, 0, 2). The fillet has major
    // radius 1.2 and minor radius 0.2, so its inner side has radius 1 and touches the cylinder at
    // z = 2.
    for (const qel::step::Surface& torus : {qel::step::Surface{Torus{{5, 0, 2}, {0, 1, 0}, 5, 1}},
                                            qel::step::Surface{Torus{{0, 0, 2}, {0, 0, 1}, 1 + 10 * kTol, 10 * kTol}}}) {
        Capped c = capped();
        const std::vector<FaceRegion> r = walk(c, torus);
        for (const Id f : r[0].faces)
            for (const Id v : face_nodes(c.part.p, f)) EXPECT_GE(z_of(c.part.p, v), 2 - 1e-5);
        // The lower pieces of the cut ring are added to the cylinder's region, which therefore has
        // more faces than before.
        EXPECT_GT(r[1].faces.size(), c.cylinder.size());
    }
}

TEST(Junctions, EqualOwnersAreNeverPaired) {
    Capped c = capped();
    // The same sphere and cylinder that are parted in the hemisphere test; only the equal owners
    // make the difference.
    std::vector<FaceRegion> regions{{c.cap, Sphere{{0, 0, 2}, 1}}, {c.cylinder, Cylinder{{0, 0, 1}, {0, 0, 1}, 1}}};
    const std::vector<std::uint64_t> owners{3, 3};
    junction(c.part.p, regions, kTol, &owners);
    EXPECT_EQ(regions[0].faces, c.cap);
    std::vector<FaceRegion> none;
    // An empty region list must simply be accepted.
    junction(c.part.p, none, kTol);
}

TEST(Junctions, JointAtEndNeedsSixtyDegreesOfBorder) {
    // Border points on the unit circle, one every 5 degrees: 60 degrees gives 13 points and 50
    // gives 11.
    const auto ring = [](double degrees, double z = 1.9) {
        std::vector<Vec3> pts;
        for (double a = 0; a <= degrees + 1e-9; a += 5) pts.push_back({std::cos(a * kDeg), std::sin(a * kDeg), z});
        return pts;
    };
    const Vec3 o{0, 0, 0}, z{0, 0, 1}, at{0, 0, 2};
    // The joint at z = 2 is 0.1, or 5 tol, past the end at 1.9, near enough to need no span. What
    // decides here is how much of the circle the border covers.
    EXPECT_TRUE(joint_at_end(o, z, at, ring(60), 0, 1.9, kTol, false));
    EXPECT_FALSE(joint_at_end(o, z, at, ring(50), 0, 1.9, kTol, false));
    EXPECT_FALSE(joint_at_end(o, z, at, {{1, 0, 1.9}}, 0, 1.9, kTol, false));  // a single point
    // 11 tol beyond the end: only a border running on from the end up to the
    // centre counts, and only where spans are allowed.
    const Vec3 beyond{0, 0, 1.9 + 11 * kTol};
    EXPECT_FALSE(joint_at_end(o, z, beyond, ring(90), 0, 1.9, kTol, true));
    EXPECT_FALSE(joint_at_end(o, z, beyond, ring(90, 2.0), 0, 1.9, kTol, false));
    // The ring at z = 2.0 lies between the end at 1.9 and the centre at 2.12, so it bridges the
    // gap; the ring at 1.9 above does not leave the end.
    EXPECT_TRUE(joint_at_end(o, z, beyond, ring(90, 2.0), 0, 1.9, kTol, true));
}

namespace {

// One triangle face (plane z-ish) in region A over three mesh triangles.
struct OneFace {
    Polyhedron p;
    Id face = 0;
    FaceSet a, b;
};

OneFace one_triangle(double low) {
    // Two corners are 0.06 above the plane z = 0 and `low` places the third, so that corner alone
    // decides whether the face is cut, snapped or moved whole.
    OneFace o{Polyhedron(Points{{0, 0, 3 * kTol}, {1, 0, 3 * kTol}, {0.5, 1, low}}), 0, {}, {}};
    o.face = add_face_from_nodes(o.p, Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, {4, 5, 6});
    o.a = {o.face};
    return o;
}

}  // namespace

TEST(JointCut, CrossingTriangleBecomesAQuadAndATriangle) {
    OneFace o = one_triangle(-2 * kTol);
    // A copy, because the cut empties the slot it is read from.
    const qel::step::Surface plane = o.p.faces[o.face]->surface;
    EdgeFaces incidence = edge_faces(o.p.faces);
    joint_cut(o.p, incidence, o.a, o.b, {0, 0, 0}, {0, 0, 1}, kTol);
    ASSERT_EQ(o.a.size(), 1u);
    ASSERT_EQ(o.b.size(), 1u);
    EXPECT_FALSE(o.p.faces[o.face].has_value());
    // The direction points to B's side. The two upper corners and the two cut points make B's
    // quad; the lower corner and the same cut points make A's triangle.
    const Id quad = *o.b.begin(), tri = *o.a.begin();
    EXPECT_EQ(face_nodes(o.p, quad).size(), 4u);
    EXPECT_EQ(face_nodes(o.p, tri).size(), 3u);
    for (const Id f : {quad, tri}) {
        EXPECT_EQ(o.p.faces[f]->surface, plane);
        // The mesh triangles are not shared out between the pieces: each one keeps the full list.
        EXPECT_EQ(o.p.tris[f], (std::vector<Id>{4, 5, 6}));
    }
    for (const Id v : face_nodes(o.p, tri)) EXPECT_LE(o.p.vertices[v][2], 1e-5);
    // The caller's map is updated along with the faces, so it can be used for the next cut without
    // rebuilding it.
    EXPECT_EQ(incidence, edge_faces(o.p.faces));
}

TEST(JointCut, NodesOnThePlaneDecideTheSideWithoutACut) {
    // The lower corner only 0.0000099 below the plane: the face lies on B's side.
    OneFace o = one_triangle(-0.0000099);
    EdgeFaces incidence = edge_faces(o.p.faces);
    joint_cut(o.p, incidence, o.a, o.b, {0, 0, 0}, {0, 0, 1}, kTol);
    EXPECT_TRUE(o.a.empty());
    EXPECT_EQ(o.b, FaceSet{o.face});
    joint_cut(o.p, incidence, o.a, o.b, {0, 0, 0}, {0, 0, 1}, kTol);  // a face of B stays in B
    EXPECT_EQ(o.b, FaceSet{o.face});

    // The zero direction puts every node on the plane: faces change sides.
    joint_cut(o.p, incidence, o.a, o.b, {0, 0, 0}, {0, 0, 0}, kTol);
    // With all nodes on the plane no corner speaks for a side, and the face passes from the set it
    // was in to the other one.
    EXPECT_EQ(o.a, FaceSet{o.face});
    EXPECT_TRUE(o.b.empty());
    EXPECT_EQ(o.p.vertices.size(), 3u);
}

TEST(JointCut, NodeNearThePlaneSnapsOntoItInsteadOfACut) {
    // The lower corner about 0.3 tol along its edges below the plane.
    OneFace o = one_triangle(-0.0003);
    EdgeFaces incidence = edge_faces(o.p.faces);
    joint_cut(o.p, incidence, o.a, o.b, {0, 0, 0}, {0, 0, 1}, kTol);
    EXPECT_NEAR(o.p.vertices[2][2], 0, 1e-12);
    EXPECT_EQ(o.p.vertices.size(), 3u);
    EXPECT_EQ(o.b, FaceSet{o.face});
}

TEST(Junctions, StageBReadsTheSmoothedFacesBackIntoCandidatesAndRounds) {
    Capped c = capped();
    // The faces are given in descending order on purpose, so the sorted list checked below must
    // come from the step and not from the input.
    SphereForm cap{{c.cap.rbegin(), c.cap.rend()}, {}, {0, 0, 2}, 1, 1, 0, false};
    std::vector<TorusCandidate> tori, spheres{cap};
    Shape side;
    side.facets.assign(c.cylinder.begin(), c.cylinder.end());
    side.axis = {0, 0, 1};
    side.centre = {0, 0, 1};
    side.r = 1;
    std::vector<Chain> chains{{{side}, {}}};
    smooth_junctions(c.part.p, tori, spheres, chains, kTol);
    ASSERT_EQ(spheres.size(), 1u);
    const auto& faces = std::get<SphereForm>(spheres[0]).faces;
    EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end()));
    for (const Id f : faces)
        for (const Id v : face_nodes(c.part.p, f)) EXPECT_GE(z_of(c.part.p, v), 2 - 1e-5);
    // The round's facets are written back into its chain link, including the pieces cut from the
    // cap's lowest ring.
    EXPECT_GT(chains[0].links[0].facets.size(), c.cylinder.size());
}

}  // namespace facet_stage_b_junctions_test
