/*
 * Pins down exact results of the numeric, hashing and sorting helpers, mostly at the inputs where
 * plain C++ operators are undefined, unordered or rounded. The scalar and hash tests compare
 * against fixed expected values. The two sorting tests instead build their lists from a seeded
 * generator and take the standard library's answer on a copy as the reference, so a failure
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <unordered_map>

#include "qel/core/hash.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_numerics_test {

using namespace qel;

TEST(TotalOrder, SignedZerosAndNaNsHaveFixedPlaces) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Plain < is no valid ordering for std::sort once a NaN is present. Because -0.0 == 0.0 and
    // NaN equals nothing, the checks below read the sign bit as well as the value.
    std::vector<double> v{nan, 1.0, 0.0, -0.0, -inf, -nan, inf, -1.0, 0.0};
    std::sort(v.begin(), v.end(), TotalLess{});
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -inf);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_TRUE(v[3] == 0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0 && !std::signbit(v[4]));
    EXPECT_TRUE(v[5] == 0 && !std::signbit(v[5]));
    EXPECT_EQ(v[6], 1.0);
    EXPECT_EQ(v[7], inf);
    EXPECT_TRUE(std::isnan(v[8]) && !std::signbit(v[8]));
    EXPECT_TRUE(total_cmp(nan, nan) == 0);
}

TEST(SaturatingCast, ClampsAndMapsNaNToZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::int32_t>(1e300), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_cast<std::int32_t>(-1e300), std::numeric_limits<std::int32_t>::min());
    // Above the maximum as a double, yet truncation alone brings it into range; -2.9 likewise goes
    // toward zero, to -2.
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), 2147483647);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<std::uint32_t>(-5.0), 0u);
    // This is 2^64, one past the largest value. The maximum itself has no exact double, so a range
    // test against the maximum converted to double would let 2^64 through to an undefined cast.
    // The same holds for 2^63 below, while -2^63 is exactly the minimum and fits.
    EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturating_cast<std::size_t>(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::size_t>::max());
}

TEST(Rounding, HalvesAwayOrToEven) {
    EXPECT_EQ(round_half_away(2.5), 3.0);
    EXPECT_EQ(round_half_away(-2.5), -3.0);
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
    EXPECT_EQ(round_half_even(-2.5), -2.0);
}

TEST(RemEuclid, StaysBelowTheModulus) {
    // std::fmod would keep the dividend's sign and give -0.25; the expected result is moved up by
    // one modulus.
    EXPECT_EQ(rem_euclid(-0.25, 1.0), 0.75);
    EXPECT_EQ(rem_euclid(2.25, 1.0), 0.25);
    // -1e-18 + 1 rounds to 1: the result must still lie in [0, 1).
    EXPECT_EQ(rem_euclid(-1e-18, 1.0), 0.0);
}

TEST(UpperMedian, TakesElementHalfOfTheSortedValues) {
    EXPECT_EQ(upper_median(std::vector<double>{}), std::nullopt);
    EXPECT_EQ(upper_median(std::vector<double>{5}), 5.0);
    // Sorted, these are 1, 2, 3, 4, and index 4 / 2 = 2 holds 3: an even count takes the upper
    // middle value, not the mean 2.5.
    EXPECT_EQ(upper_median(std::vector<double>{4, 1, 3, 2}), 3.0);
    EXPECT_EQ(upper_median(std::vector<double>{9, 1, 5}), 5.0);
}

TEST(IntHash, MultiplicativeWordHashWithCountFirst) {
    IntHash h;
    EXPECT_EQ(h(std::uint64_t{1}), 0x517cc1b727220a95ULL);
    EXPECT_EQ(h(std::pair<std::uint32_t, std::uint32_t>{1, 2}), 0x6a4be67ff98fabc8ULL);
    // The same hash is expected here and for the 64-bit array below, so neither the container nor
    // the element width may affect it.
    EXPECT_EQ(h(std::vector<std::uint32_t>{7, 9}), 0xc4eec2d02cd188b0ULL);
    EXPECT_EQ(h((std::array<std::uint64_t, 2>{7, 9})), 0xc4eec2d02cd188b0ULL);
    // Signed values are zero-extended through their own width.
    EXPECT_EQ(h(std::int32_t{-1}), 0xd5a548ddd8ddf56bULL);

    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, int, IntHash> m;
    m[{1, 2}] = 3;
    m[{2, 1}] = 4;
    // Equality of keys keeps mirrored pairs apart even if their hashes collide, so this shows that
    // the hash works as a map's hasher, not that it depends on order.
    EXPECT_EQ(m.at({1, 2}), 3);
    EXPECT_EQ(m.at({2, 1}), 4);
}

// Lists with a long run in order (whole, with a short head or tail, with both,
// with repeats) and lists in no order all come out as std::sort gives them.
TEST(SortIntegers, GivesTheOrderOfAFullSort) {
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t n = random() % 120;
        std::vector<std::uint64_t> values(n);
        for (auto& v : values) v = random() % 40;
        if (n > 0 && round % 4 != 0) {
            // Rounds cycle through four shapes: 0 stays shuffled, 1 has a loose head and tail, 2
            // only a tail, 3 only a head. With n = 80 each loose end has at most 10 values,
            // leaving at least 60 in order.
            const std::size_t head = round % 4 == 2 ? 0 : random() % (n / 8 + 1);
            const std::size_t tail = round % 4 == 3 ? 0 : random() % (n / 8 + 1);
            std::sort(values.begin() + static_cast<std::ptrdiff_t>(head),
                      values.end() - static_cast<std::ptrdiff_t>(std::min(tail, n - head)));
        }
        std::vector<std::uint64_t> expected = values;
        std::sort(expected.begin(), expected.end());
        sort_integers(values);
        ASSERT_EQ(values, expected) << "round " << round;
    }
}

// Long lists (dense and sparse, in order, nearly so and shuffled, with
// repeats, signed across zero and at the ends of the type) and short ones come
// out as std::sort and std::unique give them.
template <class T>
void expect_sort_distinct(std::vector<T> values, const char* what) {
    std::vector<T> expected = values;
    std::sort(expected.begin(), expected.end());
    // std::unique drops only neighbouring equals, so the sort must come first.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    sort_distinct(values);
    EXPECT_EQ(values, expected) << what;
}

TEST(SortDistinct, GivesTheSetOfAFullSort) {
    std::mt19937 random(11);
    const auto list = [&](std::size_t n, std::uint64_t span) {
        std::vector<std::uint64_t> v(n);
        for (auto& x : v) x = 1000 + random() % span;
        return v;
    };
    expect_sort_distinct(list(10000, 30000), "dense, shuffled");
    expect_sort_distinct(list(10000, 1000), "dense, many repeats");
    expect_sort_distinct(list(10000, 90000), "sparse");
    expect_sort_distinct(list(100, 50), "short");
    std::vector<std::uint64_t> nearly = list(20000, 40000);
    std::sort(nearly.begin(), nearly.end());
    expect_sort_distinct(nearly, "in order");
    // One swap puts a small value far up and a large one near the front, so the list is out of
    // order across almost its whole length.
    std::swap(nearly[5], nearly[19000]);
    expect_sort_distinct(nearly, "nearly in order");
    std::vector<std::int64_t> across(6000);
    // The cast comes before the subtraction because the generator's results are unsigned and would
    // wrap below zero.
    for (auto& x : across) x = static_cast<std::int64_t>(random() % 20000) - 10000;
    expect_sort_distinct(across, "signed across zero");
    // With both ends present, max - min no longer fits in the signed type.
    across.push_back(std::numeric_limits<std::int64_t>::min());
    across.push_back(std::numeric_limits<std::int64_t>::max());
    expect_sort_distinct(across, "signed, both ends of the type");
    std::vector<std::int32_t> narrow(5000);
    for (auto& x : narrow) x = std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>(random() % 9000);
    expect_sort_distinct(narrow, "32-bit at the top of the type");
}

}  // namespace step_numerics_test
