// Cutting faces along a host's line through the C interface, on the plate
// 40 x 30 x 10 mm whose top is a 16 x 12 grid of 2.5 mm squares (diagonals
// alternating from column to column): the cut solid is read back, undone,
// and cut again to the same text; refusals and bad arguments change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core_api.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_line_cut_test {

namespace {

using qel::test::core;

struct CutApi {
    std::int32_t (*cut)(const std::uint32_t*, std::uint32_t);
    std::int32_t (*grown)();
    const std::uint8_t* (*why_ptr)();
    std::uint32_t (*why_len)();
    std::string why() const { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
};

const CutApi& api() {
    static const CutApi a = [] {
        auto& lib = qel::test::host();
        return CutApi{lib.fn<std::int32_t(const std::uint32_t*, std::uint32_t)>("cut"),
                      lib.fn<std::int32_t()>("grown"), lib.fn<const std::uint8_t*()>("why_ptr"),
                      lib.fn<std::uint32_t()>("why_len")};
    }();
    return a;
}

constexpr double kPlateVolume = 40.0 * 30.0 * 10.0;

void load_plate() {
    ASSERT_EQ(core().load(qel::test::binary_stl(qel::test::grid_plate_triangles(), "plate")), 880);
    ASSERT_EQ(core().convert(0.05, 1.0, 0x2F), 6);
}

// The host edges along the top's grid line x = 20 from y = 2.5 j0 to y = 2.5 j1:
// edge 2 (from corner d to corner a) of the second triangle of square (8, j).
std::vector<std::uint32_t> grid_line(unsigned j0, unsigned j1) {
    std::vector<std::uint32_t> out;
    for (unsigned j = j0; j < j1; ++j) {
        out.push_back(2 * (12 * 8 + j) + 1);
        out.push_back(2);
    }
    return out;
}

std::int32_t cut(const std::vector<std::uint32_t>& line) {
    return api().cut(line.data(), static_cast<std::uint32_t>(line.size() / 2));
}

// From rim to rim, or stopping half way and carried on to the rim: the top
// becomes two plane faces and the solid reads back closed with its volume.
TEST(LineCut, SplitsThePlateTopInTwo) {
    for (const unsigned stop : {12u, 6u}) {
        SCOPED_TRACE(stop);
        load_plate();
        const std::uint32_t history = core().undo_len();
        ASSERT_EQ(cut(grid_line(0, stop)), 0) << api().why();
        EXPECT_EQ(api().grown(), 1);
        EXPECT_EQ(core().stats()[5], 7u);
        EXPECT_EQ(core().undo_len(), history + 1);
        const std::string text = core().step_text();
        if (!qel::test::step_check_available()) continue;
        const auto report = qel::test::read_back_solid(text);
        EXPECT_EQ(report.faces, 7);
        EXPECT_EQ(std::count(report.face_types.begin(), report.face_types.end(), "Plane"), 7);
        EXPECT_NEAR(report.volume, kPlateVolume, kPlateVolume * 0.001);
        // Undone and cut again: the same text.
        ASSERT_EQ(core().undo(), 6);
        ASSERT_EQ(cut(grid_line(0, stop)), 0);
        EXPECT_EQ(core().step_text(), text);
    }
}

TEST(LineCut, RefusalsAndBadArgumentsChangeNothing) {
    load_plate();
    const std::string text = core().step_text();
    const std::uint32_t history = core().undo_len();
    // Along the top's rim, the border between top and side y = 0.
    const std::vector<std::uint32_t> rim{0, 0, 2 * 12 + 0, 0};
    EXPECT_EQ(cut(rim), 1);
    EXPECT_EQ(api().why(), "the line runs along borders only");
    const std::uint32_t unknown[] = {880, 0};
    EXPECT_EQ(api().cut(unknown, 1), -1);
    EXPECT_EQ(api().cut(unknown, 0x80000000u), -1);  // 2n would wrap to 0
    EXPECT_EQ(api().cut(nullptr, 3), -1);
    EXPECT_EQ(api().cut(unknown, 0), -1);
    EXPECT_EQ(core().step_text(), text);
    EXPECT_EQ(core().undo_len(), history);
}

}  // namespace

}  // namespace capi_line_cut_test
