// Tori and spheres end to end through the C interface: a faceted ring torus
// and a faceted ball each come out as one exact face without loops, a valid
// closed solid of the mesh's volume, and the text does not depend on the
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_stage_b_tori_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t round_flags = 0x0F;  // cylinders, cones, tori, spheres

// The ring torus R 25 mm, r 5 mm about z: n slices of m quads, wound outwards.
qel::facet::FacetMesh ring_torus(int n, int m) {
    qel::facet::FacetMesh mesh;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double phi = 2 * std::numbers::pi * i / n, theta = 2 * std::numbers::pi * j / m;
            const double rho = 2.5 + 0.5 * std::cos(theta);
            mesh.vertices.push_back({rho * std::cos(phi), rho * std::sin(phi), 0.5 * std::sin(theta)});
        }
    const auto at = [n, m](int i, int j) { return static_cast<std::uint64_t>((i % n) * m + j % m); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            mesh.triangles.push_back(qel::facet::triangle_of(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
            mesh.triangles.push_back(qel::facet::triangle_of(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
        }
    for (std::uint64_t t = 0; t < mesh.triangles.size(); ++t) mesh.origin.push_back(t);
    return mesh;
}

// The ball r 20 mm about the origin: n meridians, m rows from pole to pole
// (fans at the poles, quads between), wound outwards.
qel::facet::FacetMesh ball(int n, int m) {
    qel::facet::FacetMesh mesh;
    mesh.vertices.push_back({0, 0, -2});
    for (int k = 1; k < m; ++k)
        for (int i = 0; i < n; ++i) {
            const double phi = 2 * std::numbers::pi * i / n, theta = std::numbers::pi * k / m - std::numbers::pi / 2;
            mesh.vertices.push_back({2 * std::cos(theta) * std::cos(phi), 2 * std::cos(theta) * std::sin(phi),
                                     2 * std::sin(theta)});
        }
    const std::uint64_t top = mesh.vertices.size();
    mesh.vertices.push_back({0, 0, 2});
    const auto at = [n](int k, int i) { return static_cast<std::uint64_t>(1 + (k - 1) * n + i % n); };
    for (int i = 0; i < n; ++i) {
        mesh.triangles.push_back(qel::facet::triangle_of(0, at(1, i + 1), at(1, i)));
        for (int k = 1; k + 1 < m; ++k) {
            mesh.triangles.push_back(qel::facet::triangle_of(at(k, i), at(k, i + 1), at(k + 1, i + 1)));
            mesh.triangles.push_back(qel::facet::triangle_of(at(k, i), at(k + 1, i + 1), at(k + 1, i)));
        }
        mesh.triangles.push_back(qel::facet::triangle_of(at(m - 1, i), at(m - 1, i + 1), top));
    }
    for (std::uint64_t t = 0; t < mesh.triangles.size(); ++t) mesh.origin.push_back(t);
    return mesh;
}

std::string convert(const std::vector<StlTriangle>& tris) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "round")), static_cast<std::int32_t>(tris.size()));
    EXPECT_EQ(core().convert(tol_mm, angle, round_flags), 1);
    return core().step_text();
}

TEST(StageBTori, RingAndBallBecomeOneExactFaceEach) {
    struct Case {
        const char* name;
        std::vector<StlTriangle> tris;
        const char* radii;  // the end of the surface entity
        const char* face_type;
        double exact;
    };
    const Case cases[] = {
        {"ring torus", qel::test::stl_triangles(ring_torus(48, 24)), ",25.,5.);", "Torus",
         2 * std::numbers::pi * std::numbers::pi * 25 * 25},
        {"ball", qel::test::stl_triangles(ball(48, 24)), ",20.);", "Sphere",
         4.0 / 3 * std::numbers::pi * 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = convert(c.tris);
        const std::size_t at = text.find(c.radii);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.rfind(std::string(c.face_type) == "Torus" ? "=TOROIDAL_SURFACE(" : "=SPHERICAL_SURFACE(", at),
                  text.rfind('=', at));
        if (!qel::test::step_check_available()) continue;
        const auto report = qel::test::step_check(text);
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_EQ(report.solids, 1);
        EXPECT_EQ(report.faces, 1);
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.valid);
        ASSERT_EQ(report.face_types, std::vector<std::string>{c.face_type});
        // The exact solid, a little larger than its facets.
        EXPECT_NEAR(report.volume, c.exact, 1e-6 * c.exact);
        EXPECT_GT(report.volume, qel::test::stl_volume(c.tris));
    }
}

TEST(StageBTori, TextIsTheSameForOneAndEightThreads) {
    const auto tris = qel::test::stl_triangles(ring_torus(48, 24));
    std::string one, eight;
    {
        const qel::test::ScopedEnv env("QF_THREADS", "1");
        one = convert(tris);
    }
    {
        const qel::test::ScopedEnv env("QF_THREADS", "8");
        eight = convert(tris);
    }
    EXPECT_NE(one.find("TOROIDAL_SURFACE"), std::string::npos);
    EXPECT_EQ(one, eight);
}

}  // namespace

}  // namespace e2e_stage_b_tori_test
