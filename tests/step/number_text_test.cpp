#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qel/core/number_text.hpp"

using qel::fixed_text;
using qel::id_list_text;
using qel::real_text;

TEST(RealText, ShortestDigitsPositionalOrExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-3.5, "-3.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e-4, "0.0001"},
        {1e-5, "1e-5"},
        {9.999e-5, "9.999e-5"},
        {-1.25e-7, "-1.25e-7"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {2.5e16, "2.5e16"},
        {1e100, "1e100"},
        {5e-324, "5e-324"},
        {123456.789, "123456.789"},
        {std::nan(""), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(real_text(c.x), c.text) << c.text;
}

TEST(FixedText, RoundsToTheGivenDecimals) {
    EXPECT_EQ(fixed_text(2.0 / 3, 3), "0.667");
    EXPECT_EQ(fixed_text(1.0, 3), "1.000");
    EXPECT_EQ(fixed_text(-0.0001, 3), "-0.000");
    EXPECT_EQ(fixed_text(12.345678, 1), "12.3");
    EXPECT_EQ(fixed_text(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(fixed_text(7.6, 0), "8");
    EXPECT_EQ(fixed_text(std::nan(""), 2), "NaN");
    EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

TEST(IdListText, BracketsAndCommas) {
    EXPECT_EQ(id_list_text(std::vector<std::uint64_t>{}), "[]");
    EXPECT_EQ(id_list_text(std::vector<std::uint64_t>{3, 7, 18446744073709551615u}), "[3, 7, 18446744073709551615]");
}
