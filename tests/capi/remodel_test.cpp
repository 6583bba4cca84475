// remodel and recognise through the C interface, on the sample box and plate
// with two holes: refusals that change nothing, hole walls of plane strips made
// cylinders again, the solid read back, undo, and the tolerance kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core_api.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_remodel_test {

namespace {

using qel::test::core;

struct RemodelApi {
    std::int32_t (*remodel)(std::uint32_t, std::uint32_t);
    std::int32_t (*recognise)(std::uint32_t, double, double, std::int32_t, std::int32_t, double, std::uint32_t);
    std::int32_t (*bore_geo)(std::uint32_t, std::int32_t);
    const double* (*nbs_ptr)();
    std::int32_t (*grown)();
    std::uint32_t (*moves_len)();
    const std::int32_t* (*moves_idx)();
    const std::uint8_t* (*why_ptr)();
    std::uint32_t (*why_len)();

    std::string why() const { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
};

const RemodelApi& api() {
    static const RemodelApi a = [] {
        auto& lib = qel::test::host();
        return RemodelApi{
            lib.fn<std::int32_t(std::uint32_t, std::uint32_t)>("remodel"),
            lib.fn<std::int32_t(std::uint32_t, double, double, std::int32_t, std::int32_t, double, std::uint32_t)>(
                "recognise"),
            lib.fn<std::int32_t(std::uint32_t, std::int32_t)>("bore_geo"),
            lib.fn<const double*()>("nbs_ptr"),
            lib.fn<std::int32_t()>("grown"),
            lib.fn<std::uint32_t()>("moves_len"),
            lib.fn<const std::int32_t*()>("moves_idx"),
            lib.fn<const std::uint8_t*()>("why_ptr"),
            lib.fn<std::uint32_t()>("why_len")};
    }();
    return a;
}

// Loads a sample part of the shared corpus; false when it is not there.
bool load_sample(const char* name) {
    const std::filesystem::path path = std::filesystem::path("/work/shared/corpus/stl") / name;
    if (!std::filesystem::exists(path)) return false;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_GT(core().load(bytes), 0);
    return true;
}

// Faces of the model, from the per-triangle face ids.
std::size_t face_count() {
    std::vector<std::uint32_t> ids(core().face_ids_ptr(), core().face_ids_ptr() + core().tri_count());
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// The STL triangles of the two hole walls (upright, inside the 40 x 30 plate).
std::vector<std::uint32_t> hole_walls() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t t = 0; t < core().tri_count(); ++t) {
        const float* c = core().positions() + 9 * t;
        bool inside = std::fabs(core().normals()[3 * t + 2]) < 0.1f;
        for (int k = 0; k < 3 && inside; ++k)
            inside = c[3 * k] > 0.5f && c[3 * k] < 39.5f && c[3 * k + 1] > 0.5f && c[3 * k + 1] < 29.5f;
        if (inside) out.push_back(t);
    }
    return out;
}

// Every wall triangle lies on a Cylinder face, and both bores have radius
// 3 mm within `off` mm.
void expect_cylinder_walls(const std::vector<std::uint32_t>& walls, double off) {
    ASSERT_FALSE(walls.empty());
    for (const std::uint32_t t : walls) EXPECT_EQ(core().tri_kinds_ptr()[t], 1) << "triangle " << t;
    ASSERT_EQ(api().bore_geo(walls.front(), 1), 2);
    EXPECT_NEAR(api().nbs_ptr()[6], 3.0, off);
    EXPECT_NEAR(api().nbs_ptr()[14], 3.0, off);
}

void expect_solid_of_volume(double volume) {
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::read_back_solid(core().step_text());
    EXPECT_NEAR(report.volume, volume, 1e-3 * volume);
}

// The plate's mesh volume: 40 x 30 x 10 less two 64-gon prisms of radius 3.
double plate_mesh_volume() { return 12000 - 2 * 10 * 32 * 9 * std::sin(2 * M_PI / 64); }

// The plate converted with plane strips for walls, its walls and STEP text.
struct StripPlate {
    std::vector<std::uint32_t> walls;
    std::string step;
};
StripPlate strip_plate() {
    EXPECT_GT(core().convert(0.05, 1.0, 0), 0);
    return {hole_walls(), core().step_text()};
}

TEST(Remodel, BoxHasNothingSimpler) {
    if (!load_sample("box.stl")) GTEST_SKIP() << "no sample part";
    ASSERT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    const std::string step = core().step_text();
    const std::uint32_t history = core().undo_len();
    for (const std::uint32_t mode : {0u, 1u}) {
        EXPECT_EQ(api().remodel(0, mode), 1) << mode;
        EXPECT_EQ(api().why(), "nothing simpler fits");
        EXPECT_EQ(core().step_text(), step);
        EXPECT_EQ(core().undo_len(), history);
    }
    EXPECT_EQ(api().remodel(core().tri_count(), 0), -1);
}

TEST(Remodel, PlateStripsBecomeCylindersAndTheToleranceStays) {
    if (!load_sample("plate_holes.stl")) GTEST_SKIP() << "no sample part";
    ASSERT_GT(core().convert(0.05, 1.0, 0), 0);
    const std::vector<std::uint32_t> walls = hole_walls();
    ASSERT_EQ(walls.size(), 256u);
    ASSERT_NE(core().tri_kinds_ptr()[walls.front()], 1);  // plane strips
    const std::string step = core().step_text();
    const std::size_t faces = face_count();
    const double tol = core().tol();

    ASSERT_EQ(api().remodel(walls.front(), 1), 0) << api().why();
    // Making the strips moved the wall nodes where two strip planes meet about
    // 0.03 mm outwards, and the fits read the moved positions: a circle through
    // the whole wall comes out at 3.009 mm. A seed keeps the fit of part of the
    // wall (up to 3.023 mm), as the refit to the whole wall covers no more area.
    expect_cylinder_walls(walls, 0.03);
    EXPECT_EQ(api().grown(), static_cast<std::int32_t>(faces - face_count()));
    EXPECT_GT(api().grown(), 0);
    EXPECT_EQ(core().tol(), tol);
    EXPECT_EQ(core().undo_len(), 1u);
    expect_solid_of_volume(plate_mesh_volume());

    // A second remodel works at the same tolerance: nothing simpler is left.
    const std::string once = core().step_text();
    EXPECT_EQ(api().remodel(walls.front(), 1), 1);
    EXPECT_EQ(api().why(), "nothing simpler fits");
    EXPECT_EQ(core().tol(), tol);
    EXPECT_EQ(core().step_text(), once);

    ASSERT_GT(core().undo(), 0);
    EXPECT_EQ(core().step_text(), step);
}

// Two plates of 20 x 20 x 4 mm side by side, 10 mm apart, each with a hole of
// diameter 12 mm (64 sides): each plate is a part of its own, so a remodel
// around the top of one leaves the other for a second remodel.
TEST(Remodel, TwoRemodelsInARowWorkAtTheModelsTolerance) {
    auto tris = qel::test::stl_triangles(qel::test::plate_with_holes_mesh(1, 64, 2.0, 0.6, 0.4));
    const std::size_t one = tris.size();
    for (std::size_t i = 0; i < one; ++i) {
        auto t = tris[i];
        for (auto* c : {&t.p1, &t.p2, &t.p3}) (*c)[0] += 30.0f;
        tris.push_back(t);
    }
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plates")), static_cast<std::int32_t>(tris.size()));
    ASSERT_GT(core().convert(0.05, 1.0, 0), 0);
    const double tol = core().tol();
    // The top of each plate: an upward triangle of each copy.
    std::uint32_t tops[2] = {0, 0};
    for (std::uint32_t t = 0; t < core().tri_count(); ++t)
        if (core().normals()[3 * t + 2] > 0.9f) tops[t < one ? 0 : 1] = t;
    for (const std::uint32_t top : tops) {
        SCOPED_TRACE(top);
        const std::size_t faces = face_count();
        ASSERT_EQ(api().remodel(top, 0), 0) << api().why();
        EXPECT_GT(api().grown(), 0);
        EXPECT_EQ(api().grown(), static_cast<std::int32_t>(faces - face_count()));
        EXPECT_EQ(core().tol(), tol);
    }
    EXPECT_EQ(core().undo_len(), 2u);
    if (qel::test::step_check_available()) {
        const auto report = qel::test::step_check(core().step_text());
        EXPECT_TRUE(report.read && report.closed && report.valid) << report.output;
        EXPECT_EQ(report.solids, 2);
    }
}

TEST(Recognise, PlateWallsBecomeCylinders) {
    if (!load_sample("plate_holes.stl")) GTEST_SKIP() << "no sample part";
    const StripPlate plate = strip_plate();
    const std::size_t faces = face_count();
    std::int32_t done = -3;
    const std::string trace =
        qel::test::traced([&] { done = api().recognise(plate.walls.front(), 0.05, 1.0, 0x01, 1, 0.1, 3); });
    ASSERT_EQ(done, 0) << api().why();
    EXPECT_EQ(qel::test::count_of(trace, "recognise:"), 1u);
    // The region is rebuilt from the moved positions as well: the recognition
    // finds its bores at 3.01 mm.
    expect_cylinder_walls(plate.walls, 0.015);
    EXPECT_EQ(api().grown(), static_cast<std::int32_t>(faces - face_count()));
    // The moved corners (if any) are corners of STL triangles, each listed once.
    std::vector<std::int32_t> idx(api().moves_idx(), api().moves_idx() + api().moves_len());
    for (const std::int32_t i : idx) EXPECT_LT(static_cast<std::uint32_t>(i), 3 * core().tri_count());
    std::sort(idx.begin(), idx.end());
    EXPECT_EQ(std::adjacent_find(idx.begin(), idx.end()), idx.end());
    const std::string rings3 = core().step_text();

    // Rings above 3 act as 3; the result does not depend on the worker count.
    ASSERT_GT(core().undo(), 0);
    EXPECT_EQ(core().step_text(), plate.step);
    for (const char* threads : {"1", "8"}) {
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        ASSERT_EQ(api().recognise(plate.walls.front(), 0.05, 1.0, 0x01, 1, 0.1, 7), 0) << threads;
        EXPECT_EQ(core().step_text(), rings3) << threads;
        ASSERT_GT(core().undo(), 0);
    }

    // A tolerance above the model's raises it; one below leaves it.
    const double model_tol = core().tol();
    ASSERT_EQ(api().recognise(plate.walls.front(), 2 * model_tol, 1.0, 0x01, 1, 5.0, 3), 0) << api().why();
    EXPECT_EQ(core().tol(), 2 * model_tol);
    ASSERT_GT(core().undo(), 0);
    ASSERT_EQ(api().recognise(plate.walls.front(), model_tol / 2, 1.0, 0x01, 1, -1.0, 3), 0) << api().why();
    EXPECT_EQ(core().tol(), model_tol);
}

TEST(Recognise, RefusalsChangeNothing) {
    if (!load_sample("box.stl")) GTEST_SKIP() << "no sample part";
    ASSERT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    const std::string step = core().step_text();
    const double tol = core().tol();
    struct Case {
        const char* what;
        std::int32_t flags, keep_planes;
        std::uint32_t rings;
        const char* why;
    };
    const Case cases[] = {
        {"planes only, not kept", 0x01, 0, 1, "no shape but planes"},
        // The rebuild's own refusal is passed on.
        {"the same planes again", 0x01, 1, 0, "nothing simpler fits"},
        {"the whole box again", 0x2F, 1, 3, "nothing simpler fits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(api().recognise(0, 0.1, 1.0, c.flags, c.keep_planes, 0.1, c.rings), 1);
        EXPECT_EQ(api().why(), c.why);
        EXPECT_EQ(core().step_text(), step);
        EXPECT_EQ(core().undo_len(), 0u);
        EXPECT_EQ(core().tol(), tol);
    }
    EXPECT_EQ(api().recognise(core().tri_count(), 0.1, 1.0, 1, 1, 0.1, 0), -1);
    // A tolerance that is no positive length, or an angle that is no number,
    // is refused like convert refuses it, and nothing changes.
    const double inf = HUGE_VAL, nan = std::nan("");
    for (const auto& [t, a] : {std::pair{-0.1, 1.0}, {0.0, 1.0}, {nan, 1.0}, {inf, 1.0}, {0.1, nan}, {0.1, -inf}}) {
        SCOPED_TRACE(std::to_string(t) + " " + std::to_string(a));
        EXPECT_EQ(api().recognise(0, t, a, 0x2F, 1, 0.1, 3), -1);
        EXPECT_EQ(core().step_text(), step);
        EXPECT_EQ(core().undo_len(), 0u);
    }
}
}  // namespace

}  // namespace capi_remodel_test
