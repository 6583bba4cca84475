// Stage B end to end on turned parts: a drill point meshed as a fan becomes
// one cone face when the run keeps cones, and an octagonal boss stays planes;
// every result reads back as a valid closed solid.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_stage_b_points_test {

namespace {

using qel::test::core;
using qel::test::count_of;
using qel::test::StlTriangle;

constexpr double kTipRise = 0.6008606190275604;  // 1 / tan 59 degrees: a 118 degree point of radius 1

// The turned part's facets as STL triangles in millimetres.
std::vector<StlTriangle> turned_triangles(const std::vector<qel::step::Vec2>& profile, unsigned around) {
    const qel::test::TurnedPart part =
        qel::test::turned_part(profile, qel::test::TurnedOptions{around, around, {0, 0, 0}, {0, 0, 1}, false});
    qel::facet::FacetMesh mesh;
    mesh.vertices = part.p.vertices;
    for (std::size_t t = 0; t < part.p.triangles.size(); ++t) {
        const auto& tri = part.p.triangles[t];
        mesh.triangles.push_back({tri[0], tri[1], tri[2]});
        mesh.origin.push_back(t);
    }
    return qel::test::stl_triangles(mesh);
}

// Converts with tolerance 0.05 mm and, when asked, checks the read-back solid; the STEP text.
std::string converted(const std::vector<StlTriangle>& tris, std::uint32_t flags, bool read_back = true) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
    const std::int32_t faces = core().convert(0.05, 1.0, flags);
    EXPECT_GT(faces, 0);
    const std::string text = core().step_text();
    if (!read_back || !qel::test::step_check_available()) return text;
    const auto report = qel::test::step_check(text);
    EXPECT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.faces, faces);
    return text;
}

}  // namespace

TEST(StageBPoints, DrillPointsBecomeOneConeEachWhenConesAreKept) {
    // A shaft of radius 10 mm ending in a point, and a disc with a blind
    // drilled hole of radius 10 mm ending in a point; 24 facets round.
    const std::vector<std::vector<qel::step::Vec2>> parts{
        {{0, 0}, {1, kTipRise}, {1, 3}, {0, 3}},
        {{0, 0}, {3, 0}, {3, 2}, {1, 2}, {1, 0.8}, {0, 0.8 - kTipRise}},
    };
    for (const auto& profile : parts) {
        const auto tris = turned_triangles(profile, 24);
        const std::string with_cones = converted(tris, 0x03);
        EXPECT_EQ(count_of(with_cones, "CONICAL_SURFACE"), 1u);
        EXPECT_EQ(core().stats()[1], 1u);
        const std::string planes = converted(tris, 0x01, false);
        EXPECT_EQ(count_of(planes, "CONICAL_SURFACE"), 0u);
    }
}

TEST(StageBPoints, OctagonalBossStaysPlanes) {
    // An octagonal plate (radius 30 mm) with an octagonal boss (radius 10 mm).
    const auto tris = turned_triangles({{0, 0}, {3, 0}, {3, 0.5}, {1, 0.5}, {1, 1.5}, {0, 1.5}}, 8);
    const std::string text = converted(tris, 0x03);
    EXPECT_EQ(count_of(text, "CYLINDRICAL_SURFACE"), 0u);
    EXPECT_EQ(count_of(text, "CONICAL_SURFACE"), 0u);
    EXPECT_EQ(count_of(text, "=PLANE("), 19u);
}

}  // namespace e2e_stage_b_points_test
