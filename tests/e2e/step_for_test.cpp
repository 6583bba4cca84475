// Named-body STEP export: the host's bodies written as named solids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_step_for_test {

namespace {

using qel::test::core;

// Body ids followed by the name text, as the host lays them out.
std::vector<std::uint8_t> request(const std::vector<std::int32_t>& ids, std::string_view names) {
    std::vector<std::uint8_t> buf(4 * ids.size() + names.size());
    if (!ids.empty()) std::memcpy(buf.data(), ids.data(), 4 * ids.size());
    if (!names.empty()) std::memcpy(buf.data() + 4 * ids.size(), names.data(), names.size());
    return buf;
}

std::int32_t step_for(const std::vector<std::int32_t>& ids, std::string_view names) {
    const auto buf = request(ids, names);
    return core().step_for(buf.data(), static_cast<std::uint32_t>(ids.size()),
                           static_cast<std::uint32_t>(names.size()));
}

// Two boxes: triangles 0-11 the first (body 0), 12-23 the second (body 1).
class StepFor : public ::testing::Test {
protected:
    void SetUp() override {
        auto tris = qel::test::box_triangles({0, 0, 0}, {10, 10, 10});
        const auto second = qel::test::box_triangles({20, 0, 0}, {35, 10, 5});
        tris.insert(tris.end(), second.begin(), second.end());
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "pair")), 24);
        ASSERT_EQ(core().convert(0.05, 1.0, 0x2F), 12);
    }
    void name_bodies() {
        std::vector<std::int32_t> bodies(24, 0);
        for (std::size_t t = 12; t < 24; ++t) bodies[t] = 1;
        ASSERT_EQ(core().set_bodies(bodies.data(), 24), 0);
    }
};

TEST_F(StepFor, WritesTheChosenBodiesAsNamedSolids) {
    name_bodies();
    ASSERT_EQ(step_for({}, "alpha\nbeta"), 12);  // no ids: every face
    std::string all = core().step_text();
    EXPECT_NE(all.find("'alpha'"), std::string::npos);
    EXPECT_NE(all.find("'beta'"), std::string::npos);
    EXPECT_NE(all.find("'Brannoflex Tessiva 0.6.17'"), std::string::npos);
    ASSERT_EQ(step_for({}, "alpha\nbeta"), 12);
    EXPECT_EQ(core().step_text(), all);  // byte-identical, trailing blanks included

    ASSERT_EQ(step_for({1}, "alpha\nbeta"), 6);
    const std::string second = core().step_text();
    EXPECT_EQ(second.find("'alpha'"), std::string::npos);
    EXPECT_NE(second.find("'beta'"), std::string::npos);
    if (qel::test::step_check_available()) {
        const auto report = qel::test::step_check(second);
        EXPECT_EQ(report.solids, 1);
        EXPECT_TRUE(report.closed);
        EXPECT_NEAR(report.volume, 15 * 10 * 5, 1e-6 * 750);
    }

    // Ids that no face carries: a text without solids.
    ASSERT_EQ(step_for({7, -1}, "alpha"), 0);
    EXPECT_EQ(core().step_text().find("MANIFOLD_SOLID_BREP"), std::string::npos);
}

TEST_F(StepFor, BodiesNamedByMissingOrEmptyLinesTakeTheDefaultName) {
    name_bodies();
    ASSERT_EQ(step_for({0, 1}, "\n"), 12);
    const std::string text = core().step_text();
    EXPECT_EQ(text.find("'alpha'"), std::string::npos);
    EXPECT_NE(text.find("'pair'"), std::string::npos);
    // Invalid UTF-8 in a name is replaced, never passed on.
    ASSERT_EQ(step_for({1}, "x\nb\xFF" "c"), 6);
    if (qel::test::step_check_available()) {
        EXPECT_TRUE(qel::test::step_check(core().step_text()).read);
    }
}

TEST_F(StepFor, WithoutBodyIdsEveryFaceIsBodyZero) {
    ASSERT_EQ(step_for({0}, ""), 12);
    ASSERT_EQ(step_for({1}, ""), 0);
    // A null buffer holds nothing: every face.
    EXPECT_EQ(core().step_for(nullptr, 3, 5), 12);
}

TEST(StepForWithoutModel, ReturnsMinusOneAndKeepsTheText) {
    ASSERT_EQ(core().load(qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {1, 1, 1}))), 12);
    ASSERT_EQ(core().step_len(), 0u);  // a new mesh has no model and no text
    const std::int32_t none[] = {0};
    EXPECT_EQ(core().step_for(reinterpret_cast<const std::uint8_t*>(none), 1, 0), -1);
    EXPECT_EQ(core().step_len(), 0u);
}

}  // namespace

}  // namespace e2e_step_for_test
