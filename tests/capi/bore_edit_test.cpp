// Bores through the C interface, as a host drives them: find the bore at a hole
// wall, resize every like bore, read the solid back, undo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "core_api.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_bore_edit_test {

namespace {

using qel::test::core;

struct BoreApi {
    std::int32_t (*bore)(std::uint32_t);
    std::int32_t (*bore_geo)(std::uint32_t, std::int32_t);
    std::int32_t (*resize)(std::uint32_t, double, std::int32_t);
    const double* (*nbs_ptr)();
    std::uint32_t (*sel_len)();
    const std::int32_t* (*sel_ptr)();
    const std::uint8_t* (*why_ptr)();
    std::uint32_t (*why_len)();
};

const BoreApi& api() {
    static const BoreApi a = [] {
        auto& lib = qel::test::host();
        return BoreApi{lib.fn<std::int32_t(std::uint32_t)>("bore"),
                       lib.fn<std::int32_t(std::uint32_t, std::int32_t)>("bore_geo"),
                       lib.fn<std::int32_t(std::uint32_t, double, std::int32_t)>("resize"),
                       lib.fn<const double*()>("nbs_ptr"),
                       lib.fn<std::uint32_t()>("sel_len"),
                       lib.fn<const std::int32_t*()>("sel_ptr"),
                       lib.fn<const std::uint8_t*()>("why_ptr"),
                       lib.fn<std::uint32_t()>("why_len")};
    }();
    return a;
}

// The first STL triangle on a hole wall: an upright triangle away from the
// plate's outer walls whose face is a bore.
std::uint32_t hole_wall(float x_max, float y_max) {
    const float* pos = core().positions();
    for (std::uint32_t t = 0; t < core().tri_count(); ++t) {
        const float* c = pos + 9 * t;
        const float nz = core().normals()[3 * t + 2];
        bool inside = std::fabs(nz) < 0.1f;
        for (int k = 0; k < 3 && inside; ++k)
            inside = c[3 * k] > 0.5f && c[3 * k] < x_max - 0.5f && c[3 * k + 1] > 0.5f && c[3 * k + 1] < y_max - 0.5f;
        if (inside && api().bore(t) > 0) return t;
    }
    ADD_FAILURE() << "no hole wall";
    return 0;
}

// Resizes both holes of a plate of x by y by h mm to `diameter` and checks
// the solid read back; undo gives the earlier STEP text back byte for byte.
void resize_both(std::uint32_t wall, double diameter, double x, double y, double h) {
    const std::string before = core().step_text();
    const std::uint32_t history = core().undo_len();
    ASSERT_EQ(api().resize(wall, diameter, 1), 0) << std::string(reinterpret_cast<const char*>(api().why_ptr()), api().why_len());
    EXPECT_EQ(core().undo_len(), history + 1);
    ASSERT_EQ(api().bore_geo(wall, 1), 2);
    EXPECT_NEAR(api().nbs_ptr()[6], diameter / 2, 1e-9);
    EXPECT_NEAR(api().nbs_ptr()[14], diameter / 2, 1e-9);
    if (qel::test::step_check_available()) {
        const auto report = qel::test::step_check(core().step_text());
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.valid);
        const double exact = x * y * h - 2 * std::numbers::pi * diameter * diameter / 4 * h;
        EXPECT_NEAR(report.volume, exact, 1e-3 * exact);
    }
    ASSERT_GT(core().undo(), 0);
    EXPECT_EQ(core().step_text(), before);
}

TEST(BoreEdit, PlateHolesFoundMeasuredAndResized) {
    // 40 x 20 x 4 mm with two holes of diameter 12 mm, 64 sides each.
    const auto tris = qel::test::stl_triangles(qel::test::plate_with_holes_mesh(2, 64, 2.0, 0.6, 0.4));
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    ASSERT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    const std::uint32_t wall = hole_wall(40, 20);
    ASSERT_EQ(api().bore(wall), 2);
    EXPECT_NEAR(api().nbs_ptr()[0], 12.0, 0.01);
    EXPECT_NEAR(api().nbs_ptr()[1], 4.0, 0.01);
    EXPECT_EQ(api().nbs_ptr()[2], 1.0);

    // One bore alone: eight numbers and its triangles, all hole walls.
    ASSERT_EQ(api().bore_geo(wall, 0), 1);
    const std::uint32_t n = static_cast<std::uint32_t>(api().nbs_ptr()[7]);
    EXPECT_EQ(api().sel_len(), n);
    EXPECT_NEAR(std::fabs(api().nbs_ptr()[5]), 1.0, 1e-6);
    bool has_wall = false;
    for (std::uint32_t i = 0; i < n; ++i) has_wall = has_wall || api().sel_ptr()[i] == static_cast<std::int32_t>(wall);
    EXPECT_TRUE(has_wall);

    // A plane face is no bore: 0, and the numbers stay.
    EXPECT_EQ(api().bore(0), 0);
    EXPECT_EQ(api().nbs_ptr()[7], n);

    resize_both(wall, 8.0, 40, 20, 4);
    // The rim may not reach the plate's outer walls, 10 mm from the axis.
    EXPECT_EQ(api().resize(wall, 20.5, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(api().why_ptr()), api().why_len()),
              "the new rim would cross another edge");
    // Shrinking through the axis is refused and changes nothing.
    const std::string before = core().step_text();
    EXPECT_EQ(api().resize(wall, 0.0, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(api().why_ptr()), api().why_len()), "radius must be positive");
    EXPECT_EQ(core().step_text(), before);
}

// The sample part of the shared corpus, when it is there.
TEST(BoreEdit, CorpusPlateHoles) {
    const std::filesystem::path path = "/work/shared/corpus/stl/plate_holes.stl";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample part";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(core().load(bytes), 0);
    ASSERT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    const std::uint32_t wall = hole_wall(40, 30);
    ASSERT_EQ(api().bore(wall), 2);
    EXPECT_NEAR(api().nbs_ptr()[0], 6.0, 0.01);
    EXPECT_NEAR(api().nbs_ptr()[1], 10.0, 0.01);
    EXPECT_NEAR(api().nbs_ptr()[2], 1.0, 0.01);
    resize_both(wall, 8.0, 40, 30, 10);
}

}  // namespace

}  // namespace capi_bore_edit_test
