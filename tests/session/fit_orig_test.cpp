// Refit to the original mesh: the plane fit's axis snap, a refit that gains
// and a second one that cannot, and the refusals before the fit.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dovrakin_core.h"
#include "fit_orig.hpp"
#include "mesh_builders.hpp"
#include "state.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_fit_orig_test {

namespace {

using dovrakin::state;
using qel::step::Vec3;

std::string why_text() { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }

// A 5 x 5 grid of points on the plane through the origin tilted by `degrees`
// about the x axis.
std::vector<Vec3> tilted_points(double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    std::vector<Vec3> out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) out.push_back({0.1 * i, 0.1 * j * std::cos(a), 0.1 * j * std::sin(a)});
    return out;
}

TEST(FitOrigPlane, SnapsOneDegreeToTheAxisButNotThree) {
    // With tol 1 the snapped plane is well within 0.1 tol of the free fit.
    const auto snapped = dovrakin::fit_plane(tilted_points(1), {0, 0, -1}, 1.0);
    EXPECT_EQ(snapped.normal, (Vec3{0, 0, -1}));  // the sign follows the old normal
    EXPECT_EQ(dovrakin::fit_plane(tilted_points(1), {0, 0.1, 1}, 1.0).normal, (Vec3{0, 0, 1}));
    const auto free = dovrakin::fit_plane(tilted_points(3), {0, 0, 1}, 1.0);
    EXPECT_NEAR(free.normal[1], -std::sin(3 * std::numbers::pi / 180), 1e-9);
    // With a tiny tol the snap costs too much and the free normal stays.
    const auto kept = dovrakin::fit_plane(tilted_points(1), {0, 0, 1}, 1e-6);
    EXPECT_NEAR(kept.normal[1], -std::sin(std::numbers::pi / 180), 1e-9);
}

void load(const std::vector<qel::stl::StlTriangle>& tris) {
    const auto bytes = qel::test::binary_stl(tris, "part");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), static_cast<std::int32_t>(tris.size()));
}

TEST(FitOrig, RefitGainsOnceThenIsAsCloseAsItGets) {
    load(qel::test::grid_box_triangles(2, 3));
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    // Lift the surface of the face under triangle 0 by 0.02 mm off its nodes.
    auto& p = state().model->polyhedron;
    auto& plane = std::get<qel::step::Plane>(p.faces[face_ids_ptr()[0]]->surface);
    plane.origin = qel::step::add(plane.origin, qel::step::scale(plane.normal, 0.002));
    std::int32_t result = -3;
    const std::string trace = qel::test::traced([&] { result = fit_orig(0); });
    ASSERT_EQ(result, 0) << why_text();
    EXPECT_EQ(trace.rfind("refit: worst 0.0200 -> 0.0000 mm, Plane", 0), 0u) << trace;
    EXPECT_EQ(undo_len(), 1u);
    const auto& refit = std::get<qel::step::Plane>(state().model->polyhedron.faces[face_ids_ptr()[0]]->surface);
    EXPECT_NEAR(qel::step::dot(qel::step::sub(state().model->polyhedron.vertices[0], refit.origin), refit.normal), 0,
                1e-6);
    EXPECT_EQ(fit_orig(0), 1);
    EXPECT_EQ(why_text(), "already as close as it gets");
    EXPECT_EQ(undo_len(), 1u);
}

TEST(FitOrig, RefusesRegionsAndKindsItCannotRefit) {
    // A coarse cylinder kept as planes: its side strips form one region.
    const auto tris = qel::test::stl_triangles(qel::test::cylinder_mesh(24, 1.0, 2.5, 1));
    load(tris);
    ASSERT_GT(convert(0.05, 1.0, 0x0C), 0);
    std::uint32_t strip = 0, cap = 0;
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
        if (tri_kinds_ptr()[t] == 0) strip = t;
        if (tri_kinds_ptr()[t] == 5) cap = t;
    }
    EXPECT_EQ(fit_orig(strip), 1);
    EXPECT_EQ(why_text(), "one face at a time");
    EXPECT_EQ(grow(strip, -1, 0.5), 1);
    EXPECT_EQ(why_text(), "only a recognised face grows");
    state().model->polyhedron.faces[face_ids_ptr()[cap]]->surface = qel::step::Sphere{{0, 0, 0}, 5};
    EXPECT_EQ(fit_orig(cap), 1);
    EXPECT_EQ(why_text(), "only planes, cylinders and cones refit");
    // A cylinder across the flat cap's points: they project onto a line.
    state().model->polyhedron.faces[face_ids_ptr()[cap]]->surface = qel::step::Cylinder{{0, 0, 0}, {1, 0, 0}, 1};
    EXPECT_EQ(fit_orig(cap), 1);
    EXPECT_EQ(why_text(), "no fit");
    // A face of one triangle.
    auto& cap_tris = state().model->polyhedron.tris[face_ids_ptr()[cap]];
    for (std::size_t t = 0; t < state().model->tri_origin.size(); ++t)
        if (state().model->tri_origin[t] == cap) cap_tris = {t};
    EXPECT_EQ(fit_orig(cap), 1);
    EXPECT_EQ(why_text(), "too few mesh points");
    EXPECT_EQ(fit_orig(static_cast<std::uint32_t>(tris.size())), -1);
    EXPECT_EQ(undo_len(), 0u);
}

}  // namespace

}  // namespace session_fit_orig_test
