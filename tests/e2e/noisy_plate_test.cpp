// A scanned plate end to end: every vertex of a plate with drilled holes moved
// along its normal by seeded noise, as a scanner leaves it. The clean-up passes
// join the noisy facets of each side into one plane face again, and the late
// outline and border passes leave every face sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_noisy_plate_test {

namespace {

using qel::step::Vec3;
using qel::test::core;
using qel::test::count_of;

// Every vertex moved along its area-weighted normal by Gaussian noise of
// `sigma` (Box-Muller over a seeded engine, so the mesh is the same everywhere).
void add_noise(qel::facet::FacetMesh& mesh, double sigma, std::uint32_t seed) {
    std::vector<Vec3> normals(mesh.vertices.size(), Vec3{0, 0, 0});
    for (const auto& t : mesh.triangles) {
        const Vec3 n = qel::step::cross(qel::step::sub(mesh.vertices[t[1]], mesh.vertices[t[0]]),
                                        qel::step::sub(mesh.vertices[t[2]], mesh.vertices[t[0]]));
        for (const auto v : t) normals[v] = qel::step::add(normals[v], n);
    }
    std::mt19937 engine(seed);
    const auto uniform = [&] { return (static_cast<double>(engine()) + 1.0) / 4294967297.0; };
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
        mesh.vertices[v] = qel::step::add(mesh.vertices[v], qel::step::scale(qel::step::normalized(normals[v]), sigma * g));
    }
}

// The radius field of every CYLINDRICAL_SURFACE entity of a STEP text.
std::vector<std::string> cylinder_radii(const std::string& text) {
    std::vector<std::string> out;
    const std::string head = "CYLINDRICAL_SURFACE('',";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const auto comma = text.find(',', at + head.size());
        const auto close = text.find(')', comma);
        out.push_back(text.substr(comma + 1, close - comma - 1));
    }
    return out;
}

}  // namespace

TEST(NoisyPlate, EachSideBecomesOnePlaneFaceAgain) {
    // A plate 40 x 20 x 4 mm with two holes of radius 6 mm and 32 sides, noise of 0.01 mm.
    auto mesh = qel::test::plate_with_holes_mesh(2, 32, 2.0, 0.6, 0.4);
    add_noise(mesh, 0.001, 10);
    const auto tris = qel::test::stl_triangles(mesh);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    const std::int32_t faces = core().convert(0.05, 1.0, 0x03);
    const std::string text = core().step_text();
    EXPECT_EQ(count_of(text, "CYLINDRICAL_SURFACE"), 2u);
    EXPECT_EQ(count_of(text, "=PLANE("), 6u);
    EXPECT_EQ(faces, 8);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP read-back";
    const auto report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    // Each side takes the plane of one of its noisy facets, which may sit a
    // few hundredths of a millimetre (within the 0.05 mm tolerance) off the
    // side's mean plane: over this 4 mm plate that is up to about 1 % of volume.
    const double exact = (40.0 * 20.0 - 2 * std::numbers::pi * 36.0) * 4.0;
    EXPECT_NEAR(report.volume, exact, 1e-2 * exact);
}

TEST(NoisyPlate, EveryFaceIsSoundAndTheSolidClosed) {
    // Internal units: sigma 0.001 is 0.01 mm.
    auto mesh = qel::test::plate_with_holes_mesh(1, 64, 2.0, 0.6, 0.4);
    add_noise(mesh, 0.001, 7);
    const auto tris = qel::test::stl_triangles(mesh);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    const std::int32_t faces = core().convert(0.05, 1.0, 0x03);
    ASSERT_GT(faces, 0);
    EXPECT_EQ(core().stats()[6], 1u);  // closed
    const std::uint8_t* check = core().check_ptr();
    std::uint32_t suspect = 0;
    for (std::uint32_t f = 0; f < core().check_len(); ++f) suspect += check[f] != 0;
    EXPECT_EQ(suspect, 0u);
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(core().step_text());
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.faces, faces);
    // As above: a merged side lies on one noisy facet's plane.
    const double volume = qel::test::mesh_volume(mesh.vertices, mesh.triangles) * 1000;  // in mm^3
    EXPECT_NEAR(report.volume, volume, 5e-3 * volume);
}

TEST(NoisyPlate, EqualHolesOffTheSnappingStepsShareOneRadius) {
    // A plate 80 x 20 x 4 mm with four holes of diameter 6.24 mm (64 sides),
    // noise of 0.01 mm: each hole is fitted on its own noisy facets, yet all
    // four come out with the drawn radius.
    auto mesh = qel::test::plate_with_holes_mesh(4, 64, 2.0, 0.312, 0.4);
    add_noise(mesh, 0.001, 10);
    const auto tris = qel::test::stl_triangles(mesh);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    ASSERT_GT(core().convert(0.05, 1.0, 0x03), 0);
    const std::string text = core().step_text();
    EXPECT_EQ(cylinder_radii(text), std::vector<std::string>(4, "3.12"));
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
}

TEST(NoisyPlate, FlatSidesStayPlanesAndOnlyTheHolesAreCylinders) {
    // A plate 40 x 20 x 10 mm with two holes of diameter 6 mm (64 sides) and
    // noise of 0.01 mm. At these seeds noisy patches of the sides were found
    // as rounds of 0.5 m to 30 m over a few degrees or less and written as
    // cylinders, through the revolution step (0x2F) or the round chains (0x03).
    struct Case {
        std::uint32_t seed;
        std::uint8_t flags;
    };
    for (const Case c : {Case{1, 0x2F}, Case{17, 0x2F}, Case{5, 0x03}, Case{10, 0x03}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " flags " + std::to_string(c.flags));
        auto mesh = qel::test::plate_with_holes_mesh(2, 64, 2.0, 0.3, 1.0);
        add_noise(mesh, 0.001, c.seed);
        const auto tris = qel::test::stl_triangles(mesh);
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
        const std::int32_t faces = core().convert(0.05, 1.0, c.flags);
        const std::string text = core().step_text();
        EXPECT_EQ(cylinder_radii(text), std::vector<std::string>(2, "3."));
        EXPECT_EQ(count_of(text, "=PLANE(") + 2, static_cast<std::size_t>(faces));
    }
}

}  // namespace e2e_noisy_plate_test
