/*
 * Runs find_revolutions on solids whose axis is known beforehand and checks what it recognises.
 * Turned parts, upright or leaning, should yield an axis, while a helicoid strip should be
 * clustered but not taken for a revolution. The search edits the polyhedron in place and fills a
 * RecognitionResult; decisions that leave no mark there are read from the trace text that traced
 * returns, so several checks depend on its exact wording.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/revolve/find_revolutions.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "trace_capture.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_revolve_find_revolutions_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;
using qel::test::TurnedOptions;

namespace {

constexpr double kTol = 0.01;

// The axis passes through (5, 7, 0) rather than the origin, so a search that lost the axis
// position would show up in the traced point.
Polyhedron grooved(const Vec3& axis = {0, 0, 1}, bool triangles = false) {
    TurnedOptions o;
    o.origin = {5, 7, 0};
    o.axis = axis;
    o.triangles = triangles;
    return qel::test::turned_part(qel::test::grooved_shaft_profile(), o).p;
}

std::size_t faces_of_kind(const Polyhedron& p, step::SurfaceKind kind) {
    std::size_t n = 0;
    // Face slots can be empty; the && stops before such a slot is dereferenced, and it counts as
    // 0.
    for (const auto& f : p.faces) n += f && step::kind_of(f->surface) == kind ? 1 : 0;
    return n;
}

// Unit vector leaning from z towards x: 1.5 degrees gives about (0.026, 0, 0.9997).
Vec3 tilted(double deg) {
    const double t = deg * std::numbers::pi / 180;
    return {std::sin(t), 0, std::cos(t)};
}

}  // namespace

TEST(RevolveFindRevolutions, TurnedPartGetsItsSurfacesAboutTheFoundAxis) {
    Polyhedron p = grooved();
    RecognitionResult result;
    std::string out = qel::test::traced([&] { find_revolutions(p, {}, {}, kTol, 0x0f, result); });
    // One cluster of all the facets; its axis snaps to z through (5, 7).
    EXPECT_NE(out.find("    snapped [0.0, 0.0, 1.0] point [50.0000"), std::string::npos) << out;
    // Lengths are traced at ten times the model's value, so the origin (5, 7, 0) reads 50, 70, 0.
    EXPECT_NE(out.find("revolution axis [0.000, 0.000, 1.000] point [50.000, 70.000, 0.000] facets 1728\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(result.tori, 1u);
    EXPECT_EQ(result.spheres, 1u);
    EXPECT_EQ(result.cylinders, 3u);
    EXPECT_EQ(result.cones, 1u);
    EXPECT_EQ(faces_of_kind(p, step::SurfaceKind::Torus), 1u);
    EXPECT_EQ(faces_of_kind(p, step::SurfaceKind::Sphere), 1u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(RevolveFindRevolutions, AxisSnapsWithinTwoDegreesOnly) {
    for (const double deg : {1.5, 2.5}) {
        Polyhedron p = grooved(tilted(deg));
        RecognitionResult result;
        const std::string out = qel::test::traced([&] { find_revolutions(p, {}, {}, kTol, 0x0f, result); });
        EXPECT_NE(out.find("REV cluster n="), std::string::npos) << out;
        // Compares two booleans: at 1.5 degrees the snap line must be present, at 2.5 it must be
        // absent.
        EXPECT_EQ(out.find("    snapped [0.0, 0.0, 1.0]") != std::string::npos, deg < 2) << deg << "\n" << out;
        if (deg > 2) {
            EXPECT_EQ(out.find("revolution axis"), std::string::npos) << out;
        }
    }
}

TEST(RevolveFindRevolutions, HelicoidStripIsAHelix) {
    // A strip of a right-handed helicoid of pitch 1 about z, 2 turns of 24
    // quads from radius 1 to 2: every facet thin, together one screw.
    Points v;
    constexpr int kSteps = 48;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = 2 * std::numbers::pi * i / 24;
        // Rung i puts its inner node at index 2i and its outer one at 2i + 1, at height i / 24;
        // the 49 rungs end at z = 2.
        for (const double r : {1.0, 2.0}) v.push_back({r * std::cos(t), r * std::sin(t), t / (2 * std::numbers::pi)});
    }
    Polyhedron p(v);
    for (Id i = 0; i < kSteps; ++i) {
        const Id a = 2 * i;
        std::vector<Vec3> pts{v[a], v[a + 1], v[a + 3], v[a + 2]};
        // Out along one rung and back along the next, so neighbouring quads run their shared rung
        // in opposite directions. The four corners are not coplanar, hence a plane through one
        // corner with the loop's area normal.
        add_face_from_nodes(p, step::Plane{v[a], newell_area(pts).normal}, {{a, a + 1, a + 3, a + 2}}, {});
    }
    RecognitionResult result;
    const std::string out = qel::test::traced([&] { find_revolutions(p, {}, {}, kTol, 0x0f, result); });
    EXPECT_NE(out.find("REV cluster n=48 at "), std::string::npos) << out;
    EXPECT_NE(out.find("pitch 0.99"), std::string::npos) << out;  // the flat quads turn a little less
    EXPECT_EQ(out.find("snapped"), std::string::npos) << out;
    EXPECT_EQ(out.find("revolution axis"), std::string::npos) << out;
}

TEST(RevolveFindRevolutions, SameResultForOneAndEightThreads) {
    std::string first;
    for (const char* threads : {"1", "8"}) {
        setenv("QF_THREADS", threads, 1);
        Polyhedron p = grooved({0, 0, 1}, true);
        RecognitionResult result;
        // A second axis, handed in by the caller, grows over the same faces.
        std::vector<AxisCandidate> axes{{{5, 7, 0}, {0, 0, 1}, {}}};
        for (Id f = 0; f < 24; ++f) axes[0].faces.push_back(f);
        find_revolutions(p, {}, axes, kTol, 0x0f, result);
        std::string text;
        // An empty slot still writes a line, so a face landing in a different slot also makes the
        // texts differ.
        for (const auto& f : p.faces) text += f ? step::to_text(*f) + "\n" : "-\n";
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first);
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit the 8.
    unsetenv("QF_THREADS");
}

}  // namespace facet_revolve_find_revolutions_test
