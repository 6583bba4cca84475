#include "qel/core/number_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

namespace {

// Appends the special values; true when x was one.
bool append_special(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

__extension__ typedef unsigned __int128 uint128;

constexpr std::uint64_t powers_of_ten[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// The eight decimal digits of v < 10^8 as characters, the first in the lowest
// byte: the halves, their pairs and the pairs' digits are split in parallel
// lanes of one 64-bit word.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint32_t v) {
    const std::uint64_t halves = (v / 10000) | (std::uint64_t{v % 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
    const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
    const std::uint64_t digits = tens | ((pairs - tens * 10) << 8);
    return digits + 0x3030303030303030ull;
}

constexpr std::uint64_t zero_chars = 0x3030303030303030ull;

// Leading and trailing '0' characters of a word of eight digit characters
// that are not all zeros; a '0' becomes a zero byte once the '0's are taken off.
[[gnu::always_inline]] inline int leading_zero_chars(std::uint64_t word) {
    return std::countr_zero(word - zero_chars) >> 3;
}
#if !defined(__SSE2__)
[[gnu::always_inline]] inline int trailing_zero_chars(std::uint64_t word) {
    return std::countl_zero(word - zero_chars) >> 3;
}
#endif

#if defined(__SSE2__)
// The eight digits of v < 10^8 in the 16-bit lanes of the result, the first
// in the lowest: v splits into halves below 10^4, each half is copied into
// four lanes, and the lanes are divided by 1000, 100, 10 and 1 with
// multiply-high steps; each lane less ten times the one before is its digit.
[[gnu::always_inline]] inline __m128i eight_digit_lanes(std::uint32_t v) {
    const __m128i whole = _mm_cvtsi32_si128(static_cast<int>(v));
    const __m128i high = _mm_srli_epi64(_mm_mul_epu32(whole, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
    const __m128i low = _mm_sub_epi32(whole, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
    const __m128i halves = _mm_slli_epi64(_mm_unpacklo_epi16(high, low), 2);
    const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(halves, halves), _mm_unpacklo_epi16(halves, halves));
    const __m128i divided = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768)),
                                            _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    return _mm_sub_epi16(divided, _mm_slli_epi64(_mm_mullo_epi16(divided, _mm_set1_epi16(10)), 16));
}
#endif

// The 24 digits of c < 10^18 at `to`, zero padded, with the number of '0'
// characters before the first other digit and after the last one.
[[gnu::always_inline]] inline void put_18_digits(char* to, std::uint64_t c, int& leading, int& trailing) {
    constexpr std::uint64_t e8 = 100000000, e16 = e8 * e8;
    const std::uint64_t top = c / e16;  // below 100: the last two of the first eight digits
    const std::uint64_t low = c - top * e16;
    const std::uint64_t tens = top * 103 >> 10;
    const std::uint64_t first = zero_chars + (tens << 48) + ((top - tens * 10) << 56);
    std::memcpy(to, &first, 8);
#if defined(__SSE2__)
    const __m128i chars = _mm_add_epi8(_mm_packus_epi16(eight_digit_lanes(static_cast<std::uint32_t>(low / e8)),
                                                        eight_digit_lanes(static_cast<std::uint32_t>(low % e8))),
                                       _mm_set1_epi8('0'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), chars);
    // One bit per digit of the low sixteen that is a '0', the first lowest.
    const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, _mm_set1_epi8('0'))));
    const int low_leading = std::countr_one(zeros);  // 16 when low is zero
    const int low_trailing = std::countl_one(zeros << 16);
#else
    const std::uint64_t words[2] = {eight_digits(static_cast<std::uint32_t>(low / e8)),
                                    eight_digits(static_cast<std::uint32_t>(low % e8))};
    std::memcpy(to + 8, words, sizeof words);
    const int low_leading = words[0] != zero_chars ? leading_zero_chars(words[0])
                            : words[1] != zero_chars ? 8 + leading_zero_chars(words[1]) : 16;
    const int low_trailing = words[1] != zero_chars ? trailing_zero_chars(words[1])
                             : words[0] != zero_chars ? 8 + trailing_zero_chars(words[0]) : 16;
#endif
    leading = top >= 10 ? 6 : top != 0 ? 7 : 8 + low_leading;
    trailing = low != 0 ? low_trailing : top % 10 == 0 ? 17 : 16;
}

// The shortest fixed text of a finite x with 2^-9 <= |x| < 2^53, or nullptr
// for any other x; with `point`, an integral value gets a point after its
// digits. With x = m 2^-q (m of 53 bits), a candidate with p decimals is an
// integer c whose c 10^-p lies in the interval of reals that read back as x:
// half a unit of the last place either side of x (a quarter below a power of
// two), ends included when m is even. All of it is scaled by 10^p 2^(q+1),
// where x becomes X = 2m 10^p (within 128 bits) and the half unit 10^p.
[[gnu::always_inline]] inline char* fast_shortest_fixed(char* to, double x, bool point) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (std::endian::native != std::endian::little || biased < 1023 - 9 || biased > 1023 + 52) return nullptr;
    if (bits >> 63) *to++ = '-';
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int q = 1075 - biased;  // 0 to 61
    if ((m & ((std::uint64_t{1} << q) - 1)) == 0) {
        // An integer: below 2^53 no other integer reads back as it. Its 16
        // digits at most, zero padded, with the leading zeros skipped.
        constexpr std::uint64_t e8 = 100000000;
        const std::uint64_t v = m >> q;
        const std::uint64_t words[2] = {eight_digits(static_cast<std::uint32_t>(v / e8)),
                                        eight_digits(static_cast<std::uint32_t>(v % e8))};
        char digits[32] = {};
        std::memcpy(digits, words, sizeof words);
        const int skip = words[0] != zero_chars ? leading_zero_chars(words[0]) : 8 + leading_zero_chars(words[1]);
        std::memcpy(to, digits + skip, 16);
        to += 16 - skip;
        if (point) *to++ = '.';
        return to;
    }
    // The interval is at most 2^-q wide, so with p = floor(q log10 2) decimals
    // the step is wider than the interval: it holds one candidate at most, and
    // a shorter text would be that candidate with trailing zeros. The text has
    // the first p from there that has a candidate, the one nearest x (halves
    // to even); one or two more decimals always have one.
    // A non-integer x needs one decimal at least. The text's c is about
    // x 10^p with x < 2^(53-q) and 10^p <= 100 2^q, so below 10^18.
    const bool narrow_below = fraction == 0;  // x is a power of two
    const int shift = q + 1;
    const std::uint64_t unit = std::uint64_t{1} << shift;
    const bool even = (m & 1) == 0;
    int p = std::max(q * 78913 >> 18, 1);
    std::uint64_t c = 0;
    for (;; ++p) {
        const std::uint64_t above = powers_of_ten[p];
        const std::uint64_t below = narrow_below ? above / 2 : above;
        const uint128 big_x = uint128{2 * m} * above;
        c = static_cast<std::uint64_t>(big_x >> shift);
        const std::uint64_t rest = static_cast<std::uint64_t>(big_x) & (unit - 1);
        // Distances from x to the integers either side of it.
        const std::uint64_t down = rest, up = unit - rest;
        const bool down_fits = down < below || (even && down == below);
        const bool up_fits = up < above || (even && up == above);
        if (down_fits && (!up_fits || down < up || (down == up && (c & 1) == 0))) break;  // c itself
        if (up_fits) {
            ++c;
            break;
        }
        if (p == 19) return nullptr;  // not reached: 17 significant digits always read back
    }
    // The 24 digits of c, zero padded; p is at most 19 and c has at most 18
    // digits, so the point and all digits lie within them.
    char digits[48] = {};
    int leading = 0, trailing = 0;
    put_18_digits(digits, c, leading, trailing);
    // Trailing zeros go, keeping one decimal.
    const int decimals = p - std::min(trailing, p - 1);
    // The whole part: its digits, or a single zero when c < 10^p.
    const int whole = std::max(24 - p - leading, 1);
    // Copies of fixed length (the whole part has at most 16 digits, the
    // decimals at most 19), so they take no loop; what they write past the
    // end is within the caller's room.
    std::memcpy(to, digits + 24 - p - whole, 16);
    to += whole;
    *to++ = '.';
    std::memcpy(to, digits + 24 - p, 24);
    return to + decimals;
}

// The number of decimal digits of v, at least one.
int digit_count(std::uint64_t v) {
    v |= 1;  // the same count (no power of ten above 1 is odd), and 0 has one digit
    const int bits = 64 - std::countl_zero(v);
    const int guess = bits * 1233 >> 12;  // floor(log10 2^bits)
    return guess + (v >= powers_of_ten[guess] ? 1 : 0);
}

// The shortest fixed text of x (finite), with a point after an integral value
// when `point` is set.
[[gnu::always_inline]] inline char* shortest_fixed(char* to, double x, bool point) {
    if (x == 0) {
        if (std::signbit(x)) *to++ = '-';
        *to++ = '0';
        if (point) *to++ = '.';
        return to;
    }
    if (char* end = fast_shortest_fixed(to, x, point)) return end;
    char* end = std::to_chars(to, to + 400, x, std::chars_format::fixed).ptr;
    // Outside the fast range a value is integral exactly when it is 2^53 or more.
    if (point && std::fabs(x) >= 1) *end++ = '.';
    return end;
}

}  // namespace

char* decimal_chars(char* to, std::uint64_t n) {
    if constexpr (std::endian::native != std::endian::little) return std::to_chars(to, to + 24, n).ptr;
    if (n < 100000000) {
        // The eight digits with the leading zeros shifted out of the low
        // bytes; the last digit always stays, so that zero has its one digit.
        const std::uint64_t word = eight_digits(static_cast<std::uint32_t>(n));
        const int skip = leading_zero_chars(word | 0xFF00000000000000ull);
        const std::uint64_t shifted = word >> (8 * skip);
        std::memcpy(to, &shifted, 8);
        return to + 8 - skip;
    }
    constexpr std::uint64_t e8 = 100000000, e16 = e8 * e8;
    const int count = digit_count(n);
    const std::uint64_t low = n % e16;
    const std::uint64_t words[3] = {eight_digits(static_cast<std::uint32_t>(n / e16)),  // below 1845
                                    eight_digits(static_cast<std::uint32_t>(low / e8)),
                                    eight_digits(static_cast<std::uint32_t>(low % e8))};
    char digits[48] = {};
    std::memcpy(digits, words, sizeof words);
    std::memcpy(to, digits + 24 - count, 24);
    return to + count;
}

char* shortest_fixed_chars(char* to, double x) { return shortest_fixed(to, x, false); }

char* shortest_point_chars(char* to, double x) { return shortest_fixed(to, x, true); }

void append_real(std::string& out, double x) {
    if (append_special(out, x))
        return;
    const double mag = std::fabs(x);
    char buf[64];
    if (mag == 0 || (mag >= 1e-4 && mag < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
        out += digits;
        if (digits.find('.') == std::string_view::npos)
            out += ".0";
        return;
    }
    // Scientific form from to_chars is "d[.ddd]e[+-]XX": rewrite the exponent.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    out += text.substr(0, e);
    out += 'e';
    std::string_view exp = text.substr(e + 1);
    if (exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    } else if (exp.front() == '+') {
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0')
        exp.remove_prefix(1);
    out += exp;
}

std::string real_text(double x) {
    std::string out;
    append_real(out, x);
    return out;
}

void append_fixed(std::string& out, double x, int decimals) {
    if (append_special(out, x))
        return;
    if (decimals < 0)
        decimals = 0;
    // A double has at most 1077 significant decimals; 1e308 has 309 digits before the point.
    char buf[1500];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) {
        append_real(out, x);
        return;
    }
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

std::string fixed_text(double x, int decimals) {
    std::string out;
    append_fixed(out, x, decimals);
    return out;
}

std::string id_list_text(std::span<const std::uint64_t> ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

std::string sizes_text(std::span<const std::vector<std::uint64_t>> lists) {
    std::string out = "[";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(lists[i].size());
    }
    return out + "]";
}

std::string point_text(const std::array<double, 3>& p) {
    std::string out = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ", ";
        append_real(out, p[i]);
    }
    return out + "]";
}

std::string fixed_point_text(const std::array<double, 3>& p, int decimals) {
    std::string out = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ", ";
        append_fixed(out, p[i], decimals);
    }
    return out + "]";
}

}  // namespace qel
