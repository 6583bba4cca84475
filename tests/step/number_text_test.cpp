#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qel/core/number_text.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_number_text_test {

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

namespace {

// The text std::to_chars writes in fixed form, and the one shortest_fixed_chars writes.
std::string to_chars_fixed(double x) {
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr);
}
std::string shortest_fixed(double x) {
    char buf[400];
    return std::string(buf, qel::shortest_fixed_chars(buf, x));
}

double from_bits(std::uint64_t bits) {
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace

TEST(ShortestFixedChars, WritesWhatToCharsWritesInFixedForm) {
    EXPECT_EQ(shortest_fixed(0.1), "0.1");
    EXPECT_EQ(shortest_fixed(-0.0), "-0");
    EXPECT_EQ(shortest_fixed(12.0), "12");
    EXPECT_EQ(shortest_fixed(-1234.5678), "-1234.5678");
    // Halfway between two shortest candidates: the even one.
    EXPECT_EQ(shortest_fixed(0x1p50 + 0.25), "1125899906842624.2");
    EXPECT_EQ(shortest_fixed(0x1p50 + 0.75), "1125899906842624.8");

    std::vector<double> xs{0.0, 5e-324, 2.2250738585072014e-308, 1e-300, 1e300,
                           std::numeric_limits<double>::max(), 0x1p53, 0x1p53 + 2, 9007199254740991.0};
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 20000; ++i) {
        // Any bits, with exponents across the integer-arithmetic range and past both of its ends.
        const std::uint64_t bits = (random() & 0x800FFFFFFFFFFFFFull) | ((1011 + random() % 68) << 52);
        xs.push_back(from_bits(bits));
        // The same with only the leading fraction bits kept: short fractions
        // of large values, where candidates tie.
        xs.push_back(from_bits(bits & ~((std::uint64_t{1} << (random() % 53)) - 1)));
        // Values on the 0.001 grid and their neighbours.
        const double grid = static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) / 1000;
        xs.insert(xs.end(), {grid, std::nextafter(grid, 0.0), std::nextafter(grid, 1e300)});
        // Unit-vector components and coordinates, as the writer emits them.
        const double unit = std::cos(static_cast<double>(random() % 100000) * 1e-3);
        xs.insert(xs.end(), {unit, unit * 10, unit * 12345.678});
    }
    // Powers of two and ten, each with its neighbours.
    for (int e = -20; e <= 60; ++e) {
        const double p = std::ldexp(1.0, e);
        xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300)});
    }
    for (int e = -6; e <= 17; ++e) {
        const double p = std::pow(10.0, e);
        xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300)});
    }
    std::size_t wrong = 0;
    for (const double x : xs)
        for (const double y : {x, -x})
            if (shortest_fixed(y) != to_chars_fixed(y) && ++wrong <= 10)
                ADD_FAILURE() << std::hexfloat << y << ": " << shortest_fixed(y) << " vs " << to_chars_fixed(y);
    EXPECT_EQ(wrong, 0u);
}

// Values at the edges of the integer-arithmetic path: its range ends, zeros,
// integers (which get a point), powers of two (whose interval is narrower
// below), a tie between two candidates, 17-digit fractions, and values whose
// text has a long run of zeros or nines.
TEST(ShortestPointChars, FixedTextWithAPointAfterIntegers) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0.0, "0."},
        {-0.0, "-0."},
        {1.0, "1."},
        {-12.0, "-12."},
        {9007199254740991.0, "9007199254740991."},
        {0x1p53, "9007199254740992."},
        {0x1p53 + 2, "9007199254740994."},
        {1e21, "1000000000000000000000."},
        {0x1p-9, "0.001953125"},
        {std::nextafter(0x1p-9, 0.0), "0.0019531249999999998"},
        {std::nextafter(0x1p-9, 1.0), "0.0019531250000000004"},
        {0x1p-1, "0.5"},
        {std::nextafter(0.5, 0.0), "0.49999999999999994"},
        {0x1p50 + 0.25, "1125899906842624.2"},
        {0x1p52 - 0.5, "4503599627370495.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.9587247066381548, "-0.9587247066381548"},
        {0.005851111875647779, "0.005851111875647779"},
        {62.130340000000004, "62.130340000000004"},
        {-17.8612, "-17.8612"},
        {1e-7, "0.0000001"},
        {100000000.5, "100000000.5"},
        {0.9999999999999999, "0.9999999999999999"},
        {99999999.99999999, "99999999.99999999"},
        {1234567.0000000002, "1234567.0000000002"},
    };
    for (const auto& c : cases) {
        char buf[400];
        EXPECT_EQ(std::string(buf, qel::shortest_point_chars(buf, c.x)), c.text) << std::hexfloat << c.x;
        // Without the point the text is std::to_chars's.
        EXPECT_EQ(shortest_fixed(c.x), to_chars_fixed(c.x)) << std::hexfloat << c.x;
    }
}

TEST(DecimalChars, DigitsOfEveryLength) {
    std::uint64_t n = 1;
    for (int digits = 1; digits <= 20; ++digits, n *= 10)
        for (const std::uint64_t v : {n - 1, n, n + 7, 2 * n - 1, n * 9 + (n - 1)}) {
            char buf[32];
            EXPECT_EQ(std::string(buf, qel::decimal_chars(buf, v)), std::to_string(v)) << v;
        }
    char buf[32];
    EXPECT_EQ(std::string(buf, qel::decimal_chars(buf, 0)), "0");
    EXPECT_EQ(std::string(buf, qel::decimal_chars(buf, 18446744073709551615u)), "18446744073709551615");
}

}  // namespace step_number_text_test
