/*
 * Checks the steps that shift fitted planes, cylinders, tori and spheres by fractions of a
 * tolerance until neighbouring faces agree on a plane, an axis, a radius or a tangency. Builder
 * functions make small polyhedra in which shared node pairs give the neighbours and triangle
 * counts give the weight of a face. A table of cases builds a model, runs one step on it in place
 * while its trace text is captured, then compares surfaces and trace with the expected result.
 * Offsets are written as multiples of the tolerance and often lie just inside or just outside a
 * limit. Two further tests cover a ball joint of three pipes and the journal of an open edit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "qel/facet/arcs/alignment.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_alignment_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double kTol = 0.01;

// Faces over abstract nodes: face k has the one loop loops[k] and counts[k]
// mesh triangles over the first three nodes of that loop. Node i sits at
// (i, i * i, 0); only the alignment steps that read the mesh care.
Polyhedron faces_of(const std::vector<std::vector<Id>>& loops, const std::vector<Surface>& surfaces,
                    const std::vector<unsigned>& counts) {
    // One more than the highest id named in a loop, so each named node gets a vertex.
    Id nodes = 0;
    for (const auto& loop : loops)
        for (const Id v : loop) nodes = std::max(nodes, v + 1);
    Points v;
    // Points of a parabola: no three of them lie on one line, so a triangle over three different
    // nodes is never degenerate.
    for (Id i = 0; i < nodes; ++i) v.push_back({double(i), double(i * i), 0});
    Polyhedron p(std::move(v));
    for (std::size_t k = 0; k < loops.size(); ++k) {
        std::vector<Id> tris;
        for (unsigned t = 0; t < counts[k]; ++t) {
            // The size before the push is the id of the triangle about to be added.
            tris.push_back(p.triangles.size());
            // The same triangle is repeated counts[k] times, since the count matters here and not
            // the area. The loop must have at least three nodes.
            p.triangles.push_back(qel::facet::triangle_of(loops[k][0], loops[k][1], loops[k][2]));
        }
        // Faces are added in the order of the loops, and the checks rely on that when they address
        // a face by its position in the list.
        add_face_from_nodes(p, surfaces[k], {loops[k]}, std::move(tris));
    }
    return p;
}

// Quads in a row, each sharing one edge with the next.
Polyhedron strip(const std::vector<Surface>& surfaces, std::vector<unsigned> counts = {}) {
    std::vector<std::vector<Id>> loops;
    // Quad 0 is 0, 1, 3, 2 and quad 1 is 2, 3, 5, 4. They share the edge between 2 and 3 and run
    // along it in opposite directions, as neighbours on a consistently oriented surface do.
    for (Id i = 0; i < surfaces.size(); ++i) loops.push_back({2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2});
    // Faces without a given count get one triangle, so an empty list means one for each face.
    counts.resize(surfaces.size(), 1);
    return faces_of(loops, surfaces, counts);
}

// Face 0, a polygon of at least three sides, with one side shared with each
// further face.
Polyhedron star(const std::vector<Surface>& surfaces) {
    // With two neighbours the polygon still has three sides and the third stays unshared. The list
    // must hold at least the surface of face 0, or the subtraction wraps around.
    const Id k = surfaces.size() - 1, sides = std::max<Id>(k, 3);
    std::vector<std::vector<Id>> loops{{}};
    for (Id j = 0; j < sides; ++j) loops[0].push_back(j);
    // Neighbour j runs along side j against the direction of face 0 and adds two nodes of its own.
    // With three neighbours, face 1 is 1, 0, 3, 4 and face 3 is 0, 2, 7, 8; the modulo closes the
    // polygon at its last side.
    for (Id j = 0; j < k; ++j) loops.push_back({(j + 1) % sides, j, sides + 2 * j, sides + 2 * j + 1});
    return faces_of(loops, surfaces, std::vector<unsigned>(surfaces.size(), 1));
}

// One plane face z = 0 over mesh nodes at the heights z (times tol): the first
// three at (0, 0), (1, 0), (0, 1), the others spread out.
Polyhedron plane_patch(const std::vector<double>& z) {
    Points v;
    for (std::size_t i = 0; i < z.size(); ++i) {
        // From node 3 on, nodes fill rows of five starting at y = 2, clear of the first three:
        // node 3 is at (3, 2), node 5 at (0, 3) and node 11 at (1, 4).
        const double x = i == 1 ? 1 : i < 3 ? 0 : double(i % 5), y = i == 2 ? 1 : i < 3 ? 0 : double(i / 5 + 2);
        v.push_back({x, y, z[i] * kTol});
    }
    Polyhedron p(std::move(v));
    std::vector<Id> tris;
    for (Id i = 0; i < z.size(); i += 3) {
        // The last triangle is pulled back so that leftover nodes are covered too. With 11 nodes
        // the triangles start at 0, 3, 6 and 8. Fewer than three nodes would make the subtraction
        // wrap around.
        const Id a = std::min<Id>(i, z.size() - 3);
        tris.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(a, a + 1, a + 2));
    }
    // The loop names three nodes; the others belong to the face through its triangles alone. The
    // surface starts at z = 0 whatever the heights are, so a refit shows up as a move away from
    // it.
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, std::move(tris));
    return p;
}

// Three heights in one slab at h, `others` more each alone far below.
std::vector<double> slab_heights(double h, unsigned others) {
    std::vector<double> z{h, h, h};
    // Nine others run from -0.50 down to -0.58. These are multiples of the tolerance, which
    // plane_patch applies.
    for (unsigned i = 0; i < others; ++i) z.push_back(-0.5 - 0.01 * i);
    return z;
}

// The face must exist. If a step has changed the kind of its surface, std::get throws and the test
// fails. The reference points into p.
template <class S>
const S& surface(const Polyhedron& p, Id f) {
    return std::get<S>(p.faces[f]->surface);
}

// An absolute distance with the limit included; a NaN coordinate makes it false.
bool near(const Vec3& a, const Vec3& b, double eps = 1e-12) { return norm(sub(a, b)) <= eps; }

const Vec3 kZ{0, 0, 1};

// The three pipes of a ball joint along x, y and z, each missing the origin by
// half a tolerance; `aligned` pipes are marked as aligned before the call.
struct Joint {
    Polyhedron p;
    // Ids returned by the step: 0 is the ball, 1 to 3 are the pipes along x, y and z.
    FaceSet changed;
    std::string trace;
};
Joint ball_joint(const FaceSet& aligned) {
    // The pipe along x runs at y = h, the one along y at z = h and the one along z at x = h, so
    // any two axes pass each other at the distance h.
    const double h = 0.5 * kTol;
    Joint j{star({Sphere{{0, 0, 0}, 1}, Cylinder{{0, h, 0}, {1, 0, 0}, 1}, Cylinder{{0, 0, h}, {0, 1, 0}, 1},
                  Cylinder{{h, 0, 0}, kZ, 1}}),
            {},
            {}};
    j.changed = sphere_joints(j.p, kTol, aligned);
    return j;
}

struct Case {
    const char* what;
    // Builds a fresh model for the case, so no case sees the changes of another.
    std::function<Polyhedron()> model;
    // Changes the model in place; many cases also check here what the step returns, which is not
    // passed on to check.
    std::function<void(Polyhedron&)> run;
    // Gets the model after the run and the text traced during the run alone.
    std::function<void(const Polyhedron&, const std::string& trace)> check;
};

TEST(ArcsAlignment, WorkedCases) {
    const double t = kTol;
    const Case cases[] = {
        // Same planes: the refit needs 12 mesh nodes, a quarter of them in one slab.
        {"11 nodes are never refitted", [] { return plane_patch(slab_heights(0.05, 8)); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [](const Polyhedron& p, const std::string& trace) {
             // Three of 11 nodes are more than a quarter, so it is the node count that prevents
             // the refit. Exact equality shows that the plane was not even rewritten.
             EXPECT_EQ(surface<Plane>(p, 0), (Plane{{0, 0, 0}, kZ}));
             EXPECT_EQ(trace, "");
         }},
        {"12 nodes, 3 in a slab: refitted onto the slab", [] { return plane_patch(slab_heights(0.05, 9)); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [t](const Polyhedron& p, const std::string& trace) {
             const Plane& plane = surface<Plane>(p, 0);
             // Three of 12 nodes are exactly a quarter, which is enough: the plane goes from 0 to
             // the slab's height.
             EXPECT_NEAR(plane.origin[2], 0.05 * t, 1e-15);
             EXPECT_TRUE(near(plane.normal, kZ));
             EXPECT_EQ(trace, "same_planes 0: refit moves 5.00 µm\n");
         }},
        {"13 nodes, 3 in a slab: too scattered", [] { return plane_patch(slab_heights(0.05, 10)); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [](const Polyhedron& p, const std::string&) { EXPECT_EQ(surface<Plane>(p, 0), (Plane{{0, 0, 0}, kZ})); }},
        {"a refit of less than 0.01 tol is not made", [] { return plane_patch(slab_heights(0.005, 9)); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [](const Polyhedron& p, const std::string& trace) {
             // The node count and the quarter are both met, so the small shift of 0.005 tol is
             // what keeps the plane.
             EXPECT_EQ(surface<Plane>(p, 0), (Plane{{0, 0, 0}, kZ}));
             EXPECT_EQ(trace, "");
         }},
        {"a refit of more than 0.2 tol is not made", [] { return plane_patch(slab_heights(0.3, 9)); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [](const Polyhedron& p, const std::string& trace) {
             // Again 3 of 12 nodes share a slab; here the shift of 0.3 tol is too long.
             EXPECT_EQ(surface<Plane>(p, 0), (Plane{{0, 0, 0}, kZ}));
             EXPECT_EQ(trace, "");
         }},
        {"coplanar faces facing apart: the smaller takes the reversed unit normal",
         [t] { return strip({Plane{{0, 0, 0}, {0, 0, 2}}, Plane{{5, 5, 0.05 * t}, {0, 0, -1}}}, {3, 1}); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [](const Polyhedron& p, const std::string&) {
             // Three triangles against one make face 0 the master, and a master keeps its own
             // normal, even one of length 2.
             EXPECT_EQ(surface<Plane>(p, 0), (Plane{{0, 0, 0}, {0, 0, 2}}));
             // The origin comes from the master. The normal is the master's line at unit length,
             // turned so that the face still looks down.
             EXPECT_EQ(surface<Plane>(p, 1), (Plane{{0, 0, 0}, {0, 0, -1}}));
         }},
        {"a plane near a taken plane but not near its master stays",
         [t] {
             // The counts 3, 2, 1 fix the order. Plane 1 is 0.08 tol from both others, while plane
             // 2 is 0.16 tol from plane 0.
             return strip({Plane{{0, 0, 0}, kZ}, Plane{{1, 0, 0.08 * t}, kZ}, Plane{{2, 0, 0.16 * t}, kZ}}, {3, 2, 1});
         },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [t](const Polyhedron& p, const std::string&) {
             EXPECT_EQ(surface<Plane>(p, 1), (Plane{{0, 0, 0}, kZ}));
             // Plane 2 is measured against the master and not against plane 1, which has joined
             // it. Otherwise a chain of close planes could drift by more than the limit.
             EXPECT_EQ(surface<Plane>(p, 2), (Plane{{2, 0, 0.16 * t}, kZ}));
         }},
        {"equal triangle counts: the lower id is the master",
         [t] { return strip({Plane{{0, 0, 0.05 * t}, kZ}, Plane{{1, 0, 0}, kZ}}, {2, 2}); },
         [](Polyhedron& p) { same_planes(p, kTol); },
         [t](const Polyhedron& p, const std::string&) {
             // On a tie face 1 moves up to face 0, although its own plane lies at the rounder
             // height.
             EXPECT_EQ(surface<Plane>(p, 1), (Plane{{0, 0, 0.05 * t}, kZ}));
         }},
        // Tangent cylinders.
        {"a cylinder 0.9 tol off its one plane moves onto it",
         [t] { return strip({Plane{{0, 0, 0}, kZ}, Cylinder{{0, 0, 2 + 0.9 * t}, {1, 0, 0}, 2}}); },
         [](Polyhedron& p) {
             FaceSet aligned;
             tangent_cylinders(p, kTol, aligned);
             // The step reports through the set it is given: the id of the moved cylinder is added
             // to it.
             EXPECT_EQ(aligned, FaceSet{1});
         },
         [](const Polyhedron& p, const std::string&) {
             // Tangency puts the axis at the height of the radius, 2 above the plane; the radius
             // itself stays untouched.
             EXPECT_TRUE(near(surface<Cylinder>(p, 1).origin, {0, 0, 2}));
             EXPECT_EQ(surface<Cylinder>(p, 1).r, 2);
         }},
        {"at 1.1 tol the plane is no tangent plane",
         [t] { return strip({Plane{{0, 0, 0}, kZ}, Cylinder{{0, 0, 2 + 1.1 * t}, {1, 0, 0}, 2}}); },
         [](Polyhedron& p) {
             FaceSet aligned;
             tangent_cylinders(p, kTol, aligned);
             EXPECT_TRUE(aligned.empty());
         },
         [t](const Polyhedron& p, const std::string& trace) {
             EXPECT_EQ(surface<Cylinder>(p, 1).origin, (Vec3{0, 0, 2 + 1.1 * t}));
             // The line shows that the cylinder was looked at and its plane rejected, not that the
             // cylinder was skipped.
             EXPECT_EQ(trace, "tangent_cylinders 1: 0 planes\n");
         }},
        {"a slot between parallel planes is left alone",
         [t] {
             // The planes are 4 apart and the radius is 2, so the axis sits 0.5 tol off the middle
             // and is that far from tangency with both.
             return strip({Plane{{0, 0, 0}, {0, 0, -1}}, Cylinder{{0, 0, 2 + 0.5 * t}, {1, 0, 0}, 2},
                           Plane{{0, 0, 4}, kZ}});
         },
         [](Polyhedron& p) {
             FaceSet aligned;
             tangent_cylinders(p, kTol, aligned);
         },
         [t](const Polyhedron& p, const std::string& trace) {
             EXPECT_EQ(surface<Cylinder>(p, 1).origin, (Vec3{0, 0, 2 + 0.5 * t}));
             // Both planes count as tangent and still nothing moves: parallel planes have no
             // common line from which to place the axis.
             EXPECT_EQ(trace, "tangent_cylinders 1: 2 planes\n");
         }},
        {"a rounded inside corner sits exactly in both planes' corner",
         [t] {
             // The axis is 0.4 tol and 0.3 tol off its place and tilted by about a thousandth, so
             // the step has to correct both position and direction.
             return star({Cylinder{{2 + 0.4 * t, 2 - 0.3 * t, 0}, normalized({0.0008, -0.0005, 1}), 2},
                          Plane{{0, 0, 0}, {1, 0, 0}}, Plane{{0, 0, 0}, {0, 1, 0}}});
         },
         [](Polyhedron& p) {
             FaceSet aligned;
             tangent_cylinders(p, kTol, aligned);
             EXPECT_EQ(aligned, FaceSet{0});
         },
         [](const Polyhedron& p, const std::string&) {
             const Cylinder& c = surface<Cylinder>(p, 0);
             // The axis becomes parallel to both planes, x = 0 and y = 0, which leaves only the z
             // direction. The radius then fixes its place at 2 from each of them.
             EXPECT_TRUE(near(c.axis, kZ));
             EXPECT_NEAR(c.origin[0], 2, 1e-12);
             EXPECT_NEAR(c.origin[1], 2, 1e-12);
             EXPECT_EQ(c.r, 2);
         }},
        {"three tangent planes: left alone",
         [] {
             // The planes x = 2, x = -2 and y = 2 all touch the cylinder exactly.
             return star({Cylinder{{0, 0, 0}, kZ, 2}, Plane{{2, 0, 0}, {1, 0, 0}}, Plane{{-2, 0, 0}, {-1, 0, 0}},
                          Plane{{0, 2, 0}, {0, 1, 0}}});
         },
         [](Polyhedron& p) {
             FaceSet aligned;
             tangent_cylinders(p, kTol, aligned);
         },
         [](const Polyhedron& p, const std::string& trace) {
             EXPECT_EQ(surface<Cylinder>(p, 0), (Cylinder{{0, 0, 0}, kZ, 2}));
             // The cylinder already fits, so its surface alone would not show a decision; the
             // count of three in the trace does.
             EXPECT_EQ(trace, "tangent_cylinders 0: 3 planes\n");
         }},
        // Same axes.
        {"rounded shoulder: torus and second cylinder onto the first one's axis",
         [t] {
             // Five triangles make cylinder 0 the leader. The torus touches both cylinders and so
             // links them into one shoulder.
             return strip({Cylinder{{0, 0, 0}, kZ, 5}, Torus{{0.05 * t, 0, 2}, kZ, 4, 1},
                           Cylinder{{0, 0.05 * t, 3}, {0, 0, -1}, 4}},
                          {5, 2, 3});
         },
         [](Polyhedron& p) { same_axes(p, kTol, {}); },
         [](const Polyhedron& p, const std::string& trace) {
             // The centre moves straight across to the axis and keeps its height of 2.
             EXPECT_EQ(surface<Torus>(p, 1), (Torus{{0, 0, 2}, kZ, 4, 1}));
             // The second cylinder keeps its own direction.
             EXPECT_EQ(surface<Cylinder>(p, 2), (Cylinder{{0, 0, 3}, {0, 0, -1}, 4}));
             // Both followers move by the same 0.05 tol. The opposite direction of the second
             // cylinder does not count as a turn.
             EXPECT_EQ(qel::test::count_of(trace, " onto 0: moves 5.000 µm, turns 0.0"), 2u);
         }},
        {"coaxial cylinders without a torus: grouped, unchanged",
         [t] { return strip({Cylinder{{0, 0, 0}, kZ, 5}, Cylinder{{0.05 * t, 0, 3}, kZ, 4}}); },
         [](Polyhedron& p) { same_axes(p, kTol, {}); },
         [t](const Polyhedron& p, const std::string& trace) {
             EXPECT_EQ(surface<Cylinder>(p, 1).origin, (Vec3{0.05 * t, 0, 3}));
             // Searching backwards from position 0 tests for a prefix: the trace must begin with
             // the group line.
             EXPECT_EQ(trace.rfind("same_axes group [(0, false, \"Cylinder", 0), 0u) << trace;
             // One line break means that the group line stands alone and no move was reported.
             EXPECT_EQ(qel::test::count_of(trace, "\n"), 1u);
         }},
        {"a torus touching neither cylinder forms its own group",
         [t] {
             // The plane sits between the cylinders and the torus in the row, so the torus shares
             // no edge with either cylinder, although its axis is only 0.05 tol from theirs.
             return strip({Cylinder{{0, 0, 0}, kZ, 5}, Cylinder{{0, 0, 3}, kZ, 4}, Plane{{0, 0, 9}, kZ},
                           Torus{{0.05 * t, 0, 2}, kZ, 4, 1}});
         },
         [](Polyhedron& p) { same_axes(p, kTol, {}); },
         [t](const Polyhedron& p, const std::string&) {
             EXPECT_EQ(surface<Torus>(p, 3).center, (Vec3{0.05 * t, 0, 2}));
         }},
        {"an aligned face leads; an aligned member keeps its surface",
         [t] {
             // The torus has the most triangles, nine, but it is not marked as aligned, and that
             // mark outweighs the count.
             return strip({Cylinder{{0.05 * t, 0, 0}, kZ, 5}, Torus{{0, 0, 2}, kZ, 4, 1},
                           Cylinder{{0, 0.05 * t, 3}, kZ, 4}},
                          {1, 9, 5});
         },
         [](Polyhedron& p) { same_axes(p, kTol, {0, 2}); },
         [t](const Polyhedron& p, const std::string& trace) {
             // Face 2 leads (aligned, more triangles than face 0); face 0 keeps its axis.
             EXPECT_EQ(surface<Torus>(p, 1).center, (Vec3{0, 0.05 * t, 2}));
             // Face 0 is aligned too, so it stays 0.05 tol off the leader's axis instead of losing
             // its earlier alignment.
             EXPECT_EQ(surface<Cylinder>(p, 0).origin, (Vec3{0.05 * t, 0, 0}));
             EXPECT_EQ(qel::test::count_of(trace, "same_axes 1 onto 2: "), 1u);
             // Together with the line above, this shows that face 1 was the one member moved.
             EXPECT_EQ(qel::test::count_of(trace, "onto"), 1u);
         }},
        // Sphere, torus and bend alignment.
        {"hemispherical cap: onto the axis with the cylinder's radius",
         [t] { return strip({Sphere{{0.5 * t, 0, 0}, 1 + 0.3 * t}, Cylinder{{0, 0, -2}, kZ, 1}}); },
         [](Polyhedron& p) { EXPECT_EQ(sphere_joints(p, kTol, {}), FaceSet{0}); },
         [](const Polyhedron& p, const std::string&) {
             // The centre goes to the nearest point of the axis, not to the cylinder's origin at z
             // = -2, and the radius drops from 1 + 0.3 tol to 1.
             EXPECT_EQ(surface<Sphere>(p, 0), (Sphere{{0, 0, 0}, 1}));
             EXPECT_EQ(surface<Cylinder>(p, 1), (Cylinder{{0, 0, -2}, kZ, 1}));
         }},
        {"two parallel pipes in one ball: no meeting point",
         [t] {
             // The axes run side by side 0.6 tol apart, so no point of the ball could lie on both.
             return star({Sphere{{0, 0, 0}, 1}, Cylinder{{0.3 * t, 0, 1}, kZ, 1}, Cylinder{{-0.3 * t, 0, -1}, kZ, 1}});
         },
         [](Polyhedron& p) { EXPECT_TRUE(sphere_joints(p, kTol, {}).empty()); },
         [](const Polyhedron& p, const std::string&) { EXPECT_EQ(surface<Sphere>(p, 0), (Sphere{{0, 0, 0}, 1})); }},
        {"boss top rounding: major radius exactly 9, centre exactly 1 below the top",
         [t] {
             return star({Torus{{0.3 * t, 0, 4 + 0.1 * t}, normalized({0.0002, 0, 1}), 9 + 0.1 * t, 1},
                          Cylinder{{0, 0, 0}, kZ, 10}, Plane{{3, 1, 5}, kZ}});
         },
         [](Polyhedron& p) { EXPECT_EQ(fillet_rings(p, kTol), FaceSet{0}); },
         [](const Polyhedron& p, const std::string&) {
             const Torus& torus = surface<Torus>(p, 0);
             // The major radius is the cylinder's radius less the tube's, 10 - 1 = 9. It is
             // compared exactly because it is derived from the neighbours and not fitted.
             EXPECT_EQ(torus.major, 9.0);
             EXPECT_EQ(torus.minor, 1.0);
             EXPECT_EQ(torus.axis, kZ);
             // The centre height is the plane's less the tube radius, 5 - 1 = 4, on the cylinder's
             // axis.
             EXPECT_TRUE(near(torus.center, {0, 0, 4}, 1e-14));
         }},
        {"pocket bottom rounding: the same from below",
         [t] {
             return star({Torus{{0, -0.2 * t, 1 - 0.1 * t}, {0, 0, -1}, 9 - 0.1 * t, 1},
                          Cylinder{{0, 0, 7}, kZ, 10}, Plane{{0, 0, 0}, kZ}});
         },
         [](Polyhedron& p) { EXPECT_EQ(fillet_rings(p, kTol), FaceSet{0}); },
         [](const Polyhedron& p, const std::string&) {
             const Torus& torus = surface<Torus>(p, 0);
             EXPECT_EQ(torus.major, 9.0);
             // The torus is put straight but keeps its own sense, here against the cylinder's
             // axis.
             EXPECT_EQ(torus.axis, (Vec3{0, 0, -1}));
             // The centre lies above the floor, at 0 + 1. The plane normal points up as in the
             // boss case, so it cannot be what tells the two sides apart.
             EXPECT_TRUE(near(torus.center, {0, 0, 1}, 1e-14));
         }},
        {"a torus 0.05 tol above its plane is lowered onto it",
         [t] { return strip({Plane{{0, 0, 0}, {0, 0, 2}}, Torus{{0, 0, 1 + 0.05 * t}, normalized({0.01, 0, 1}), 4, 1}}); },
         [](Polyhedron& p) { EXPECT_EQ(tori_on_planes(p, kTol, {}), FaceSet{1}); },
         [](const Polyhedron& p, const std::string&) {
             // The right height is the tube radius, 1. The plane's normal has length 2, so using
             // it without normalizing would give a wrong distance.
             EXPECT_TRUE(near(surface<Torus>(p, 1).center, {0, 0, 1}, 1e-14));
             // The tilt of about 0.01 is removed as well: the axis becomes the plane's unit
             // normal.
             EXPECT_EQ(surface<Torus>(p, 1).axis, kZ);
         }},
        {"at 0.15 tol it stays",
         [t] { return strip({Plane{{0, 0, 0}, kZ}, Torus{{0, 0, 1 + 0.15 * t}, kZ, 4, 1}}); },
         [](Polyhedron& p) { EXPECT_TRUE(tori_on_planes(p, kTol, {}).empty()); },
         [t](const Polyhedron& p, const std::string&) {
             // The limit of this step lies between 0.05 and 0.15 tol, far tighter than the one for
             // tangent cylinders.
             EXPECT_EQ(surface<Torus>(p, 1).center, (Vec3{0, 0, 1 + 0.15 * t}));
         }},
        {"a tube bend: the tube takes the torus's tube radius",
         [t] { return strip({Torus{{0, 0, 0}, kZ, 25, 2 + 0.05 * t}, Cylinder{{25, 0, 0.03 * t}, {0, 1, 0}, 2}}); },
         [](Polyhedron& p) { EXPECT_EQ(tube_bends(p, kTol, {}), (FaceSet{0, 1})); },
         [t](const Polyhedron& p, const std::string&) {
             // The tube's axis drops by 0.03 tol into the plane of the bend's centre line, and its
             // radius grows by 0.05 tol to match the torus.
             EXPECT_EQ(surface<Cylinder>(p, 1), (Cylinder{{25, 0, 0}, {0, 1, 0}, 2 + 0.05 * t}));
             EXPECT_EQ(surface<Torus>(p, 0).major, 25);
         }},
        {"a tube kept tangent to a plane does not change its radius",
         [t] {
             // The plane at z = -2 touches the tube of radius 2. With the torus's radius the tube
             // would reach 0.05 tol beyond it.
             return strip({Torus{{0, 0, 0}, kZ, 25, 2 + 0.05 * t}, Cylinder{{25, 0, 0}, {0, 1, 0}, 2},
                           Plane{{0, 0, -2}, {0, 0, -1}}});
         },
         [](Polyhedron& p) { EXPECT_TRUE(tube_bends(p, kTol, {}).empty()); },
         [](const Polyhedron& p, const std::string&) { EXPECT_EQ(surface<Cylinder>(p, 1).r, 2); }},
        {"bend radius 24.99985 becomes 25.0, the centre 1.5e-4 away from the tube",
         [] { return strip({Torus{{0, 0, 0}, kZ, 24.99985, 2}, Cylinder{{24.99985, 0, 0}, {0, 1, 0}, 2}}); },
         [](Polyhedron& p) { bend_radii(p, tube_bends(p, kTol, {})); },
         [](const Polyhedron& p, const std::string&) {
             const Torus& torus = surface<Torus>(p, 0);
             EXPECT_EQ(torus.major, 25.0);
             // The tube stays in place, so the centre backs away by what the radius gains:
             // 24.99985 - 25 = -0.00015.
             EXPECT_NEAR(torus.center[0], -1.5e-4, 1e-12);
             // The distance from the centre to the tube's axis equals the new major radius, which
             // keeps bend and tube tangent.
             EXPECT_NEAR(distance_from_line(torus.center, {24.99985, 0, 0}, {0, 1, 0}), 25.0, 1e-9);
         }},
        {"bend radius 24.9997 stays",
         [] { return strip({Torus{{0, 0, 0}, kZ, 24.9997, 2}, Cylinder{{24.9997, 0, 0}, {0, 1, 0}, 2}}); },
         [](Polyhedron& p) { bend_radii(p, tube_bends(p, kTol, {})); },
         [](const Polyhedron& p, const std::string&) { EXPECT_EQ(surface<Torus>(p, 0).major, 24.9997); }},
        {"a 90-degree bend between two tubes needs too long a move",
         [] {
             // The centre would have to back away by 0.00015 from each of two perpendicular tubes,
             // about 0.00021 along the diagonal, which is more than the single-tube case needs.
             return strip({Cylinder{{24.99985, 0, 0}, {0, -1, 0}, 2}, Torus{{0, 0, 0}, kZ, 24.99985, 2},
                           Cylinder{{0, 24.99985, 0}, {-1, 0, 0}, 2}});
         },
         [](Polyhedron& p) {
             const FaceSet bends = tube_bends(p, kTol, {});
             // All three faces are recognized as a bend, so the unchanged radius is the decision
             // of bend_radii.
             EXPECT_EQ(bends, (FaceSet{0, 1, 2}));
             bend_radii(p, bends);
         },
         [](const Polyhedron& p, const std::string&) { EXPECT_EQ(surface<Torus>(p, 1).major, 24.99985); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = c.model();
        // The model is built outside the capture, so the trace holds text from the run alone.
        const std::string trace = qel::test::traced([&] { c.run(p); });
        c.check(p, trace);
    }
}

TEST(ArcsAlignment, BallJointOfThreePipes) {
    const double h = 0.5 * kTol;
    {
        SCOPED_TRACE("no pipe aligned: the least-squares point, every pipe onto it");
        const Joint j = ball_joint({});
        const Sphere& s = surface<Sphere>(j.p, 0);
        // In x, the pipe along y asks for 0 and the pipe along z for h, while the pipe along x
        // does not care; the squares balance at h / 2. The same holds in y and z.
        EXPECT_TRUE(near(s.center, {h / 2, h / 2, h / 2}, 1e-15));
        EXPECT_EQ(j.changed, (FaceSet{0, 1, 2, 3}));
        for (Id f = 1; f <= 3; ++f) {
            const Cylinder& c = surface<Cylinder>(j.p, f);
            // Moving the ball is not enough: each axis has to be shifted until it passes through
            // the new centre.
            EXPECT_LT(distance_from_line(s.center, c.origin, c.axis), 1e-15);
        }
    }
    {
        SCOPED_TRACE("one pipe aligned: onto its axis, the others move");
        const Joint j = ball_joint({1});
        // The nearest point to the old centre on the fixed axis y = h, z = 0. A least-squares
        // point along that axis would lie at x = h / 2 instead.
        EXPECT_TRUE(near(surface<Sphere>(j.p, 0).center, {0, h, 0}, 1e-15));
        EXPECT_EQ(j.changed, (FaceSet{0, 2, 3}));
        // The aligned pipe must stay exactly as it was, since other faces may already depend on
        // its place.
        EXPECT_EQ(surface<Cylinder>(j.p, 1).origin, (Vec3{0, h, 0}));
    }
    {
        SCOPED_TRACE("two aligned pipes that miss each other: nothing changes");
        // Neither axis may move and they pass each other at h, half a tolerance, so no centre fits
        // both.
        const Joint j = ball_joint({1, 2});
        EXPECT_TRUE(j.changed.empty());
        EXPECT_EQ(surface<Sphere>(j.p, 0).center, (Vec3{0, 0, 0}));
    }
}

TEST(ArcsAlignment, MemberAlreadyOnTheAxisIsNotSaved) {
    // All three axes coincide exactly, so there is nothing to correct.
    Polyhedron p = strip({Cylinder{{0, 0, 0}, kZ, 5}, Torus{{0, 0, 2}, kZ, 4, 1}, Cylinder{{0, 0, 3}, kZ, 4}}, {5, 2, 3});
    // Opens the edit whose journal is read below; the journal has to be inspected before the
    // commit.
    begin(p);
    const std::string trace = qel::test::traced([&] { same_axes(p, kTol, {}); });
    // A member that already fits must not be recorded as changed, even though its group was
    // examined.
    EXPECT_TRUE(p.journal->saved_faces.empty());
    EXPECT_EQ(qel::test::count_of(trace, "onto"), 0u);
    commit(p);
}

}  // namespace

}  // namespace facet_arcs_alignment_test
