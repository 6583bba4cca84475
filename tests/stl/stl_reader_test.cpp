/*
 * Feeds byte buffers, built by helpers or written out by hand, to read_stl and checks the mesh or
 * the error that comes back. Binary input is laid out as 80 header bytes, a 4-byte count and 50
 * bytes per triangle, and the size tests work from those numbers. ASCII input is given as text,
 * where the tests pin down tokens, names, open facets and the byte offsets in errors. Number
 * parsing is also tested directly, and the last test runs truncated and altered files through the
 * reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qel/stl/stl.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace stl_stl_reader_test {

namespace {

using qel::stl::Mesh;
using qel::stl::StlError;
using qel::stl::StlErrorKind;
using qel::test::bytes_of;

// The byte buffer dies when this returns, while callers go on using the result, so a result must
// not refer back into its input.
qel::stl::ReadResult read(std::string_view text) {
    const auto bytes = bytes_of(text);
    return qel::stl::read_stl(bytes);
}

// A wrong outcome is recorded as a non-fatal failure and an empty mesh is returned, so the caller
// runs on. Tests that index triangles therefore assert the size first.
Mesh expect_mesh(const qel::stl::ReadResult& r) {
    const Mesh* mesh = std::get_if<Mesh>(&r);
    if (!mesh) {
        ADD_FAILURE() << "error code " << std::get<StlError>(r).code();
        return {};
    }
    return *mesh;
}

// The recorded failure matters: the default error handed back for a mesh could otherwise happen to
// match what the caller expects.
StlError expect_error(const qel::stl::ReadResult& r) {
    const StlError* error = std::get_if<StlError>(&r);
    if (!error) {
        ADD_FAILURE() << "read as a mesh";
        return {};
    }
    return *error;
}

// Twelve triangles. The corner coordinates are exact in float, so they can be compared with ==
// after a trip through either format.
const std::vector<qel::stl::StlTriangle> box = qel::test::box_triangles({1, 2, 3}, {4, 6.5f, 8});

// ---- binary ----

TEST(StlBinary, ReadsRecordsWithNormalLastAndPrintableHead) {
    auto tris = box;
    tris[3].normal = {0, 0, -1};
    // The name stops at the unprintable byte 0x01 and loses its surrounding spaces, which leaves
    // "Box part".
    const auto bytes = qel::test::binary_stl(tris, "  Box part \x01 trailing");
    const Mesh mesh = expect_mesh(qel::stl::read_stl(bytes));
    EXPECT_EQ(mesh.name, "Box part");
    EXPECT_EQ(mesh.triangles, tris);
}

TEST(StlBinary, RecordBitsReachTheMeshUnchanged) {
    // Every 32-bit word of a record, signed zeros and NaN payloads included, lands
    // in its field bit for bit: the normal first in the file, last in the triangle.
    const std::uint32_t words[] = {0x80000000u, 0x7FC00001u, 0xFF800000u, 0x00000001u, 0x3F800000u, 0xFFFFFFFFu,
                                   0x7F7FFFFFu, 0x00800000u, 0xC2F6E979u, 0x12345678u, 0x7FA00000u, 0x80000001u};
    // Each 50-byte record is 12 words of 4 bytes plus 2 further bytes, which stay zero here.
    std::vector<std::uint8_t> bytes(84 + 2 * 50, 0);
    // The lowest byte of the little-endian count; the other three are already zero.
    bytes[80] = 2;
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t k = 0; k < 12; ++k) {
            // The second record starts five words further on, so no field holds the same word in
            // both records and a mix-up of records would show.
            const std::uint32_t w = words[(k + 5 * r) % 12];
            for (int b = 0; b < 4; ++b) bytes[84 + 50 * r + 4 * k + b] = static_cast<std::uint8_t>(w >> (8 * b));
        }
    const Mesh mesh = expect_mesh(qel::stl::read_stl(bytes));
    ASSERT_EQ(mesh.triangles.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        const auto& t = mesh.triangles[r];
        // Listed in file order, so k / 3 picks the vector and k % 3 the component: word 7 is
        // p2[1].
        const qel::stl::Vec3f* fields[4] = {&t.normal, &t.p1, &t.p2, &t.p3};
        for (std::size_t k = 0; k < 12; ++k) {
            std::uint32_t got = 0;
            // Bits are compared, not floats: a NaN never equals itself, and -0 equals +0, so a
            // float comparison would fail on the one and miss the other.
            std::memcpy(&got, &(*fields[k / 3])[k % 3], 4);
            EXPECT_EQ(got, words[(k + 5 * r) % 12]) << "record " << r << " word " << k;
        }
    }
}

TEST(StlBinary, CountZeroGivesEmptyMesh) {
    const Mesh mesh = expect_mesh(qel::stl::read_stl(qel::test::binary_stl({}, "empty")));
    EXPECT_EQ(mesh.name, "empty");
    EXPECT_TRUE(mesh.triangles.empty());
}

TEST(StlBinary, ExactLengthWinsOverSolidHeaderWithKeywords) {
    // The header alone reads like ASCII, but the length is exactly 84 + 50 * 12 = 684 bytes, and
    // that decides for binary.
    const auto bytes = qel::test::binary_stl(box, "solid facet vertex");
    EXPECT_EQ(expect_mesh(qel::stl::read_stl(bytes)).triangles, box);
}

TEST(StlBinary, ExtraByteIgnoredMissingByteIsShortFile) {
    auto longer = qel::test::binary_stl(box, "part");  // zero bytes in the header
    longer.push_back(7);
    EXPECT_EQ(expect_mesh(qel::stl::read_stl(longer)).triangles, box);

    // 683 bytes leave 599 after the head, which is 11 whole records and a broken twelfth.
    auto shorter = qel::test::binary_stl(box, "part");
    shorter.pop_back();
    const StlError error = expect_error(qel::stl::read_stl(shorter));
    EXPECT_EQ(error.kind, StlErrorKind::binary_too_short);
    EXPECT_EQ(error.count, 12u);
    EXPECT_EQ(error.complete, 11u);
}

TEST(StlBinary, CountWhoseSizeWrapsIn32BitsIsShortFileNotRead) {
    // 84 + 50 * 85899346 is 88 modulo 2^32: only a 64-bit size check refuses it.
    std::vector<std::uint8_t> bytes(88, 0);
    const std::uint32_t count = 85899346;
    std::memcpy(bytes.data() + 80, &count, 4);
    const StlError error = expect_error(qel::stl::read_stl(bytes));
    EXPECT_EQ(error.kind, StlErrorKind::binary_too_short);
    EXPECT_EQ(error.count, count);
    // Only 4 bytes follow the 84-byte head, so not one record is complete.
    EXPECT_EQ(error.complete, 0u);
}

// ---- layout decision and short input ----

TEST(StlLayout, TooShortOrUnrecognisableIsNotStl) {
    // "normal" is a word of the format, yet on its own it does not make a text count as STL.
    for (std::string_view text : {"", "s", "soli", "abcd", "normal 0 0 1", "hello world"})
        EXPECT_EQ(expect_error(read(text)).kind, StlErrorKind::not_stl) << text;
    // One byte short of the 84 that a binary head needs, and without any keyword.
    std::vector<std::uint8_t> binary_like(83, 1);
    EXPECT_EQ(expect_error(qel::stl::read_stl(binary_like)).kind, StlErrorKind::not_stl);
}

// ---- ASCII ----

TEST(StlAscii, RoundTripsWrittenFile) {
    const Mesh mesh = expect_mesh(read(qel::test::ascii_stl(box, "my part")));
    EXPECT_EQ(mesh.name, "my part");
    // The size must match before the loop, which indexes both lists. Normals are not compared
    // here, only vertices.
    ASSERT_EQ(mesh.triangles.size(), box.size());
    for (std::size_t i = 0; i < box.size(); ++i) {
        EXPECT_EQ(mesh.triangles[i].p1, box[i].p1);
        EXPECT_EQ(mesh.triangles[i].p2, box[i].p2);
        EXPECT_EQ(mesh.triangles[i].p3, box[i].p3);
    }
}

// The name is the trimmed rest of the first "solid" line, so a carriage return goes too and a
// later "solid" does not replace it. The bare facets in these texts have no vertices and are
// dropped at the end, hence the empty meshes.
TEST(StlAscii, SolidNames) {
    struct Case {
        std::string_view text, name;
    } cases[] = {
        {"solid x", "x"},
        {"solid\nfacet\n", ""},
        {"solid  part 7 \r\nfacet\n", "part 7"},
        {"solid \xE3\x80\x80wide\xC2\xA0\nfacet\n", "wide"},  // Unicode spaces are trimmed
        {"solidworks export\nfacet\n", ""},                   // a longer first word is no keyword
        {"solid a\nsolid b\nfacet\n", "a"},
    };
    for (const Case& c : cases) {
        const Mesh mesh = expect_mesh(read(c.text));
        EXPECT_EQ(mesh.name, c.name) << c.text;
        EXPECT_TRUE(mesh.triangles.empty());
    }
}

TEST(StlAscii, KeywordsAreWholeCaseSensitiveTokens) {
    // Upper-case words and a word glued to a number are ignored like any other token.
    const Mesh mesh = expect_mesh(read("solid s\nFACET\nVERTEX 1 2 3\nvertex1 2 3\nendfacetx\n"));
    EXPECT_TRUE(mesh.triangles.empty());
    // Tokens split at any Unicode white space; a NUL byte is an ordinary character.
    using namespace std::string_literals;
    // The literal is cut into pieces because a hex escape swallows every hex digit after it:
    // "\x0B" followed directly by 7 would be read as one escape. The s suffix keeps the text
    // beyond the NUL, where a plain C string would end.
    const Mesh spaced = expect_mesh(read(
        "solid s\n\xE2\x80\xA8"
        "facet\xC2\x85vertex\xE3\x80\x80"
        "1 2 3\tvertex 4 5 6 vertex\x0B"
        "7 8 9\xE2\x80\x83"
        "endfacet\nfacet v\0ertex 1 1 1\n"s));
    ASSERT_EQ(spaced.triangles.size(), 1u);
    EXPECT_EQ(spaced.triangles[0].p3, (qel::stl::Vec3f{7, 8, 9}));
}

TEST(StlAscii, NormalCarriesOverFacetsWithoutOne) {
    // There is no "solid" line; the text is still read as ASCII. The current normal starts at
    // zero, is set by the second facet and then stays in force for the third.
    const Mesh mesh = expect_mesh(read(
        "facet vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endfacet\n"
        "facet normal 0 0 1 vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endfacet\n"
        "facet vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endfacet\n"));
    ASSERT_EQ(mesh.triangles.size(), 3u);
    EXPECT_EQ(mesh.triangles[0].normal, (qel::stl::Vec3f{0, 0, 0}));
    EXPECT_EQ(mesh.triangles[2].normal, (qel::stl::Vec3f{0, 0, 1}));
}

TEST(StlAscii, LastFacetLeftOpenIsKeptWithoutTrailingNewline) {
    // The text ends right after a digit, so the end of input has to finish both the last number
    // and the facet.
    const Mesh mesh = expect_mesh(read("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0"));
    ASSERT_EQ(mesh.triangles.size(), 1u);
    EXPECT_EQ(mesh.triangles[0].p2, (qel::stl::Vec3f{1, 0, 0}));
    // An open facet of another size is dropped silently.
    EXPECT_TRUE(expect_mesh(read("solid t\nfacet\nvertex 0 0 0\nvertex 1 0 0\n")).triangles.empty());
}

TEST(StlAscii, FacetWithoutThreeVertices) {
    const std::string text = "solid q\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendfacet\n";
    const StlError error = expect_error(read(text));
    EXPECT_EQ(error.kind, StlErrorKind::facet_vertex_count);
    // The offset is that of the opening "facet", 8 here, and not of the "endfacet" at which the
    // count is found to be wrong.
    EXPECT_EQ(error.offset, text.find("facet"));
    EXPECT_EQ(error.vertices, 4u);
    // The same facet left open at the end is dropped, not an error.
    EXPECT_TRUE(expect_mesh(read(text.substr(0, text.find("endfacet")))).triangles.empty());
}

TEST(StlAscii, BadNumberOffsets) {
    // Offsets are bytes from 0. "solid a\n" takes 8 and "vertex 1 " another 9, so the x in the
    // second case is at 17.
    struct Case {
        std::string_view text;
        std::size_t offset;
    } cases[] = {
        {"solid a\nvertex 1 2", 18},             // tokens ran out: the end of the text
        {"solid a\nvertex 1 x 3\n", 17},         // the offending token
        {"solid a\nvertex 1 2 endfacet\n", 19},  // a keyword is consumed as a number
        {"solid a\nfacet normal 0 1,5 0\n", 23},
        {"solid a\nvertex 1 nan(1) 2\n", 17},
    };
    for (const Case& c : cases) {
        const StlError error = expect_error(read(c.text));
        EXPECT_EQ(error.kind, StlErrorKind::bad_number) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
    }
}

TEST(StlAscii, OffsetsCountTheRepairedText) {
    // The invalid byte becomes U+FFFD (three bytes), so later offsets grow by two.
    const std::string text = "solid \xFF\nvertex 1 x 3\n";
    const StlError error = expect_error(read(text));
    EXPECT_EQ(error.kind, StlErrorKind::bad_number);
    // In the raw text x is at byte 17; the replacement before it moves it to 19.
    EXPECT_EQ(error.offset, text.find(" x ") + 1 + 2);
    // 0xC3 opens a two-byte sequence, but a line break follows. Each bad byte gets its own
    // replacement, and the line break survives to end the name.
    EXPECT_EQ(expect_mesh(read("solid \xFF\xC3\nfacet\n")).name, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Out-of-range values are accepted: overflow gives infinity and underflow zero, even when the
// exponent itself is too big for a 64-bit integer. 16777217 is 2^24 + 1, which float cannot hold,
// so it rounds to the even neighbour 16777216.
TEST(StlNumber, AcceptedForms) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string_view token;
        float value;
    } cases[] = {
        {"1e-3", 1e-3f}, {"-0", -0.0f},   {".5", 0.5f},   {"5.", 5.0f},     {"+1.25", 1.25f},
        {"1E+2", 100.0f}, {"-2.5e-1", -0.25f}, {"inf", inf}, {"-Infinity", -inf}, {"+INF", inf},
        {"1e39", inf},   {"-1e39", -inf}, {"1e-50", 0.0f}, {"0.1", 0.1f},   {"16777217", 16777216.0f},
        {"1e99999999999999999999", inf},
    };
    for (const Case& c : cases) {
        float value = 42;
        EXPECT_TRUE(qel::stl::parse_stl_number(c.token, value)) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
        // Equality cannot tell -0 from 0, so the sign is checked separately.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.token;
    }
    // These need a loop of their own, since NaN would fail the equality check above.
    for (std::string_view token : {"nan", "NaN", "-nan", "+NAN"}) {
        float value = 0;
        EXPECT_TRUE(qel::stl::parse_stl_number(token, value)) << token;
        EXPECT_TRUE(std::isnan(value)) << token;
    }
}

// The whole token must be a number, so a valid start such as "1" in "1f" is not enough. Hex
// numbers, "nan(1)" and leading spaces, which the C library's strtof takes, are refused too.
TEST(StlNumber, RejectedForms) {
    for (std::string_view token : {"", "+", "-", ".", "e5", "1e", "1e+", "1,5", "1.2.3", "0x10", "nan(1)", "infinit",
                                   "1f", "--1", " 1", "1 ", "\xEF\xBC\x91"}) {
        float value = 42;
        EXPECT_FALSE(qel::stl::parse_stl_number(token, value)) << token;
    }
}

TEST(StlAscii, ValuesReachTheMesh) {
    const Mesh mesh = expect_mesh(read("solid n\nfacet normal +0 -0 1\nvertex 1e2 .5 5.\nvertex inf -INF nan\nvertex 0 0 0\nendfacet\nendsolid"));
    ASSERT_EQ(mesh.triangles.size(), 1u);
    EXPECT_EQ(mesh.triangles[0].p1, (qel::stl::Vec3f{100, 0.5f, 5}));
    // Checked by property, not against a vector, because the NaN component would make any equality
    // fail.
    EXPECT_TRUE(std::isinf(mesh.triangles[0].p2[0]) && mesh.triangles[0].p2[1] < 0);
    EXPECT_TRUE(std::isnan(mesh.triangles[0].p2[2]));
}

TEST(StlRobustness, EveryPrefixAndFlippedByteReadsWithinTheBuffer) {
    // Each prefix is copied to a buffer of its exact size, so a read past the end
    // shows in the sanitizer build; every outcome must be a mesh or an error.
    const auto tris = qel::test::box_triangles({0, 0, 0}, {1, 2, 3});
    for (const auto& file : {qel::test::binary_stl(tris, "solid b"), bytes_of(qel::test::ascii_stl(tris, "b"))}) {
        // n runs up to and including the full size, so both the empty input and the whole file are
        // covered.
        for (std::size_t n = 0; n <= file.size(); ++n) {
            const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            const auto result = qel::stl::read_stl(prefix);
            if (const Mesh* mesh = std::get_if<Mesh>(&result)) {
                // Cutting a file short must never yield more triangles than the whole file has.
                EXPECT_LE(mesh->triangles.size(), tris.size());
            }
        }
        for (std::size_t i = 0; i < file.size(); i += 7) {
            // A new copy each time, so exactly one byte differs from the valid file.
            auto changed = file;
            // The mask is not zero, so the byte always changes. It also flips the top bit, which
            // turns an ASCII character into a non-ASCII byte and so exercises the repair of
            // invalid text.
            changed[i] ^= 0xA5;
            (void)qel::stl::read_stl(changed);
        }
    }
}

}  // namespace

}  // namespace stl_stl_reader_test
