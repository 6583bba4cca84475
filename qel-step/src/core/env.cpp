/*
 * Reads settings from environment variables and parses numbers and lists of numbers from text. The
 * list parsers cut the text at any separator character and hand each piece to the single-value
 * parser, dropping the pieces it rejects. Only switch_on_once keeps state, a table of answers
 * behind a lock.
 */
#include "qel/core/env.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace qel {

// Copied, since a later change of the environment may invalidate getenv's pointer. A variable set
// to nothing gives an empty string, not nullopt.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

// Being set is what counts: a value of "0" or an empty one is on too.
bool switch_on(const char* name) { return std::getenv(name) != nullptr; }

// The first answer for a name holds for the rest of the process, even if the environment changes
// later.
bool switch_on_once(const char* name) {
    static std::mutex lock;
    static std::map<std::string, bool, std::less<>> seen;
    std::lock_guard guard(lock);
    auto it = seen.find(std::string_view(name));
    if (it == seen.end())
        it = seen.emplace(name, switch_on(name)).first;
    return it->second;
}

namespace {

// Calls `piece` for every piece of `text` ended by one of `separators` (and the
// final piece), empty pieces included.
template <class F>
void for_each_piece(std::string_view text, std::string_view separators, F&& piece) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            piece(text.substr(start));
            return;
        }
        piece(text.substr(start, end - start));
        start = end + 1;
    }
}

// The whole piece has to be digits after at most one "+": "+7" gives 7, while "++7", " 7", "7x"
// and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_id(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || ptr != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

}  // namespace

// "3,,x,5" split at "," gives 3 and 5, so a position in the result need not match one in the text.
// Order and duplicates are kept.
std::vector<std::uint64_t> parse_id_list(std::string_view text, std::string_view separators) {
    std::vector<std::uint64_t> ids;
    for_each_piece(text, separators, [&](std::string_view piece) {
        if (auto id = parse_id(piece))
            ids.push_back(*id);
    });
    return ids;
}

std::optional<double> parse_real(std::string_view text) {
    // from_chars takes no leading "+", so the sign is read here.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Without this test "+-1" would pass, as from_chars takes a minus itself.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // from_chars also reads "nan(chars)", which is not part of the notation.
    if (text.find('(') != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Tested before the range error: from_chars moves ptr past a number that is out of range too,
    // so trailing text is still caught.
    if (ptr != text.data() + text.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, like strtod.
        std::string copy(text);
        // from_chars leaves value untouched on a range error; strtod needs the terminated copy.
        // "1e999" becomes infinity.
        value = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::vector<double> parse_real_list(std::string_view text, std::string_view separators) {
    std::vector<double> values;
    for_each_piece(text, separators, [&](std::string_view piece) {
        if (auto v = parse_real(piece))
            values.push_back(*v);
    });
    return values;
}

// An unset variable gives nullopt; one that is set but holds no valid id gives an empty list.
std::optional<std::vector<std::uint64_t>> env_id_list(const char* name, std::string_view separators) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return parse_id_list(v, separators);
}

}  // namespace qel
