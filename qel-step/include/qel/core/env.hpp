// Diagnostic switches read from the environment. A switch is on when its
// variable is present, even with an empty value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The variable's value, or nothing when it is not set.
std::optional<std::string> env_value(const char* name);

// A switch looked up at each use.
bool switch_on(const char* name);

// A switch read once, at its first use, and kept for the life of the process.
// The same name always gives the same answer, whatever the environment does later.
bool switch_on_once(const char* name);

// Unsigned decimal ids separated by any of `separators` ("3,7 9" with the
// default). A piece may carry a leading "+"; empty pieces and pieces that are
// not such a number (signs, other characters, values past 64 bits) are skipped.
std::vector<std::uint64_t> parse_id_list(std::string_view text, std::string_view separators = ", ");

// Reals separated by any of `separators`, in the usual decimal notation (optional
// sign, fraction and exponent; "inf", "infinity" and "nan" in any letter case).
// Every separator ends a piece, so ", " leaves an empty piece; pieces that do not
// read as a whole are skipped.
std::vector<double> parse_real_list(std::string_view text, std::string_view separators = ", ");

// The whole text read as one real in the notation above, or nothing.
std::optional<double> parse_real(std::string_view text);

// The id list held by a variable looked up now; nothing when it is not set.
std::optional<std::vector<std::uint64_t>> env_id_list(const char* name,
                                                      std::string_view separators = ", ");

}  // namespace qel
