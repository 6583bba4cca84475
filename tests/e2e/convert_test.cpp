// Conversion end to end through the C interface: meshes of the test builders go
// in as STL bytes, the STEP text comes out and is read back by OpenCASCADE.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_convert_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t cad_flags = 0x2F;
constexpr std::uint32_t no_face = 0xFFFFFFFFu;

std::int32_t load(const std::vector<StlTriangle>& tris) {
    return core().load(qel::test::binary_stl(tris, "part"));
}

void fail_parse() {
    ASSERT_EQ(core().load(std::string_view("not an stl file")), -1);
    ASSERT_NE(core().error_code(), 0);
}

std::vector<StlTriangle> two_boxes() {
    auto tris = qel::test::box_triangles({0, 0, 0}, {10, 10, 10});
    const auto second = qel::test::box_triangles({20, 0, 0}, {35, 10, 5});
    tris.insert(tris.end(), second.begin(), second.end());
    return tris;
}

struct Part {
    const char* name;
    std::vector<StlTriangle> triangles;
    double exact = 0;  // the ideal solid's volume where rounds become exact faces; else the mesh's
};

std::vector<Part> parts() {
    using qel::test::stl_triangles;
    return {
        {"box", qel::test::box_triangles({-5, 2, 1}, {25, 12, 9})},
        {"prism", stl_triangles(qel::test::prism_mesh({{0, 0}, {3, 0}, {4, 2}, {2, 3.5}, {-0.5, 2}}, 1.5))},
        {"plate with holes", stl_triangles(qel::test::plate_with_holes_mesh(3, 12, 2.0, 0.6, 0.4)),
         (60.0 * 20.0 - 3 * std::numbers::pi * 36.0) * 4.0},
        {"coarse cylinder", stl_triangles(qel::test::cylinder_mesh(24, 1.0, 2.5, 2)), std::numbers::pi * 100.0 * 25.0},
    };
}

// Every part converts into one valid closed solid of the mesh's volume, and every
// STL triangle gets a face, a class byte and deviations near zero.
TEST(Convert, PartsBecomeClosedSolidsOfTheMeshVolume) {
    for (const Part& part : parts()) {
        SCOPED_TRACE(part.name);
        ASSERT_EQ(load(part.triangles), static_cast<std::int32_t>(part.triangles.size()));
        const std::int32_t faces = core().convert(tol_mm, angle, cad_flags);
        ASSERT_GT(faces, 0);
        const std::uint32_t* stats = core().stats();
        EXPECT_EQ(stats[5], static_cast<std::uint32_t>(faces));
        EXPECT_EQ(stats[6], 1u);  // closed
        EXPECT_EQ(core().tol(), tol_mm);
        EXPECT_EQ(core().undo_len(), 0u);

        const std::uint32_t slots = core().check_len();
        const std::uint32_t* ids = core().face_ids_ptr();
        const std::uint8_t* kinds = core().tri_kinds_ptr();
        const float* dev = core().dev_ptr();
        for (std::size_t t = 0; t < part.triangles.size(); ++t) {
            ASSERT_NE(ids[t], no_face) << "triangle " << t;
            ASSERT_LT(ids[t], slots);
            // Planes (0 or 5) and, since stage B builds rounds, cylinders (1).
            ASSERT_TRUE(kinds[t] == 0 || kinds[t] == 1 || kinds[t] == 5) << "triangle " << t << " class " << int(kinds[t]);
            for (int c = 0; c < 3; ++c) ASSERT_LT(std::fabs(dev[3 * t + c]), 1e-3) << "triangle " << t;
        }
        const std::uint8_t* check = core().check_ptr();
        for (std::uint32_t f = 0; f < slots; ++f) EXPECT_EQ(check[f], 0) << "face " << f;

        const std::string text = core().step_text();
        EXPECT_NE(text.find("'Brannoflex Tessiva 0.6.17'"), std::string::npos);
        if (!qel::test::step_check_available()) continue;
        const auto report = qel::test::step_check(text);
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_EQ(report.solids, 1);
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.valid);
        EXPECT_EQ(report.faces, faces);
        const double volume = part.exact > 0 ? part.exact : qel::test::stl_volume(part.triangles);
        EXPECT_NEAR(report.volume, volume, 1e-3 * volume);
    }
}

// The strips of a coarse cylinder become one cylinder face: class byte 1; its
// caps stay plain planes.
TEST(Convert, FacetedRoundBecomesOneCylinder) {
    const auto tris = qel::test::stl_triangles(qel::test::cylinder_mesh(24, 1.0, 2.5, 1));
    ASSERT_GT(load(tris), 0);
    ASSERT_EQ(core().convert(tol_mm, angle, cad_flags), 3);
    EXPECT_EQ(core().stats()[0], 1u);
    std::size_t side = 0, planes = 0;
    for (std::size_t t = 0; t < tris.size(); ++t) (core().tri_kinds_ptr()[t] == 1 ? side : planes) += 1;
    EXPECT_EQ(side, 48u);  // two triangles per side
    EXPECT_EQ(planes, tris.size() - 48);
}

TEST(Convert, PreconditionsAndArguments) {
    fail_parse();
    EXPECT_EQ(core().convert(tol_mm, angle, cad_flags), -1);  // no mesh

    ASSERT_GT(load(qel::test::box_triangles({0, 0, 0}, {1, 2, 3})), 0);
    for (const double bad : {0.0, -0.1, std::nan(""), double(INFINITY)})
        EXPECT_EQ(core().convert(bad, angle, cad_flags), -1) << bad;
    EXPECT_EQ(core().convert(tol_mm, std::nan(""), cad_flags), -1);

    // Only the low 8 bits of the flags count.
    ASSERT_EQ(core().convert(0.02, angle, 0), 6);
    const std::string plain = core().step_text();
    EXPECT_DOUBLE_EQ(core().tol(), 0.02);
    ASSERT_EQ(core().convert(0.02, angle, 0x100), 6);
    EXPECT_EQ(core().step_text(), plain);
    EXPECT_EQ(core().undo(), -1);  // convert leaves an empty history
    EXPECT_EQ(core().undo_len(), 0u);
}

TEST(Convert, OpenMeshIsNotClosedAndUnnamedMeshTakesTheDefaultName) {
    auto tris = qel::test::box_triangles({0, 0, 0}, {2, 3, 4});
    tris.pop_back();
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "")), 11);
    ASSERT_GT(core().convert(tol_mm, angle, cad_flags), 0);
    EXPECT_EQ(core().stats()[6], 0u);
    EXPECT_NE(core().step_text().find("'dovrakin'"), std::string::npos);
}

// A selection converts only its triangles; the others get class byte 255, no
// face id and NaN deviations.
TEST(Convert, SelectionConvertsOnlyItsTriangles) {
    const auto tris = two_boxes();
    ASSERT_EQ(load(tris), 24);
    std::vector<std::uint32_t> first(12);
    for (std::uint32_t i = 0; i < 12; ++i) first[i] = 11 - i;  // any order
    ASSERT_EQ(core().select(first.data(), 12), 0);
    ASSERT_EQ(core().convert(tol_mm, angle, cad_flags), 6);
    for (std::size_t t = 0; t < 24; ++t) {
        const bool selected = t < 12;
        EXPECT_EQ(core().face_ids_ptr()[t] != no_face, selected) << t;
        EXPECT_EQ(core().tri_kinds_ptr()[t] == 255, !selected) << t;
        EXPECT_EQ(std::isnan(core().dev_ptr()[3 * t]), !selected) << t;
    }
    if (qel::test::step_check_available()) {
        const auto report = qel::test::step_check(core().step_text());
        EXPECT_EQ(report.solids, 1);
        EXPECT_TRUE(report.closed);
        EXPECT_NEAR(report.volume, 1000.0, 1e-6 * 1000);
    }
}

// Welding drops a triangle given an even number of times, so a selection that
// names every triangle twice must still give the whole closed solid.
TEST(Convert, SelectionNamingTrianglesTwicePunchesNoHole) {
    const auto tris = qel::test::box_triangles({0, 0, 0}, {4, 5, 6});
    ASSERT_EQ(load(tris), 12);
    std::vector<std::uint32_t> twice;
    for (std::uint32_t round = 0; round < 2; ++round)
        for (std::uint32_t i = 0; i < 12; ++i) twice.push_back(i);
    twice.push_back(3);
    ASSERT_EQ(core().select(twice.data(), static_cast<std::uint32_t>(twice.size())), 0);
    ASSERT_EQ(core().convert(tol_mm, angle, cad_flags), 6);
    EXPECT_EQ(core().stats()[6], 1u);
    for (std::size_t t = 0; t < 12; ++t) EXPECT_NE(core().face_ids_ptr()[t], no_face) << t;
}

}  // namespace

}  // namespace e2e_convert_test
