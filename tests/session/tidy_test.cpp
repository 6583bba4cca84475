// The tidy exports on the sample plate converted without hole fits (its hole
// walls stay plane strips): the plan and its published numbers, applying a row
// with undo, refusals and faults that leave everything as it was, and the
// plan's life across convert.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dovrakin_core.h"
#include "journal_check.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"
#include "state.hpp"
#include "step_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_tidy_test {

namespace {

using dovrakin::state;
using dovrakin::TidyCandidate;
using qel::facet::Id;

constexpr const char* kPlate = "/work/shared/corpus/stl/plate_holes.stl";

bool load_plate() {
    std::ifstream in(kPlate, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())) <= 0) return false;
    return convert(0.05, 1.0, 0) > 0;
}

std::string step_text() { return {reinterpret_cast<const char*>(step_ptr()), step_len()}; }
std::string why_text() { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
std::size_t live_faces() {
    std::size_t n = 0;
    for (const auto& f : state().model->polyhedron.faces) n += f.has_value();
    return n;
}

// A small wall strip merged into a neighbouring strip, on that strip's plane,
// with a limit of 0.1 mm: the first such pair (in face order) that applies.
std::optional<TidyCandidate> strip_into_strip() {
    auto& p = state().model->polyhedron;
    const auto map = qel::facet::edge_faces(p.faces);
    for (Id seed = 0; seed < p.faces.size(); ++seed) {
        if (!p.faces[seed] || p.tris[seed].size() > 10) continue;
        for (const Id n : qel::facet::set_neighbours(p, map, {seed})) {
            if (p.tris[n].size() > 10) continue;
            TidyCandidate c{{seed}, n, p.faces[n]->surface, {}, 0.008, 0.01};
            qel::facet::begin(p);
            const bool ok = qel::facet::forced(qel::facet::apply_tidy_candidate(p, c));
            qel::facet::rollback(p);
            if (ok) return c;
        }
    }
    return std::nullopt;
}

// An STL triangle of the face.
std::uint32_t triangle_of(Id face) {
    for (std::uint32_t t = 0; t < tri_count(); ++t)
        if (face_ids_ptr()[t] == face) return t;
    ADD_FAILURE() << "no triangle on face " << face;
    return 0;
}

class TidyExports : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPlate)) GTEST_SKIP() << "no sample part";
        ASSERT_TRUE(load_plate());
        const auto c = strip_into_strip();
        ASSERT_TRUE(c.has_value());
        merge = *c;
        wall = triangle_of(*merge.faces.begin());
    }
    TidyCandidate merge;
    std::uint32_t wall = 0;
};

TEST_F(TidyExports, PlanPublishesRowsAndLeavesModel) {
    const qel::test::JournalCheck check;
    const std::string before = step_text();
    const auto vertices = state().model->polyhedron.vertices;
    // A stale plan and its rows are replaced whatever the count.
    state().tidy_plan = {merge, merge, merge, merge};
    state().tidy_info.assign(20, 1.0);
    state().tidy_tris.assign(7, 1u);
    const std::int32_t n = tidy(wall);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 3);
    ASSERT_EQ(state().tidy_plan.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(state().tidy_info.size(), 5u * static_cast<std::size_t>(n));
    std::uint32_t total = 0;
    for (std::int32_t r = 0; r < n; ++r) total += static_cast<std::uint32_t>(tidy_info_ptr()[5 * r + 4]);
    EXPECT_EQ(tidy_tris_len(), total);
    EXPECT_EQ(step_text(), before);
    EXPECT_EQ(state().model->polyhedron.vertices, vertices);
    EXPECT_EQ(tidy(tri_count() + 5), -1);
}

TEST_F(TidyExports, ApplyRowWithUndo) {
    state().tidy_plan = {merge};
    const std::string before = step_text();
    const std::size_t faces = live_faces();
    const std::uint32_t history = undo_len();
    ASSERT_EQ(tidy_apply(wall, 1), -1);  // row = count: the plan stays
    ASSERT_EQ(state().tidy_plan.size(), 1u);
    ASSERT_EQ(tidy_apply(wall, 0), 0) << why_text();
    EXPECT_TRUE(state().tidy_plan.empty());
    EXPECT_LE(live_faces(), faces - 1);
    EXPECT_EQ(undo_len(), history + 1);
    EXPECT_DOUBLE_EQ(tol(), 0.1);  // the candidate's limit, above the model's 0.05 mm
    if (qel::test::step_check_available()) {
        const auto report = qel::test::step_check(step_text());
        EXPECT_TRUE(report.read && report.closed && report.valid) << report.output;
    }
    EXPECT_EQ(tidy_apply(wall, 0), -1);  // the plan was cleared
    ASSERT_GT(undo(), 0);
    EXPECT_EQ(step_text(), before);
}

TEST_F(TidyExports, RefusalAndFaultLeaveEverything) {
    state().moved = 1.5;
    state().moves_idx = {7};
    const std::string before = step_text();
    const std::uint32_t history = undo_len();
    // A sphere through the strip and a far corner: the move engine refuses it.
    TidyCandidate refused = merge;
    refused.into.reset();
    refused.surface = qel::step::Sphere{{0, 0, 0}, 1000};
    state().tidy_plan = {refused};
    ASSERT_EQ(tidy_apply(wall, 0), 1);
    EXPECT_FALSE(why_text().empty());
    EXPECT_TRUE(state().tidy_plan.empty());
    // A face beyond the model: an internal fault, the model back as it was.
    TidyCandidate broken = merge;
    broken.faces = {*merge.faces.begin(), 1u << 30};
    state().tidy_plan = {broken};
    EXPECT_EQ(tidy_apply(wall, 0), -2);
    ASSERT_TRUE(state().model.has_value());
    EXPECT_EQ(step_text(), before);
    EXPECT_EQ(undo_len(), history);
    EXPECT_EQ(moved(), 1.5);
    EXPECT_EQ(state().moves_idx, std::vector<std::int32_t>{7});
}

TEST_F(TidyExports, ConvertEmptiesThePlan) {
    state().tidy_plan = {merge};
    ASSERT_GT(convert(0.05, 1.0, 0), 0);
    EXPECT_TRUE(state().tidy_plan.empty());
    EXPECT_EQ(tidy_apply(wall, 0), -1);
}

}  // namespace

}  // namespace session_tidy_test
