/*
 * Checks how environment switches and number lists are read, and how trace lines are written. Each
 * environment test sets or unsets its own variables before reading them, so values inherited from
 * the shell don't matter, and unsets them at the end. Lists drop malformed pieces and keep the
 * rest in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_core_env_test {

using namespace qel;

TEST(Switches, PresentEvenEmptyMeansOn) {
    ::unsetenv("QEL_TEST_SWITCH");
    EXPECT_FALSE(switch_on("QEL_TEST_SWITCH"));
    ::setenv("QEL_TEST_SWITCH", "", 1);
    EXPECT_TRUE(switch_on("QEL_TEST_SWITCH"));
    ::setenv("QEL_TEST_SWITCH", "0", 1);
    // The value isn't looked at, so "0" doesn't turn a switch off.
    EXPECT_TRUE(switch_on("QEL_TEST_SWITCH"));
    ::unsetenv("QEL_TEST_SWITCH");
    EXPECT_FALSE(switch_on("QEL_TEST_SWITCH"));
}

TEST(Switches, ReadOnceKeepsTheFirstAnswer) {
    ::setenv("QEL_TEST_ONCE_ON", "", 1);
    ::unsetenv("QEL_TEST_ONCE_OFF");
    // These first calls fix the answer for each name. The environment is then reversed, and the
    // later calls must still give the old answers.
    EXPECT_TRUE(switch_on_once("QEL_TEST_ONCE_ON"));
    EXPECT_FALSE(switch_on_once("QEL_TEST_ONCE_OFF"));
    ::unsetenv("QEL_TEST_ONCE_ON");
    ::setenv("QEL_TEST_ONCE_OFF", "", 1);
    EXPECT_TRUE(switch_on_once("QEL_TEST_ONCE_ON"));
    EXPECT_FALSE(switch_on_once("QEL_TEST_ONCE_OFF"));
    ::unsetenv("QEL_TEST_ONCE_OFF");
}

TEST(IdLists, CommasAndBlanksSeparateAndBadPiecesAreSkipped) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(parse_id_list("3,7 9"), (V{3, 7, 9}));
    EXPECT_EQ(parse_id_list(""), V{});
    // Empty pieces vanish and a leading plus is accepted. 18446744073709551616 is 2^64, one too
    // large for the type, so it is skipped rather than wrapped to 0; the next value down is kept.
    EXPECT_EQ(parse_id_list(",, 3,,+4, -5, x, 2x, 18446744073709551616, 18446744073709551615"),
              (V{3, 4, 18446744073709551615ULL}));
    // Commas only: a piece holding a blank is not a number.
    EXPECT_EQ(parse_id_list("3 7,9,+", ","), (V{9}));
}

TEST(IdLists, EnvironmentListIsAbsentWhenUnset) {
    ::unsetenv("QEL_TEST_IDS");
    // Unset gives no list at all, which differs from an empty list.
    EXPECT_FALSE(env_id_list("QEL_TEST_IDS").has_value());
    ::setenv("QEL_TEST_IDS", "12, 5", 1);
    EXPECT_EQ(env_id_list("QEL_TEST_IDS"), (std::vector<std::uint64_t>{12, 5}));
    ::unsetenv("QEL_TEST_IDS");
}

TEST(RealLists, DecimalNotationWithSpecialValues) {
    // Nine pieces give seven values, since "abc" and the unfinished exponent "1e" are dropped. The
    // blank before "nan" goes in the splitting, as parse_real itself refuses " 1".
    const auto v = parse_real_list("1e3,INF, nan,-2.5,+1,abc,1e,.5,-Infinity");
    // An assertion, so that a short list ends the test before v[6] is read.
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0], 1000.0);
    EXPECT_EQ(v[1], std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], -2.5);
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[5], 0.5);
    EXPECT_EQ(v[6], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_real(" 1"), std::nullopt);
    EXPECT_EQ(parse_real("+-1"), std::nullopt);
    EXPECT_EQ(parse_real("nan(1)"), std::nullopt);
    EXPECT_EQ(parse_real(""), std::nullopt);
    // An overflowing real becomes infinity, unlike an overflowing id, which is dropped.
    EXPECT_EQ(parse_real("1e999"), std::numeric_limits<double>::infinity());
}


TEST(Trace, WholeLinesToEachStream) {
    testing::internal::CaptureStdout();
    trace_out("FACE 3: plane");
    // An empty message still ends its line, hence the second newline in the captured text.
    trace_out("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FACE 3: plane\n\n");
    testing::internal::CaptureStderr();
    trace_err("BAD x: 2");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BAD x: 2\n");
}

}  // namespace step_core_env_test
