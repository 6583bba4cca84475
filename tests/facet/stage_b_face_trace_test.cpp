// QF_FACE: the face stage B follows through its round steps, and the debug
// line of each round that holds it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "chain_solids.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_face_trace_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;

TEST(StageBFaceTrace, OnlyAnUnsignedNumberOptionallyAfterAPlusNamesAFace) {
    const struct {
        std::optional<std::string_view> text;
        std::optional<Id> face;
    } cases[] = {
        {"+12", 12}, {"12", 12}, {"0", 0}, {"12a", std::nullopt}, {"-12", std::nullopt},
        {"+", std::nullopt}, {"", std::nullopt}, {" 12", std::nullopt}, {"++12", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(traced_face_from(c.text), c.face) << (c.text ? *c.text : "(unset)");
}

TEST(StageBFaceTrace, EveryRoundHoldingTheFaceIsTracedOnStandardError) {
    const Shape bore = qel::test::round_record({11, 12, 13}, kZ, {0, 0, 3}, 3, kX, 0, 360, 6, -1, true);
    const Shape other = qel::test::round_record({14, 15}, kZ, {0, 0, 3}, 3, kX, 0, 90, 6, -1, false, 0.5);
    const auto traced = [&](std::optional<Id> face) {
        testing::internal::CaptureStderr();
        trace_face(face, "after sweep", {other, bore, bore});
        return testing::internal::GetCapturedStderr();
    };
    const std::string line =
        "DBG face 12 after sweep: shape n=3 r=30.0000 len=60.000 sweep=360.0 full=true cone=false at [0.00, 0.00, 30.00]\n";
    EXPECT_EQ(traced(12), line + line);
    EXPECT_EQ(traced(15).substr(0, 45), "DBG face 15 after sweep: shape n=2 r=30.0000 ");
    EXPECT_NE(traced(15).find(" full=false cone=true at "), std::string::npos);
    EXPECT_EQ(traced(16), "");
    EXPECT_EQ(traced(std::nullopt), "");
}

}  // namespace facet_stage_b_face_trace_test
