// STL input: the records a file is read into and the reader for binary and ASCII files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel::stl {

using Vec3f = std::array<float, 3>;

// One facet as stored in the file (millimetres, single precision).
struct StlTriangle {
    Vec3f p1{};
    Vec3f p2{};
    Vec3f p3{};
    Vec3f normal{};  // the file's normal: kept, never used
    bool operator==(const StlTriangle&) const = default;
};

// The file as read. A triangle's position in `triangles` is its STL triangle id.
struct Mesh {
    std::string name;  // ASCII: text after "solid"; binary: printable head of the header
    std::vector<StlTriangle> triangles;
};

// The kinds of bad input; the value is the code the host reads.
enum class StlErrorKind : std::int32_t {
    not_stl = 1,             // too short, no recognisable layout, or no keyword at all
    binary_too_short = 2,    // fewer complete records than the header's count
    bad_number = 3,          // a number after "vertex" or "normal" is missing or malformed
    facet_vertex_count = 4,  // "endfacet" closed a facet with other than 3 vertices
};

struct StlError {
    StlErrorKind kind = StlErrorKind::not_stl;
    // binary_too_short: the header's count and the number of complete records.
    std::uint64_t count = 0;
    std::uint64_t complete = 0;
    // bad_number: offset of the offending token (or of the end of the text);
    // facet_vertex_count: offset of the facet's "facet" keyword.
    std::uint64_t offset = 0;
    std::uint64_t vertices = 0;  // facet_vertex_count: the facet's vertex count

    std::int32_t code() const { return static_cast<std::int32_t>(kind); }
};

using ReadResult = std::variant<Mesh, StlError>;

// Reads binary or ASCII STL bytes; never reads outside `bytes`.
ReadResult read_stl(std::span<const std::uint8_t> bytes);

// The two readers behind read_stl, for callers that know the layout.
ReadResult read_binary_stl(std::span<const std::uint8_t> bytes);
ReadResult read_ascii_stl(std::span<const std::uint8_t> bytes);

// One number of an ASCII file: an optional sign, digits with an optional point
// (a digit on at least one side), an optional exponent, or inf / infinity / nan in
// any letter case; rounded to the nearest float. False when the token is not one.
bool parse_stl_number(std::string_view token, float& value);

}  // namespace qel::stl
