#include "qel/core/number_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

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

// The 24 decimal digits of v, zero padded, at `to`.
void put_24_digits(char* to, std::uint64_t v) {
    constexpr std::uint64_t e8 = 100000000, e16 = e8 * e8;
    const std::uint64_t low = v % e16;
    const std::uint64_t words[3] = {eight_digits(static_cast<std::uint32_t>(v / e16)),
                                    eight_digits(static_cast<std::uint32_t>(low / e8)),
                                    eight_digits(static_cast<std::uint32_t>(low % e8))};
    std::memcpy(to, words, sizeof words);
}

// The same with only the eight-digit groups that hold the `count` digits of
// v converted, the rest of the 24 written as zeros.
void put_digits(char* to, std::uint64_t v, int count) {
    if (count > 16) {
        put_24_digits(to, v);
        return;
    }
    constexpr std::uint64_t e8 = 100000000;
    constexpr std::uint64_t zeros = 0x3030303030303030ull;
    const std::uint64_t words[3] = {zeros, count > 8 ? eight_digits(static_cast<std::uint32_t>(v / e8)) : zeros,
                                    eight_digits(static_cast<std::uint32_t>(v % e8))};
    std::memcpy(to, words, sizeof words);
}

// The number of decimal digits of v, at least one.
int digit_count(std::uint64_t v) {
    v |= 1;  // the same count (no power of ten above 1 is odd), and 0 has one digit
    const int bits = 64 - std::countl_zero(v);
    const int guess = bits * 1233 >> 12;  // floor(log10 2^bits)
    return guess + (v >= powers_of_ten[guess] ? 1 : 0);
}

// The shortest fixed text of a finite x with 2^-9 <= |x| < 2^53, or nullptr
// for any other x. With x = m 2^-q (m of 53 bits), a candidate with p
// decimals is an integer c whose c 10^-p lies in the interval of reals that
// read back as x: half a unit of the last place either side of x (a quarter
// below a power of two), ends included when m is even. All of it is scaled by
// 10^p 2^(q+1), where x becomes X = 2m 10^p (within 128 bits) and the half
// unit 10^p.
char* fast_shortest_fixed(char* to, double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (std::endian::native != std::endian::little || biased < 1023 - 9 || biased > 1023 + 52) return nullptr;
    if (bits >> 63) *to++ = '-';
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int q = 1075 - biased;  // 0 to 61
    if ((m & ((std::uint64_t{1} << q) - 1)) == 0) {
        // An integer: below 2^53 no other integer reads back as it.
        const std::uint64_t v = m >> q;
        char digits[48] = {};
        put_24_digits(digits, v);
        const int n = digit_count(v);
        std::memcpy(to, digits + 24 - n, 16);  // at most 16 digits
        return to + n;
    }
    // The interval is at most 2^-q wide, so with p = floor(q log10 2) decimals
    // the step is wider than the interval: it holds one candidate at most, and
    // a shorter text would be that candidate with trailing zeros. The text has
    // the first p from there that has a candidate, the one nearest x (halves
    // to even); one or two more decimals always have one.
    // A non-integer x needs one decimal at least; 17 significant digits always
    // fit, by 19 decimals here.
    const bool narrow_below = fraction == 0;  // x is a power of two
    const int shift = q + 1;
    const std::uint64_t unit = std::uint64_t{1} << shift;
    const bool even = (m & 1) == 0;
    for (int p = std::max(q * 78913 >> 18, 1); p <= 19; ++p) {
        const std::uint64_t above = powers_of_ten[p];
        const std::uint64_t below = narrow_below ? above / 2 : above;
        const uint128 big_x = uint128{2 * m} * above;
        std::uint64_t c = static_cast<std::uint64_t>(big_x >> shift);
        const std::uint64_t rest = static_cast<std::uint64_t>(big_x) & (unit - 1);
        // Distances from x to the integers either side of it.
        const std::uint64_t down = rest, up = unit - rest;
        const bool down_fits = down < below || (even && down == below);
        const bool up_fits = up < above || (even && up == above);
        if (down_fits && (!up_fits || down < up || (down == up && (c & 1) == 0))) {
            // c itself
        } else if (up_fits) {
            ++c;
        } else {
            continue;
        }
        // Trailing zeros go, keeping one decimal: eight at a time, then four,
        // two and one, which strips the same as one at a time.
        int decimals = p;
        while (decimals > 8 && c % 100000000 == 0) c /= 100000000, decimals -= 8;
        if (decimals > 4 && c % 10000 == 0) c /= 10000, decimals -= 4;
        if (decimals > 2 && c % 100 == 0) c /= 100, decimals -= 2;
        if (decimals > 1 && c % 10 == 0) c /= 10, --decimals;
        // The digits of c with at least one before the point. The copies are
        // of fixed length (the whole part has at most 16 digits, the decimals
        // at most 19), so they take no loop; what they write past the end is
        // within the caller's room.
        const int count = digit_count(c);
        char digits[48] = {};
        put_digits(digits, c, count);
        const int whole = std::max(count - decimals, 1);
        std::memcpy(to, digits + 24 - decimals - whole, 16);
        to += whole;
        *to++ = '.';
        std::memcpy(to, digits + 24 - decimals, 24);
        return to + decimals;
    }
    return nullptr;  // not reached: 17 significant digits always read back
}

}  // namespace

char* decimal_chars(char* to, std::uint64_t n) {
    if constexpr (std::endian::native != std::endian::little) return std::to_chars(to, to + 24, n).ptr;
    const int count = digit_count(n);
    if (n < 100000000) {
        // The eight digits with the leading zeros shifted out of the low bytes.
        const std::uint64_t word = eight_digits(static_cast<std::uint32_t>(n)) >> (8 * (8 - count));
        std::memcpy(to, &word, 8);
    } else {
        char digits[48] = {};
        put_24_digits(digits, n);
        std::memcpy(to, digits + 24 - count, 24);
    }
    return to + count;
}

char* shortest_fixed_chars(char* to, double x) {
    if (x == 0) {
        if (std::signbit(x)) *to++ = '-';
        *to++ = '0';
        return to;
    }
    if (char* end = fast_shortest_fixed(to, x)) return end;
    return std::to_chars(to, to + 400, x, std::chars_format::fixed).ptr;
}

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

}  // namespace qel
