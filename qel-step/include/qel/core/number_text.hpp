// Text of reals as trace lines and the STEP text print them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel {

// One-line real text: the shortest digits that read back as the same double.
// Positional with at least one digit after the point when zero or when the
// magnitude is in [1e-4, 1e16) ("1.0", "0.0001", "-0.0"); exponent form otherwise
// with no "+" and no leading zeros in the exponent ("1e-5", "2.5e16");
// "NaN", "inf" and "-inf" for the special values.
std::string real_text(double x);
void append_real(std::string& out, double x);

// Fixed-decimals text, correctly rounded: fixed_text(2.0/3, 3) is "0.667".
// Special values print as "NaN", "inf" and "-inf"; a negative value that rounds
// to zero keeps its sign ("-0.000").
std::string fixed_text(double x, int decimals);
void append_fixed(std::string& out, double x, int decimals);

// Writes at `to` what std::to_chars(to, end, x, std::chars_format::fixed)
// writes for a finite x: the shortest digits that read back as x, positional,
// with no point for an integral value ("12", "0.5", "-0"). Magnitudes from
// 2^-9 up to 2^53, where a model's coordinates lie, are found with 128-bit
// integer arithmetic; the rest go through std::to_chars. `to` needs room for
// 400 characters (the longest such text has about 330). Returns the end.
char* shortest_fixed_chars(char* to, double x);

// The same with a point after the digits of an integral value ("12.", "-0.",
// "0.5"), as the STEP text writes reals.
char* shortest_point_chars(char* to, double x);

// Writes the decimal digits of n at `to` and returns their end; `to` needs
// room for 24 characters (some past the end may be overwritten).
char* decimal_chars(char* to, std::uint64_t n);

// A list of ids as trace lines print it: "[3, 7, 9]", "[]" when empty.
std::string id_list_text(std::span<const std::uint64_t> ids);
// The sizes of the lists, as a list: "[2, 5]".
std::string sizes_text(std::span<const std::vector<std::uint64_t>> lists);

// A point as trace lines print it: "[x, y, z]", each coordinate as real_text
// prints it, or with fixed decimals as fixed_text does.
std::string point_text(const std::array<double, 3>& p);
std::string fixed_point_text(const std::array<double, 3>& p, int decimals);

}  // namespace qel
