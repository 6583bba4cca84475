#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "force_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "solid_builders.hpp"
#include "top_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_force_merges_test {

using namespace qel::facet;
using namespace qel::test;
using qel::step::Cylinder;
using qel::step::Extrusion;
using qel::step::HeightField;
using qel::step::Pipe;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::TubeField;
using qel::step::Vec3;

namespace {

std::size_t live_faces(const Polyhedron& p) {
    return static_cast<std::size_t>(std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f.has_value(); }));
}

// Gives face f `count` mesh triangles, copies of its first one.
void set_triangle_count(Polyhedron& p, Id f, std::size_t count) {
    const Triangle t = p.triangles.at(p.tris.at(f).front());
    p.tris[f].clear();
    for (std::size_t i = 0; i < count; ++i) {
        p.tris[f].push_back(p.triangles.size());
        p.triangles.push_back(t);
    }
}

TEST(PlaneDeviations, KeepsLivePlanesWithinTheLimitInclusive) {
    const double tol = 0.25;
    FaceTable faces(5);
    faces[0] = qel::step::Face{Plane{{0, 0, 0}, {0, 0, 1}}, {}, {}};
    faces[1] = qel::step::Face{Plane{{0, 0, 0.0025}, {0, 0, 1}}, {}, {}};
    faces[2] = qel::step::Face{Cylinder{{0, 0, 0}, {1, 0, 0}, 0.25}, {}, {}};
    faces[4] = qel::step::Face{Plane{{0, 0, -0.01}, {0, 0, 1}}, {}, {}};
    const Points at_tol{{0, 0, 0.25}, {1, 0, 0.1}, {0, 0, std::numeric_limits<double>::quiet_NaN()}};
    const std::vector<PlaneDeviation> got = plane_deviations({0, 1, 2, 3, 4}, faces, {0, 1, 2}, at_tol, tol);
    // Face 0 at exactly tol; face 1 at 0.2475; the cylinder and the empty slot
    // never count; face 4 at 0.26 is past the limit (1.04 tol).
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (PlaneDeviation{0.25, 0}));
    EXPECT_EQ(got[1].face, 1u);
    EXPECT_EQ(plane_deviations({0}, faces, {}, at_tol, tol), (std::vector<PlaneDeviation>{{0, 0}}));
    const Points past{{0, 0, 1.01 * tol}};
    EXPECT_TRUE(plane_deviations({0}, faces, {0}, past, tol).empty());
    EXPECT_THROW(plane_deviations({5}, faces, {0}, past, tol), qel::InternalFault);
    EXPECT_THROW(plane_deviations({0}, faces, {3}, past, tol), qel::InternalFault);
}

TEST(FlattenFreeform, FreeFormFacesGoToTheirBiggestCarryingPlane) {
    const Surface field = HeightField{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 3}, {0, 1}, 4, 4, std::vector<double>(16, 0)};
    const Surface tube = TubeField{{1.5, 0.5, 0}, {1, 0, 0}, {0, 0, 1}, 0, {0, 6.28}, 4, 4, std::vector<double>(16, 1)};
    struct Case {
        const char* what;
        Surface middle;     // the surface of the middle strip
        std::size_t a, c;   // triangle counts of the strips beside it
        Id kept;            // the side strip left as it was
        bool joined;
    };
    const Case cases[] = {
        {"height field, equal planes: lower id first", field, 2, 2, sp_strip_c, true},
        {"tube field is free-form too", tube, 2, 2, sp_strip_c, true},
        {"40 triangles before 12", field, 12, 40, sp_strip_a, true},
        {"a pipe is never taken", Pipe{}, 2, 2, 0, false},
        {"an extrusion is never taken", Extrusion{}, 2, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = strip_plate({1, 1, 1, 1});
        face_mut(p, sp_strip_b).surface = c.middle;
        set_triangle_count(p, sp_strip_a, c.a);
        set_triangle_count(p, sp_strip_c, c.c);
        const Polyhedron before = clone_polyhedron(p);
        flatten_freeform(p, 0.01);
        if (!c.joined) {
            EXPECT_TRUE(same_solid(p, before));
            continue;
        }
        EXPECT_FALSE(p.faces[sp_strip_b]);
        EXPECT_TRUE(p.faces[c.kept]);
        EXPECT_EQ(live_faces(p), 7u);
        EXPECT_TRUE(std::holds_alternative<Plane>(p.faces.back()->surface));
        EXPECT_TRUE(bad_edges(p.faces).empty());
    }
}

TEST(FlattenFreeform, AVertexPastTolKeepsTheFaceAndAModelWithoutFreeFormIsUnchanged) {
    // The middle strip's far corners stand 1.01 tol above its neighbours' planes.
    const double tol = 0.01;
    for (const double lift : {1.01 * tol, 0.0}) {
        Polyhedron p = strip_plate({1, 1, 1 + lift, 1});
        if (lift > 0)
            face_mut(p, sp_strip_b).surface =
                HeightField{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 3}, {0, 1}, 4, 4, std::vector<double>(16, 0)};
        const Polyhedron before = clone_polyhedron(p);
        flatten_freeform(p, tol);
        EXPECT_TRUE(same_solid(p, before)) << lift;
    }
}

TEST(FlattenFreeform, AStripTurningFromThePlanesStaysFreeForm) {
    // The middle strip rises by `lift` over its unit width from the plane of
    // the strip before it to that of the strip after it, so it lies within tol
    // of both. A slight rise is a flat piece that joins a plane; a steep one is
    // a coarse rounded edge between the two planes and keeps its own face.
    const double tol = 1;
    for (const double lift : {0.1, 0.9}) {
        SCOPED_TRACE(lift);
        Polyhedron p = strip_plate({1, 1, 1 + lift, 1 + lift});
        face_mut(p, sp_strip_b).surface =
            HeightField{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 3}, {0, 1}, 4, 4, std::vector<double>(16, 0)};
        const Polyhedron before = clone_polyhedron(p);
        flatten_freeform(p, tol);
        if (lift > 0.5) {
            EXPECT_TRUE(same_solid(p, before));
        } else {
            EXPECT_FALSE(p.faces[sp_strip_b]);
            EXPECT_TRUE(bad_edges(p.faces).empty());
        }
    }
}

// A box [0,2]^2 x [0,1] whose top is four triangles around a centre raised by
// `rise`; each triangle's far corner lies about 2 x rise off its neighbours' planes.
Polyhedron fan_top(double rise) {
    return top_box(2, {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {1, 1, 1 + rise}},
                   {{{0, 1, 4}}, {{1, 2, 4}}, {{2, 3, 4}}, {{3, 0, 4}}});
}

TEST(MergeNearCoplanar, JoinsPlanesBetweenATenthOfTolAndTol) {
    const double tol = 0.01;
    struct Case {
        double offset;  // of each facet from its neighbours' planes, in tol
        bool joined;
    };
    for (const Case c : {Case{0.5, true}, Case{0.05, false}, Case{1.5, false}}) {
        SCOPED_TRACE(c.offset);
        Polyhedron p = fan_top(c.offset * tol / 2);
        const Polyhedron before = clone_polyhedron(p);
        const std::string trace = traced([&] { merge_near_coplanar(p, tol); });
        if (!c.joined) {
            EXPECT_TRUE(same_solid(p, before));
            EXPECT_EQ(trace, "");
            continue;
        }
        EXPECT_EQ(live_faces(p), 6u) << trace;
        EXPECT_TRUE(std::holds_alternative<Plane>(p.faces.back()->surface));
        EXPECT_EQ(p.tris.back().size(), 4u);
        EXPECT_TRUE(bad_edges(p.faces).empty());
        EXPECT_NE(trace.find("  near-coplanar ["), std::string::npos) << trace;
    }
}

// The cube of edge 1 with its top on the sphere through all eight corners.
Polyhedron sphere_top_cube() {
    Polyhedron p = cube_polyhedron(1.0);
    face_mut(p, 1).surface = Sphere{{0.5, 0.5, 0.5}, std::sqrt(0.75)};
    return p;
}

// The pass's own trace lines, each cut after "into {}: ".
std::string absorb_lines(const std::string& trace) {
    std::string out;
    std::size_t at = 0;
    while ((at = trace.find("absorb sphere ", at)) != std::string::npos) {
        const std::size_t colon = trace.find(": ", at);
        out += trace.substr(at, colon + 2 - at);
        at = colon;
    }
    return out;
}

const Cylinder upright{{0.5, 0.5, 0}, {0, 0, 1}, std::sqrt(0.5)};  // through every corner of the cube

TEST(AbsorbCarriedSpheres, TheBiggestRoundCarrierIsTheTarget) {
    const double tol = 0.01;
    struct Case {
        const char* what;
        Surface front, back;
        std::size_t front_tris, back_tris, top_tris;
        std::string target;  // the pass's trace without its outcome; "" when nothing is tried
    };
    const Cylinder off = {{0.5, 0.5, 0}, {0, 0, 1}, std::sqrt(0.5) + 1.01 * tol};
    const Case cases[] = {
        {"planes never carry", Plane{{0, 0, 0}, {0, -1, 0}}, Plane{{0, 1, 0}, {0, 1, 0}}, 5, 5, 2, ""},
        {"most triangles", upright, upright, 6, 3, 2, "absorb sphere 1 into 2: "},
        {"equal sizes: the higher id", upright, upright, 3, 3, 2, "absorb sphere 1 into 3: "},
        {"equal to the sphere is not bigger", upright, Plane{{0, 1, 0}, {0, 1, 0}}, 2, 2, 2, ""},
        {"a node 1.01 tol off", off, Plane{{0, 1, 0}, {0, 1, 0}}, 6, 2, 2, ""},
        {"a sphere without triangles", upright, upright, 1, 2, 0, "absorb sphere 1 into 3: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = sphere_top_cube();
        face_mut(p, 2).surface = c.front;
        face_mut(p, 3).surface = c.back;
        set_triangle_count(p, 2, c.front_tris);
        set_triangle_count(p, 3, c.back_tris);
        if (c.top_tris == 0) p.tris[1].clear();
        const std::string trace = traced([&] { absorb_carried_spheres(p, tol); });
        EXPECT_EQ(absorb_lines(trace), c.target) << trace;
    }
}

TEST(AbsorbCarriedSpheres, TheFirstRefusalEndsThePass) {
    // Bottom and top are both carried by the round sides, but straight edges
    // leave the cylinder: the bottom's force is refused and the top is not tried.
    Polyhedron p = sphere_top_cube();
    face_mut(p, 0).surface = Sphere{{0.5, 0.5, 0.5}, std::sqrt(0.75)};
    for (const Id side : {2, 3}) {
        face_mut(p, side).surface = upright;
        set_triangle_count(p, side, 4);
    }
    const Polyhedron before = clone_polyhedron(p);
    const std::string trace = traced([&] { absorb_carried_spheres(p, 0.01); });
    EXPECT_EQ(absorb_lines(trace), "absorb sphere 0 into 3: ") << trace;
    EXPECT_NE(trace.find("absorb sphere 0 into 3: Err(\""), std::string::npos);
    EXPECT_TRUE(same_solid(p, before));
}

}  // namespace

}  // namespace facet_passes_force_merges_test
