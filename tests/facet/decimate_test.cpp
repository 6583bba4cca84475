#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "icosphere.hpp"
#include "qel/facet/mesh/decimate.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_decimate_test {

namespace {

using qel::facet::decimate_mesh;
using qel::facet::DecimatedMesh;
using qel::step::Vec3;
using Tris = std::vector<std::array<std::uint32_t, 3>>;
using OutTris = std::vector<std::array<std::uint64_t, 3>>;

constexpr double inf = std::numeric_limits<double>::infinity();

// Every edge of a closed, manifold result is used exactly twice, once each way.
void expect_closed_manifold(const DecimatedMesh& m) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> uses;
    for (const auto& t : m.triangles) {
        EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]);
        for (int k = 0; k < 3; ++k) ++uses[{t[k], t[(k + 1) % 3]}];
    }
    for (const auto& [edge, n] : uses) {
        EXPECT_EQ(n, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(uses.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
}

TEST(DecimateMesh, IcosphereDownToAQuarterStaysClosedAndRepeats) {
    const auto sphere = qel::test::icosphere_mesh(4, 1.0);  // 5120 triangles
    ASSERT_EQ(sphere.triangles.size(), 5120u);
    const DecimatedMesh once = decimate_mesh(sphere.vertices, sphere.triangles, 1280, inf);
    EXPECT_EQ(once.triangles.size(), 1280u);
    expect_closed_manifold(once);
    const DecimatedMesh again = decimate_mesh(sphere.vertices, sphere.triangles, 1280, inf);
    EXPECT_EQ(once.triangles, again.triangles);
    EXPECT_EQ(once.vertices, again.vertices);
}

TEST(DecimateMesh, ErrorBoundStopsTheCollapses) {
    const auto sphere = qel::test::icosphere_mesh(2, 1.0);
    // Every collapse on a sphere adds some error: a tiny bound keeps all triangles.
    EXPECT_EQ(decimate_mesh(sphere.vertices, sphere.triangles, 0, 1e-9).triangles.size(), 320u);
    // A negative bound counts by its magnitude (it is squared).
    const auto loose = decimate_mesh(sphere.vertices, sphere.triangles, 0, 0.2).triangles.size();
    EXPECT_LT(loose, 320u);
    EXPECT_EQ(decimate_mesh(sphere.vertices, sphere.triangles, 0, -0.2).triangles.size(), loose);
    EXPECT_LT(decimate_mesh(sphere.vertices, sphere.triangles, 0, 1.0).triangles.size(), loose);
}

TEST(DecimateMesh, TargetNotBelowTheCountRenumbersByFirstUse) {
    // Vertex 0 is used by no triangle and goes; the others are numbered by first use.
    const std::vector<Vec3> v = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const Tris t = {{4, 3, 2}, {1, 2, 3}};
    const DecimatedMesh out = decimate_mesh(v, t, 2, inf);
    EXPECT_EQ(out.triangles, (OutTris{{0, 1, 2}, {3, 2, 1}}));
    EXPECT_EQ(out.vertices, (std::vector<Vec3>{{1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
    const DecimatedMesh none = decimate_mesh({}, {}, 0, inf);
    EXPECT_TRUE(none.vertices.empty());
    EXPECT_TRUE(none.triangles.empty());
}

TEST(DecimateMesh, OpenBorderVerticesNeverMove) {
    // A flat 8 x 8 grid: its inside collapses at cost 0; its rim stays where it is.
    const int n = 8;
    std::vector<Vec3> v;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) v.push_back({double(i), double(j), 0});
    Tris t;
    auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            t.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            t.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    const DecimatedMesh out = decimate_mesh(v, t, 0, inf);
    EXPECT_LT(out.triangles.size(), t.size());
    const std::set<Vec3> kept(out.vertices.begin(), out.vertices.end());
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            if (i == 0 || j == 0 || i == n || j == n) {
                EXPECT_TRUE(kept.count(v[at(i, j)])) << i << "," << j;
            }
        }
    }
    // The rim is still there whole: 32 rim edges, each used once.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> uses;
    for (const auto& tri : out.triangles)
        for (int k = 0; k < 3; ++k) ++uses[std::minmax(tri[k], tri[(k + 1) % 3])];
    EXPECT_EQ(std::count_if(uses.begin(), uses.end(), [](const auto& e) { return e.second == 1; }), 4 * n);
}

// A double pyramid over a ring of `ring` points: apexes 0 (top) and 1 (bottom).
std::pair<std::vector<Vec3>, Tris> double_pyramid(int ring) {
    std::vector<Vec3> v = {{0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < ring; ++i) {
        const double a = 2 * 3.141592653589793 * i / ring;
        v.push_back({std::cos(a), std::sin(a), 0});
    }
    Tris t;
    for (int i = 0; i < ring; ++i) {
        const auto p = static_cast<std::uint32_t>(2 + i), q = static_cast<std::uint32_t>(2 + (i + 1) % ring);
        t.push_back({0, p, q});
        t.push_back({1, q, p});
    }
    return {v, t};
}

TEST(DecimateMesh, HighValenceVerticesStay) {
    // Both apexes carry 30 triangles: no edge at an apex may collapse (26 entries
    // at most), so the first collapse joins two ring points and the apexes stay.
    const auto [v, t] = double_pyramid(30);
    const DecimatedMesh out = decimate_mesh(v, t, 58, inf);
    EXPECT_EQ(out.triangles.size(), 58u);
    const std::set<Vec3> kept(out.vertices.begin(), out.vertices.end());
    EXPECT_TRUE(kept.count(v[0]));
    EXPECT_TRUE(kept.count(v[1]));
    expect_closed_manifold(out);
}

TEST(DecimateMesh, LinkTestRefusesPinches) {
    // Over a triangle, two ring points share both apexes and the third ring point:
    // joining them would leave an edge of four triangles. Only an apex edge goes.
    const auto [v, t] = double_pyramid(3);
    const DecimatedMesh out = decimate_mesh(v, t, 4, inf);
    EXPECT_EQ(out.triangles.size(), 4u);
    expect_closed_manifold(out);
}

}  // namespace

}  // namespace facet_decimate_test
