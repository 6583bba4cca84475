// Seams end to end through the C interface: a hemisphere on a cylinder of its
// radius meets the cylinder on the plane of the sphere's centre, and the pipe
// faces round a bent tube each carry a seam; both read back as valid closed
// solids of the mesh's volume.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <cctype>
#include <regex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "family_meshes.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "tube_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_seams_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;
using Point = std::array<float, 3>;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t round_flags = 0x0F;  // cylinders, cones, tori, spheres
constexpr double pi = std::numbers::pi;

// A dome like the sample part: a cylinder of radius 15 mm from z = 0 to 20 (one
// row of quads) under a hemisphere of radius 15 mm about (0, 0, 20) in `rows`
// latitude rows (a fan at the pole), a fan closing the foot; `around` nodes
// round, wound outwards.
std::vector<StlTriangle> dome(unsigned around, unsigned rows) {
    const auto ring = [&](unsigned j, unsigned i) -> Point {
        const double phi = 2 * pi * (i % around) / around;
        if (j == 0) return {float(15 * std::cos(phi)), float(15 * std::sin(phi)), 0.0f};
        const double lat = pi / 2 * (j - 1) / rows;
        return {float(15 * std::cos(lat) * std::cos(phi)), float(15 * std::cos(lat) * std::sin(phi)),
                float(20 + 15 * std::sin(lat))};
    };
    std::vector<StlTriangle> out;
    const auto add = [&](Point a, Point b, Point c) { out.push_back(StlTriangle{a, b, c, {}}); };
    const Point foot{0, 0, 0}, pole{0, 0, 35};
    for (unsigned i = 0; i < around; ++i) {
        add(foot, ring(0, i + 1), ring(0, i));
        for (unsigned j = 0; j < rows; ++j) {
            add(ring(j, i), ring(j, i + 1), ring(j + 1, i + 1));
            add(ring(j, i), ring(j + 1, i + 1), ring(j + 1, i));
        }
        add(ring(rows, i), ring(rows, i + 1), pole);
    }
    return out;
}

TEST(Seams, DomeMeetsItsCylinderOnTheSpheresCentrePlane) {
    const auto tris = dome(64, 16);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "dome")), static_cast<std::int32_t>(tris.size()));
    ASSERT_EQ(core().convert(tol_mm, angle, round_flags), 3);  // faces
    EXPECT_EQ(core().stats()[0], 1u);  // cylinders
    EXPECT_EQ(core().stats()[3], 1u);  // spheres

    // The faces of the pole's fan and of the wall's first quad; every node the
    // two faces' triangles share lies on the plane z = 20.
    const std::uint32_t* ids = core().face_ids_ptr();
    const std::uint32_t sphere = ids[2 * 16 + 1], cylinder = ids[1];  // 34 triangles per step round
    ASSERT_NE(sphere, cylinder);
    std::map<Point, std::set<std::uint32_t>> faces_at;
    for (std::size_t t = 0; t < tris.size(); ++t)
        for (const Point& p : {tris[t].p1, tris[t].p2, tris[t].p3}) faces_at[p].insert(ids[t]);
    std::size_t border = 0;
    for (const auto& [p, faces] : faces_at)
        if (faces.contains(sphere) && faces.contains(cylinder)) {
            ++border;
            EXPECT_FLOAT_EQ(p[2], 20.0f) << p[0] << " " << p[1];
        }
    EXPECT_EQ(border, 64u);

    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(core().step_text());
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.closed);
    EXPECT_EQ(report.faces, 3);
    const double exact = pi * 15 * 15 * 20 + 2.0 / 3 * pi * 15 * 15 * 15;
    EXPECT_NEAR(report.volume, exact, 1e-3 * exact);
}

// The entity numbers referenced in `text`, in order.
std::vector<unsigned long> refs(const std::string& text) {
    std::vector<unsigned long> out;
    static const std::regex ref(R"(#(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoul((*it)[1]));
    return out;
}

struct SplineFace {
    std::size_t bounds = 0;
    bool seam = false;  // an edge of its loop is used twice
};

// The faces on B-spline surfaces: their bounds and whether a loop uses an edge twice.
std::vector<SplineFace> spline_faces(const std::string& text) {
    const auto all = qel::test::step_entities(text);
    std::vector<SplineFace> out;
    for (const auto& [id, body] : all) {
        if (!body.starts_with("ADVANCED_FACE(")) continue;
        const auto r = refs(body);  // the bounds, then the surface
        if (r.empty() || !all.at(r.back()).starts_with("B_SPLINE_SURFACE")) continue;
        SplineFace face;
        face.bounds = r.size() - 1;
        for (std::size_t b = 0; b + 1 < r.size(); ++b) {
            std::map<unsigned long, int> uses;
            for (const auto oe : refs(all.at(refs(all.at(r[b])).front()))) ++uses[refs(all.at(oe)).front()];
            for (const auto& [edge, n] : uses) face.seam = face.seam || n == 2;
        }
        out.push_back(face);
    }
    return out;
}

// A tube of radius 3 mm swept along a smooth path bending in three planes, 24
// facets round, flat ends, 81 rings along the path.
TEST(Seams, PipeFacesRoundABentTubeCarryASeam) {
    const auto tris = qel::test::bent_tube_stl(81);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "tube")), static_cast<std::int32_t>(tris.size()));
    ASSERT_GT(core().convert(tol_mm, angle, 0x2F), 0);
    const std::string text = core().step_text();
    const auto faces = spline_faces(text);
    std::size_t seamed = 0;
    for (const auto& f : faces) {
        EXPECT_EQ(f.bounds, 1u);  // a pipe round the tube has its rims joined by the seam
        seamed += f.seam ? 1 : 0;
    }
    EXPECT_GE(seamed, 1u);

    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.closed);
    // Every face lies on or outside the facets; the pipe runs through the
    // mesh's nodes, which lie on the round tube along the smooth path, so it
    // holds that tube's volume. (The mesh scaled up round the tube alone falls
    // short of it: its chords along the path are shorter than the path.)
    EXPECT_GT(report.volume, qel::test::stl_volume(tris));
    const double exact = qel::test::exact_bent_tube_volume();
    EXPECT_NEAR(report.volume, exact, 1e-4 * exact);
}

}  // namespace

}  // namespace e2e_seams_test
