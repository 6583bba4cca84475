// Reading STL files. The layout (binary or ASCII) is decided from the length, the
// header's triangle count and a few keywords; both readers only look at bytes inside
// the given span, and every size is computed in 64-bit arithmetic before it is used.
#include "qel/stl/stl.hpp"

#include "qel/core/large_arrays.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace qel::stl {
namespace {

constexpr std::uint64_t header_size = 84;  // 80 header bytes and the u32 count
constexpr std::uint64_t record_size = 50;  // normal, three corners, attribute word

std::uint32_t le_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[maybe_unused]] Vec3f le_vec3(const std::uint8_t* p) {
    return {std::bit_cast<float>(le_u32(p)), std::bit_cast<float>(le_u32(p + 4)),
            std::bit_cast<float>(le_u32(p + 8))};
}

// The triangles of binary records, read one record after the other.
struct Records {
    using iterator_category = std::forward_iterator_tag;
    using value_type = StlTriangle;
    using difference_type = std::ptrdiff_t;
    using pointer = const StlTriangle*;
    using reference = StlTriangle;

    const std::uint8_t* record = nullptr;

    StlTriangle operator*() const {
        if constexpr (std::endian::native == std::endian::little && sizeof(StlTriangle) == 48 &&
                      offsetof(StlTriangle, normal) == 36) {
            // The record's three corners are the first 36 bytes of the triangle as they stand.
            StlTriangle t;
            std::memcpy(&t.p1, record + 12, 36);
            std::memcpy(&t.normal, record, 12);
            return t;
        } else {
            return StlTriangle{le_vec3(record + 12), le_vec3(record + 24), le_vec3(record + 36), le_vec3(record)};
        }
    }
    Records& operator++() {
        record += record_size;
        return *this;
    }
    Records operator++(int) {
        Records before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Records&) const = default;
};

bool contains(std::span<const std::uint8_t> bytes, std::string_view word) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(word) != std::string_view::npos;
}

// ---- UTF-8 ----------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when it is ill-formed;
// then `bad` is the length of its maximal well-formed prefix (at least 1), the run
// that one replacement character stands for.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) return 0;
        const auto b = static_cast<std::uint8_t>(bytes[i + k]);
        const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        bad = k + 1;
    }
    return need + 1;
}

// The input as UTF-8 text with every ill-formed sequence replaced by U+FFFD; empty
// when the input is valid already (the caller then reads the bytes as they are).
std::optional<std::string> repaired_utf8(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return std::nullopt;
    std::string out(bytes.substr(0, i));
    out.reserve(bytes.size() + 16);
    while (i < bytes.size()) {
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Byte length of the white-space character at text[i] (Unicode White_Space), or 0.
// `text` is valid UTF-8.
std::size_t space_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) return (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(text, i, bad);
    char32_t cp = 0;
    if (n == 2) {
        cp = (b0 & 0x1Fu) << 6 | (static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu);
    } else if (n == 3) {
        cp = (b0 & 0x0Fu) << 12 | (static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<std::uint8_t>(text[i + 2]) & 0x3Fu);
    } else {
        return 0;
    }
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? n : 0;
}

std::string_view trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;  // first byte of the last character
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        if (space_at(text, start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// ---- ASCII tokens ---------------------------------------------------------------

struct Token {
    std::string_view text;
    std::uint64_t offset = 0;
};

class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next run of non-space characters, or nothing at the end of the text.
    std::optional<Token> next_token() {
        while (pos_ < text_.size()) {
            const std::size_t n = space_at(text_, pos_);
            if (n == 0) break;
            pos_ += n;
        }
        if (pos_ >= text_.size()) return std::nullopt;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && space_at(text_, pos_) == 0) ++pos_;
        return Token{text_.substr(begin, pos_ - begin), begin};
    }

    // The rest of the current line (up to, not including, the next line feed);
    // reading resumes at that line feed.
    std::string_view rest_of_line() {
        const std::size_t begin = pos_;
        const std::size_t lf = text_.find('\n', begin);
        pos_ = lf == std::string_view::npos ? text_.size() : lf;
        return text_.substr(begin, pos_ - begin);
    }

    std::uint64_t size() const { return text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Three numbers from the next three tokens; all three tokens are consumed.
std::optional<StlError> read_xyz(Tokens& tokens, Vec3f& out) {
    for (float& value : out) {
        const auto token = tokens.next_token();
        if (!token) return StlError{.kind = StlErrorKind::bad_number, .offset = tokens.size()};
        if (!parse_stl_number(token->text, value))
            return StlError{.kind = StlErrorKind::bad_number, .offset = token->offset};
    }
    return std::nullopt;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

std::size_t count_digits(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') ++n;
    return n;
}

// Decimal exponent of the leading significant digit of a checked decimal number
// (digits, optional point, optional exponent); decides overflow against underflow.
std::int64_t leading_magnitude(std::string_view s) {
    const std::size_t int_digits = count_digits(s, 0);
    std::size_t i = int_digits;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') frac_digits = count_digits(s, i + 1), i += 1 + frac_digits;
    std::int64_t exponent = 0;
    if (i < s.size()) {  // 'e' or 'E', optional sign, digits
        ++i;
        bool negative = false;
        if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
        for (; i < s.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    for (std::size_t k = 0; k < int_digits; ++k)
        if (s[k] != '0') return static_cast<std::int64_t>(int_digits - k) - 1 + exponent;
    for (std::size_t k = 0; k < frac_digits; ++k)
        if (s[int_digits + 1 + k] != '0') return -static_cast<std::int64_t>(k + 1) + exponent;
    return std::numeric_limits<std::int64_t>::min();
}

}  // namespace

bool parse_stl_number(std::string_view token, float& value) {
    std::string_view body = token;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return false;
    const float sign = negative ? -1.0f : 1.0f;
    if (equal_ignoring_case(body, "inf") || equal_ignoring_case(body, "infinity")) {
        value = sign * std::numeric_limits<float>::infinity();
        return true;
    }
    if (equal_ignoring_case(body, "nan")) {
        value = std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
        return true;
    }
    // digits [. digits] [(e|E) [sign] digits], with a digit before or after the point
    std::size_t i = count_digits(body, 0);
    std::size_t mantissa_digits = i;
    if (i < body.size() && body[i] == '.') {
        const std::size_t frac = count_digits(body, i + 1);
        mantissa_digits += frac;
        i += 1 + frac;
    }
    if (mantissa_digits == 0) return false;
    if (i < body.size()) {
        if (body[i] != 'e' && body[i] != 'E') return false;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exp_digits = count_digits(body, i);
        if (exp_digits == 0) return false;
        i += exp_digits;
        if (i != body.size()) return false;
    }
    float parsed = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed,
                                           std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        parsed = leading_magnitude(body) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return false;
    }
    value = sign * parsed;
    return true;
}

ReadResult read_binary_stl(std::span<const std::uint8_t> bytes) {
    const std::uint64_t length = bytes.size();
    if (length < header_size) return StlError{.kind = StlErrorKind::not_stl};
    const std::uint64_t count = le_u32(bytes.data() + 80);
    const std::uint64_t complete = (length - header_size) / record_size;
    if (complete < count)
        return StlError{.kind = StlErrorKind::binary_too_short, .count = count, .complete = complete};

    Mesh mesh;
    std::size_t printable = 0;
    while (printable < 80 && bytes[printable] >= 0x20 && bytes[printable] <= 0x7E) ++printable;
    std::string_view head(reinterpret_cast<const char*>(bytes.data()), printable);
    const std::size_t first = head.find_first_not_of(' ');
    if (first != std::string_view::npos)
        mesh.name = std::string(head.substr(first, head.find_last_not_of(' ') - first + 1));

    // One pass over the records, each decoded straight into its place (no zero fill
    // first); assigning the whole range fills the storage without a check per record.
    qel::reserve_to_fill(mesh.triangles, count);
    const std::uint8_t* const records = bytes.data() + header_size;
    mesh.triangles.assign(Records{records}, Records{records + count * record_size});
    return mesh;
}

ReadResult read_ascii_stl(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::optional<std::string> repaired = repaired_utf8(raw);
    Tokens tokens(repaired ? std::string_view(*repaired) : raw);

    Mesh mesh;
    std::vector<Vec3f> vertices;
    Vec3f normal{};
    std::uint64_t facet_offset = 0;
    bool seen = false;
    while (const auto token = tokens.next_token()) {
        const std::string_view word = token->text;
        if (word == "solid") {
            if (!seen) {
                mesh.name = std::string(trim_spaces(tokens.rest_of_line()));
                seen = true;
            }
        } else if (word == "facet") {
            facet_offset = token->offset;
            vertices.clear();
            seen = true;
        } else if (word == "normal") {
            if (auto error = read_xyz(tokens, normal)) return *error;
        } else if (word == "vertex") {
            Vec3f point{};
            if (auto error = read_xyz(tokens, point)) return *error;
            vertices.push_back(point);
            seen = true;
        } else if (word == "endfacet") {
            if (vertices.size() != 3)
                return StlError{.kind = StlErrorKind::facet_vertex_count, .offset = facet_offset,
                                .vertices = vertices.size()};
            mesh.triangles.push_back(StlTriangle{vertices[0], vertices[1], vertices[2], normal});
            vertices.clear();
        }
    }
    if (!seen) return StlError{.kind = StlErrorKind::not_stl};
    if (vertices.size() == 3) mesh.triangles.push_back(StlTriangle{vertices[0], vertices[1], vertices[2], normal});
    // The list grew by doubling; a session keeps it as long as the mesh is loaded.
    mesh.triangles.shrink_to_fit();
    return mesh;
}

ReadResult read_stl(std::span<const std::uint8_t> bytes) {
    const std::uint64_t length = bytes.size();
    if (length >= header_size && header_size + record_size * le_u32(bytes.data() + 80) == length)
        return read_binary_stl(bytes);
    if (length < 5) return StlError{.kind = StlErrorKind::not_stl};

    const std::uint64_t window = length < header_size ? length : std::min<std::uint64_t>(length, 512);
    const auto head = bytes.first(window);
    if (contains(head, "facet") || (length >= 6 && contains(head, "vertex"))) return read_ascii_stl(bytes);

    const auto start = bytes.first(std::min<std::uint64_t>(length, header_size));
    const bool solid = std::memcmp(bytes.data(), "solid", 5) == 0;
    if (solid && std::find(start.begin(), start.end(), std::uint8_t{0}) == start.end()) return read_ascii_stl(bytes);

    if (length >= header_size) return read_binary_stl(bytes);
    return StlError{.kind = StlErrorKind::not_stl};
}

}  // namespace qel::stl
