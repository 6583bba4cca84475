// A scanned-looking plate with holes (every vertex moved along its normal by
// seeded Gaussian noise) converts into a valid closed solid of the mesh's
// volume, every face of it sound after the late outline and border passes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace {

using qel::test::core;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t flags = 0x03;

// Every vertex moved along its normal (the sum of its triangles' area vectors)
// by noise of the given sigma, drawn in vertex order from a fixed seed.
qel::facet::FacetMesh with_noise(qel::facet::FacetMesh mesh, double sigma, unsigned seed) {
    std::vector<qel::step::Vec3> normals(mesh.vertices.size(), {0, 0, 0});
    for (const auto& t : mesh.triangles) {
        const auto& a = mesh.vertices[t[0]];
        const auto n = qel::step::cross(qel::step::sub(mesh.vertices[t[1]], a), qel::step::sub(mesh.vertices[t[2]], a));
        for (const auto v : t) normals[v] = qel::step::add(normals[v], n);
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        mesh.vertices[v] = qel::step::add(mesh.vertices[v], qel::step::scale(qel::step::unit_or_zero(normals[v]), noise(rng)));
    return mesh;
}

TEST(NoisyPlate, ConvertsIntoAClosedSolidOfTheMeshVolume) {
    // Internal units: sigma 0.001 is 0.01 mm.
    const auto mesh = with_noise(qel::test::plate_with_holes_mesh(1, 64, 2.0, 0.6, 0.4), 0.001, 7);
    const auto tris = qel::test::stl_triangles(mesh);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    const std::int32_t faces = core().convert(tol_mm, angle, flags);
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
    const double volume = qel::test::mesh_volume(mesh.vertices, mesh.triangles) * 1000;  // in mm^3
    EXPECT_NEAR(report.volume, volume, 1e-3 * volume);
}

}  // namespace
