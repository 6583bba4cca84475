// The arc-seam pass end to end through the C interface: a dome (a hemisphere
// on a cylinder) comes out with exact circle edges only, its sphere centred on
// the cylinder's axis, as a valid closed solid whose text does not depend on
// the number of worker threads.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_arc_seams_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;
using qel::step::Vec2;

constexpr double pi = std::numbers::pi;

// A dome of radius 15 mm: cylinder wall from the base to 20 mm, hemisphere on
// top, 48 facets round, 12 rows on the quarter arc; axis z.
std::vector<StlTriangle> dome() {
    std::vector<Vec2> profile = qel::test::profile_line({0, 0}, {1.5, 0}, 1);
    qel::test::append_profile(profile, qel::test::profile_line({1.5, 0}, {1.5, 2}, 2));
    qel::test::append_profile(profile, qel::test::profile_arc({0, 2}, 1.5, 0, pi / 2, 12));
    qel::test::TurnedOptions o;
    o.triangles = true;
    const qel::facet::Polyhedron p = qel::test::turned_part(profile, o).p;
    std::vector<StlTriangle> tris;
    const auto mm = [&](qel::facet::Id v) {
        const auto& q = p.vertices[v];
        return qel::stl::Vec3f{float(10 * q[0]), float(10 * q[1]), float(10 * q[2])};
    };
    for (const auto& t : p.triangles) tris.push_back({mm(t[0]), mm(t[1]), mm(t[2]), {}});
    return tris;
}

std::string convert(const std::vector<StlTriangle>& tris, const char* threads) {
    const qel::test::ScopedEnv env("QF_THREADS", threads);
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "dome")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    return core().step_text();
}

std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// The location of the placement of the first entity named `kind`.
std::vector<double> placement_point(const std::string& text, const std::string& kind) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(kind + R"(\('',#(\d+),)"))) return {};
    const std::string placement = m[1];
    if (!std::regex_search(text, m, std::regex("#" + placement + R"(=AXIS2_PLACEMENT_3D\('',#(\d+),)"))) return {};
    const std::string point = m[1];
    if (!std::regex_search(text, m, std::regex("#" + point + R"(=CARTESIAN_POINT\('',\(([^)]*)\)\))"))) return {};
    std::vector<double> xyz;
    const std::string list = m[1];
    for (std::size_t at = 0; at < list.size();) {
        std::size_t used = 0;
        xyz.push_back(std::stod(list.substr(at), &used));
        at += used + 1;
    }
    return xyz;
}

TEST(ArcSeamsEndToEnd, DomeMeetsItsCylinderAlongOneCircle) {
    const auto tris = dome();
    const std::string text = convert(tris, "1");
    EXPECT_EQ(text, convert(tris, "8"));
    // The base rim and the hemisphere's rim are circles; no straight edge is
    // left but the wall's seam, and the dome's seam runs along a meridian.
    EXPECT_EQ(count(text, "=CIRCLE("), 3u);
    EXPECT_EQ(count(text, "=LINE("), 1u);
    ASSERT_EQ(count(text, "=SPHERICAL_SURFACE("), 1u);
    const std::vector<double> centre = placement_point(text, "SPHERICAL_SURFACE");
    ASSERT_EQ(centre.size(), 3u);
    EXPECT_NEAR(centre[0], 0, 1e-9);
    EXPECT_NEAR(centre[1], 0, 1e-9);
    EXPECT_NEAR(centre[2], 20, 0.01);
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(text);
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid && report.closed) << report.output;
    const double exact = pi * 225 * 20 + 2 * pi * 3375 / 3;
    EXPECT_NEAR(report.volume, exact, 1e-3 * exact);
}

}  // namespace

}  // namespace e2e_arc_seams_test
