#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "qel/facet/mesh/weld.hpp"
#include "corner_solids.hpp"
#include "mesh_builders.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_weld_test {

namespace {

using qel::facet::FacetMesh;
using qel::facet::weld_facets;
using qel::stl::StlTriangle;
using qel::stl::Vec3f;

// The invariants every welded mesh keeps.
void expect_invariants(const FacetMesh& m) {
    ASSERT_EQ(m.triangles.size(), m.origin.size());
    EXPECT_TRUE(std::is_sorted(m.origin.begin(), m.origin.end()));
    EXPECT_EQ(std::adjacent_find(m.origin.begin(), m.origin.end()), m.origin.end());
    std::set<std::array<std::uint32_t, 3>> triples;
    for (const auto& t : m.triangles) {
        EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
        for (auto v : t) EXPECT_LT(v, m.vertices.size());
        auto key = t;
        std::sort(key.begin(), key.end());
        EXPECT_TRUE(triples.insert(key).second) << "a vertex triple occurs twice";
    }
}

// Welds through both entries: the corner positions alone (a list of exactly
// nine floats per triangle, so a read past its end is caught under ASan) must
// give the same mesh as the STL triangles.
FacetMesh weld(const std::vector<StlTriangle>& tris) {
    FacetMesh m = weld_facets(tris);
    expect_invariants(m);
    std::vector<float> positions;
    positions.reserve(9 * tris.size());
    for (const StlTriangle& t : tris)
        for (const Vec3f* p : {&t.p1, &t.p2, &t.p3}) positions.insert(positions.end(), p->begin(), p->end());
    const FacetMesh from_positions = qel::facet::weld_positions(positions);
    EXPECT_EQ(from_positions.vertices, m.vertices);
    EXPECT_EQ(from_positions.triangles, m.triangles);
    EXPECT_EQ(from_positions.origin, m.origin);
    return m;
}

std::vector<std::uint32_t> iota_ids(std::size_t n) {
    std::vector<std::uint32_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    return ids;
}

const std::vector<StlTriangle> box = qel::test::box_triangles({0, 0, 0}, {10, 20, 30});

TEST(Weld, BoxSharesCornersAtOneTenthScale) {
    const FacetMesh m = weld(box);
    EXPECT_EQ(m.vertices.size(), 8u);
    EXPECT_EQ(m.triangles.size(), 12u);
    EXPECT_EQ(m.origin, iota_ids(12));
    // Vertices in order of first appearance, corners in input order.
    EXPECT_EQ(m.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(m.vertices[1], (qel::step::Vec3{0, 2, 0}));
    for (const auto& v : m.vertices)
        for (double c : v) EXPECT_EQ(c, std::round(c * 1e6) / 1e6);
}

TEST(Weld, KeysRoundOnTheMicroGrid) {
    // 1e-5 mm is one grid step inside: 4e-6 mm apart rounds together, 1.6e-5 apart does not.
    const std::vector<StlTriangle> tris = {
        {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {}},
        {{4e-6f, 0, 0}, {0, 5, 0}, {0, 0, 5}, {}},
        {{1.6e-5f, 0, 0}, {0, 0, 5}, {5, 0, 0}, {}},
    };
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.triangles[1][0], 0u);
    EXPECT_NE(m.triangles[2][0], 0u);
    EXPECT_EQ(m.vertices[m.triangles[2][0]], (qel::step::Vec3{2e-6, 0, 0}));
}

TEST(Weld, CollapsedTrianglesGoWithTheirOrigin) {
    auto tris = box;
    tris.insert(tris.begin() + 5, StlTriangle{{1, 1, 1}, {1, 1, 1}, {2, 3, 4}, {}});
    tris.insert(tris.begin() + 2, StlTriangle{{1, 1, 1}, {1, 1, 1.000001f}, {1, 1, 1}, {}});  // three corners, two keys
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.triangles.size(), 12u);
    EXPECT_EQ(m.origin, (std::vector<std::uint32_t>{0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_GT(m.vertices.size(), 8u);  // the dropped triangles' vertices stay in the list
}

TEST(Weld, RepeatedTrianglesByCopyCount) {
    const StlTriangle extra{{50, 0, 0}, {60, 0, 0}, {50, 10, 0}, {}};
    const StlTriangle flipped{extra.p1, extra.p3, extra.p2, {}};
    struct Case {
        std::vector<StlTriangle> copies;
        std::vector<std::uint32_t> kept;  // origins of the copies that stay
    } cases[] = {
        {{extra, extra}, {}},
        {{extra, flipped}, {}},
        {{extra, flipped, extra}, {12}},
        {{flipped, extra, extra, extra}, {}},
    };
    for (const Case& c : cases) {
        auto tris = box;
        tris.insert(tris.end(), c.copies.begin(), c.copies.end());
        const FacetMesh m = weld(tris);
        std::vector<std::uint32_t> expected = iota_ids(12);
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(m.origin, expected) << c.copies.size() << " copies";
    }
}

TEST(Weld, RepeatsOnCrowdedEdges) {
    // Copies share all three edges; here every edge of the copies carries more
    // triangles than a short ring, or one edge is a crowded spine of many pages.
    const StlTriangle extra{{50, 0, 0}, {60, 0, 0}, {50, 10, 0}, {}};
    const StlTriangle flipped{extra.p1, extra.p3, extra.p2, {}};
    for (const std::size_t copies : {9u, 10u, 11u}) {
        auto tris = box;
        for (std::size_t i = 0; i < copies; ++i) tris.push_back(i % 3 == 1 ? flipped : extra);
        std::vector<std::uint32_t> expected = iota_ids(12);
        if (copies % 2 == 1) expected.push_back(12);
        EXPECT_EQ(weld(tris).origin, expected) << copies << " copies";
    }
    // Ten pages on one spine; page 3 occurs twice (once flipped), page 6 three times.
    const Vec3f a{0, 0, 40}, b{10, 0, 40};
    std::vector<StlTriangle> book;
    for (int i = 0; i < 10; ++i) {
        const float angle = 0.3f * static_cast<float>(i);
        book.push_back({a, b, {5, 8 * std::cos(angle), 40 + 8 * std::sin(angle)}, {}});
    }
    book.push_back({book[3].p2, book[3].p1, book[3].p3, {}});
    book.push_back(book[6]);
    book.push_back(book[6]);
    EXPECT_EQ(weld(book).origin, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
}

TEST(Weld, CornerThatIsNotFiniteDropsTheTriangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto tris = qel::test::box_triangles({5, 5, 5}, {10, 10, 10});
    tris.insert(tris.begin() + 1, StlTriangle{{nan, 6, 6}, {7, 7, 7}, {8, 6, 9}, {}});
    tris.insert(tris.begin() + 3, StlTriangle{{6, 6, 6}, {7, -inf, 7}, {8, 6, 9}, {}});
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.triangles.size(), 12u);
    EXPECT_EQ(std::count(m.origin.begin(), m.origin.end(), 1u) + std::count(m.origin.begin(), m.origin.end(), 3u), 0);
    for (const auto& v : m.vertices) EXPECT_NE(v, (qel::step::Vec3{0, 0, 0}));
    EXPECT_EQ(m.vertices.size(), 8u);
}

TEST(Weld, FlatClosedShellBesideTheBodyIsRemoved) {
    // A tetrahedron 1e-4 mm high: volume far below 1e-5 times its area.
    const auto flat = qel::test::tetrahedron_triangles({20, 0, 0}, {30, 0, 0}, {20, 10, 0}, {23, 3, 1e-4f});
    auto tris = box;
    tris.insert(tris.end(), flat.begin(), flat.end());
    EXPECT_EQ(weld(tris).origin, iota_ids(12));

    // Alone it is the whole mesh and stays; a proper tetrahedron beside the box stays too.
    EXPECT_EQ(weld(flat).triangles.size(), 4u);
    auto solid = box;
    const auto tall = qel::test::tetrahedron_triangles({20, 0, 0}, {30, 0, 0}, {20, 10, 0}, {23, 3, 5});
    solid.insert(solid.end(), tall.begin(), tall.end());
    EXPECT_EQ(weld(solid).triangles.size(), 16u);
}

TEST(Weld, OpenFlatPieceStays) {
    auto flat = qel::test::tetrahedron_triangles({20, 0, 0}, {30, 0, 0}, {20, 10, 0}, {23, 3, 1e-4f});
    flat.pop_back();
    auto tris = box;
    tris.insert(tris.end(), flat.begin(), flat.end());
    EXPECT_EQ(weld(tris).triangles.size(), 15u);
}

// Two knots of three vertices each (edges of 0.001 mm inside, 0.02 mm apart),
// joined by four distinct edges, and a triangle of the part they sit on, a few
// millimetres off: knots are small against the part.
std::vector<StlTriangle> two_knots() {
    const Vec3f a0{0, 0, 0}, a1{0.001f, 0, 0}, a2{0, 0.001f, 0};
    const Vec3f b0{0.02f, 0, 0}, b1{0.021f, 0, 0}, b2{0.02f, 0.001f, 0};
    return {{a0, a1, b0, {}}, {a1, a2, b1, {}}, {b0, b1, a2, {}}, {b1, b2, a0, {}}, {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {}}};
}

TEST(Weld, KnotsJoinedByThreeEdgesCollapse) {
    const FacetMesh m = weld(two_knots());
    EXPECT_EQ(m.origin, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(m.vertices.size(), 9u);
    // The same knots alone are a part 0.02 mm across, all of whose edges are its shape.
    auto alone = two_knots();
    alone.pop_back();
    EXPECT_EQ(weld(alone).triangles.size(), 4u);
}

TEST(Weld, KnotsCollapseWhereOnlyTheKeysAreClose) {
    // The same knots moved to the y-z plane, each corner at its own huge x: the x
    // keys all saturate to one value, so the corners are as close as before although
    // their floats are far apart.
    auto tris = two_knots();
    float x = 1e30f;
    for (StlTriangle& t : tris)
        for (Vec3f* p : {&t.p1, &t.p2, &t.p3}) *p = {x *= 1.5f, (*p)[0], (*p)[1]};
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.origin, (std::vector<std::uint32_t>{4}));
}

TEST(Weld, KnotThatSwallowsATriangleStays) {
    auto tris = two_knots();
    tris.push_back({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}, {}});
    EXPECT_EQ(weld(tris).triangles.size(), 6u);
}

TEST(Weld, KnotsCollapseFromThreeLinkingEdges) {
    // Knots made by triangles with a far third corner, linked by two or three edges.
    const Vec3f a0{0, 0, 0}, a1{0.001f, 0, 0}, a2{0, 0.001f, 0}, b0{0.02f, 0, 0}, b1{0.021f, 0, 0}, b2{0.02f, 0.001f, 0};
    const Vec3f far{5, 5, 0};
    std::vector<StlTriangle> tris = {{a0, a1, far, {}}, {a1, a2, far, {}}, {b0, b1, far, {}}, {b1, b2, far, {}},
                                     {a0, b0, far, {}}, {a1, b1, far, {}}};
    EXPECT_EQ(weld(tris).triangles.size(), 6u);
    // A third link collapses both knots: the knot triangles vanish and the three links
    // become one triangle taken three times, of which the first stays.
    tris.push_back({a2, b2, far, {}});
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.origin, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(m.triangles[0], (std::array<std::uint32_t, 3>{0, 4, 2}));  // a0, b0, far
}

TEST(Weld, EmptyAndAllDegenerate) {
    const FacetMesh empty = weld({});
    EXPECT_TRUE(empty.vertices.empty() && empty.triangles.empty() && empty.origin.empty());
    const FacetMesh degenerate = weld({{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {}}});
    EXPECT_TRUE(degenerate.triangles.empty() && degenerate.origin.empty());
    EXPECT_EQ(degenerate.vertices.size(), 2u);
}

TEST(Weld, GridBoxIsOneClosedShell) {
    const auto tris = qel::test::grid_box_triangles(10, 6);
    const FacetMesh m = weld(tris);
    EXPECT_EQ(m.triangles.size(), tris.size());
    EXPECT_EQ(m.vertices.size(), 6u * 6 * 6 + 2);  // V = E - F + 2 on a closed shell
}

// The signed volume enclosed by triangles over a vertex table.
template <class Points, class Triangles>
double volume_of(const Points& vertices, const Triangles& triangles) {
    double v = 0;
    for (const auto& t : triangles) {
        const auto &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    }
    return v;
}

TEST(Weld, FinelyRoundedSmallPartKeepsEveryTriangle) {
    // A chip-sized box (0.4 x 0.2 x 0.2 mm) whose edges are rounded with r = 0.01 mm
    // and finely faceted, as a CAD export meshes it: its round facets are only a
    // micrometre long, yet they are the part's shape, not a sliver knot. The same box
    // a hundred times larger welds alike.
    for (const double scale : {1.0, 100.0}) {
        const qel::test::RoundedBox box =
            qel::test::rounded_box({0.19 * scale, 0.09 * scale, 0.09 * scale}, {0.01 * scale, 0.01 * scale, 0.01 * scale},
                                   16, 4);
        std::vector<StlTriangle> tris;
        auto corner = [&](qel::facet::Id v) {
            const auto& p = box.vertices[v];
            return Vec3f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        };
        for (const auto& t : box.triangles) tris.push_back({corner(t[0]), corner(t[1]), corner(t[2]), {}});
        const FacetMesh m = weld(tris);
        EXPECT_EQ(m.triangles.size(), tris.size()) << "scale " << scale;
        const double mesh_volume = volume_of(box.vertices, box.triangles);
        EXPECT_NEAR(volume_of(m.vertices, m.triangles) * 1000, mesh_volume, 1e-5 * mesh_volume) << "scale " << scale;
    }
}

}  // namespace

TEST(Weld, SoupOfSeparateTrianglesKeepsEveryCornerInOrderOfAppearance) {
    // Three new corners per triangle: far more vertices than the index is first
    // sized for, so it grows while ids must stay in order of first appearance.
    std::vector<StlTriangle> soup;
    for (int i = 0; i < 200; ++i) {
        const float x = static_cast<float>(3 * i);
        soup.push_back(StlTriangle{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {0, 0, 1}});
    }
    const FacetMesh m = weld(soup);
    ASSERT_EQ(m.vertices.size(), 600u);
    ASSERT_EQ(m.triangles.size(), 200u);
    for (std::uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(m.triangles[i], (std::array<std::uint32_t, 3>{3 * i, 3 * i + 1, 3 * i + 2}));
        EXPECT_NEAR(m.vertices[3 * i + 1][0], 0.3 * static_cast<double>(i) + 0.1, 1e-9);
    }
}

namespace {

// Keys and first-appearance numbering done the plain way, with an ordered map.
struct PlainKeys {
    std::vector<qel::step::Vec3> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

PlainKeys plain_keys(const std::vector<StlTriangle>& tris) {
    PlainKeys out;
    std::map<std::array<std::int64_t, 3>, std::uint32_t> ids;
    for (const StlTriangle& t : tris) {
        std::array<std::uint32_t, 3> tri{};
        int c = 0;
        for (const Vec3f* p : {&t.p1, &t.p2, &t.p3}) {
            std::array<std::int64_t, 3> key{};
            for (int k = 0; k < 3; ++k)
                key[k] = static_cast<std::int64_t>(std::round(static_cast<double>((*p)[k]) * 0.1 * 1e6));
            const auto [it, fresh] = ids.try_emplace(key, out.vertices.size());
            if (fresh)
                out.vertices.push_back({static_cast<double>(key[0]) / 1e6, static_cast<double>(key[1]) / 1e6,
                                        static_cast<double>(key[2]) / 1e6});
            tri[c++] = it->second;
        }
        out.triangles.push_back(tri);
    }
    return out;
}

}  // namespace

TEST(Weld, KeysAndOrderMatchAPlainMapOnAShuffledSheet) {
    // An open sheet of 120 x 120 quads, row by row (corners come back a row later,
    // and a key met again with other bits starts renumbering part way through) and
    // in a scrambled triangle order (corners come back long after they were first
    // met); some corners are nudged by float steps that stay on the same grid key,
    // and zeros come as -0 and +0.
    constexpr int n = 120;
    auto corner = [](int i, int j, int variant) {
        Vec3f p{static_cast<float>(i) * 0.5f, static_cast<float>(j) * 0.5f, 0.0f};
        if (variant == 1) p[0] = std::nextafter(p[0], 1e9f), p[2] = -0.0f;
        if (variant == 2) p[1] = std::nextafter(p[1], -1e9f);
        return p;
    };
    std::vector<StlTriangle> tris;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int v = (i * 7 + j * 3) % 3;
            tris.push_back({corner(i, j, v), corner(i + 1, j, 0), corner(i + 1, j + 1, v), {}});
            tris.push_back({corner(i, j, 0), corner(i + 1, j + 1, v), corner(i, j + 1, 2 - v), {}});
        }
    }
    auto check = [&] {
        const PlainKeys plain = plain_keys(tris);
        const FacetMesh m = weld(tris);
        EXPECT_EQ(m.vertices.size(), static_cast<std::size_t>((n + 1) * (n + 1)));
        EXPECT_EQ(m.vertices, plain.vertices);
        EXPECT_EQ(m.triangles, plain.triangles);
        EXPECT_EQ(m.origin, iota_ids(tris.size()));
    };
    check();
    qel::test::fixed_shuffle(tris);
    check();
}

TEST(Weld, KeysRoundHalfAwayAndSaturateLikeThePlainFormula) {
    // Each value goes into the first corner as (v, -v, v). The reference rounds the
    // scaled coordinate with std::round and saturates to the 64-bit range; rows
    // cover exact halves (1/64 mm is 1562.5 key units), values one float step
    // either side of them, signed zeros, a subnormal, and magnitudes just below
    // 2^62 key units, between 2^62 and 2^63, and beyond.
    auto reference = [](float v) {
        const double x = std::round(static_cast<double>(v) * 0.1 * 1e6);
        if (x >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
        if (x <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(x);
    };
    const float half = 0.015625f;
    const float values[] = {0.0f,
                            -0.0f,
                            half,
                            -half,
                            std::nextafter(half, 0.0f),
                            std::nextafter(half, 1.0f),
                            std::nextafter(-half, 0.0f),
                            5e-6f,
                            -5e-6f,
                            1.5e-5f,
                            -2.5e-5f,
                            std::numeric_limits<float>::denorm_min(),
                            123.456f,
                            -98765.43f,
                            4.6e13f,
                            -4.6e13f,
                            4.62e13f,
                            -4.62e13f,
                            9.3e13f,
                            -9.3e13f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest()};
    for (const float v : values) {
        const FacetMesh m = weld({{{v, -v, v}, {7, 1, 2}, {3, 9, 4}, {}}});
        ASSERT_FALSE(m.vertices.empty());
        const qel::step::Vec3 expected{static_cast<double>(reference(v)) / 1e6,
                                       static_cast<double>(reference(-v)) / 1e6,
                                       static_cast<double>(reference(v)) / 1e6};
        EXPECT_EQ(m.vertices[0], expected) << "value " << v;
    }
}

TEST(Weld, NotFiniteInAnyCoordinateDropsOnlyThatTriangle) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int position = 0; position < 9; ++position) {
        for (const float b : bad) {
            auto tris = box;
            StlTriangle t{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {}};
            Vec3f* corners[3] = {&t.p1, &t.p2, &t.p3};
            (*corners[position / 3])[position % 3] = b;
            tris.insert(tris.begin() + 4, t);
            const FacetMesh m = weld(tris);
            std::vector<std::uint32_t> expected = iota_ids(13);
            expected.erase(expected.begin() + 4);
            EXPECT_EQ(m.origin, expected) << "coordinate " << position << " value " << b;
            EXPECT_EQ(m.vertices.size(), 8u);
        }
    }
    // The file's normal is never looked at, whatever it holds.
    for (const float b : bad) {
        auto tris = box;
        for (auto& t : tris) t.normal = {b, b, b};
        const FacetMesh m = weld(tris);
        EXPECT_EQ(m.origin, iota_ids(12)) << "normal " << b;
        EXPECT_EQ(m.vertices.size(), 8u);
    }
}

}  // namespace facet_weld_test
