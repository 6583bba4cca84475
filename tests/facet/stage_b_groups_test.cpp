/*
 * Checks how round records are gathered into groups, how nearly axis-parallel rounds are set onto
 * an axis, and how the number of the traced face is read. The grouping tests build one provider
 * from a bored plate and pair its real facet rows with records written by hand, so an axis can be
 * bent without changing the plate. The other tests need no solid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "chain_solids.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/group_rounds.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_groups_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {

// A full round from `z0` to `z1`, stored by its middle and length: 2 to 4 gives centre z = 3 and
// length 2. A tilted axis therefore turns about the middle of the row.
Shape bore(const std::vector<Id>& facets, double z0, double z1, double r, Vec3 axis = kZ) {
    return round_record(facets, axis, {0, 0, (z0 + z1) / 2}, r, kX, 0, 360, z1 - z0, -1, true);
}

// Unit vector `deg` degrees from z towards x.
Vec3 tilted(double deg) {
    const double a = deg * std::numbers::pi / 180;
    return {std::sin(a), 0, std::cos(a)};
}

}  // namespace

TEST(StageBGroups, NeighbouringCoaxialRowsFormOneGroupWithoutTangentPairs) {
    auto plate = bored_plate(32, {{0, 3}, {2, 3}, {4, 3}, {6, 3}}, 10);
    const Provider provider = build_provider(plate.solid);
    const std::vector<Shape> rounds{bore(plate.rows[0], 0, 2, 3), bore(plate.rows[1], 2, 4, 3)};
    const auto groups = group_rounds(provider, rounds, kTol, kAngleTol);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].rounds.size(), 2u);
    EXPECT_TRUE(groups[0].tangent_pairs.empty());
    for (const Shape& s : groups[0].rounds) EXPECT_NEAR(s.r, 3, 0.05);
}

TEST(StageBGroups, RoundsThatDoNotTouchOrBendApartStaySeparate) {
    auto plate = bored_plate(32, {{0, 3}, {2, 3}, {4, 3}, {6, 3}}, 10);
    const Provider provider = build_provider(plate.solid);
    // Rows 0 and 2 never touch; row 1 bends 5 degrees away from row 2.
    const std::vector<Shape> apart{bore(plate.rows[0], 0, 2, 3), bore(plate.rows[2], 4, 6, 3)};
    // Row 0 ends at z = 2 and row 2 starts at 4. The two groups are expected in the order of the
    // input rounds.
    const auto groups = group_rounds(provider, apart, kTol, kAngleTol);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].rounds[0].facets, apart[0].facets);
    EXPECT_EQ(groups[1].rounds[0].facets, apart[1].facets);

    const std::vector<Shape> bent{bore(plate.rows[1], 2, 4, 3, tilted(5)), bore(plate.rows[2], 4, 6, 3)};
    EXPECT_EQ(group_rounds(provider, bent, kTol, kAngleTol).size(), 2u);
    // A round between two groups joins them.
    const std::vector<Shape> three{apart[0], bore(plate.rows[1], 2, 4, 3), apart[1]};
    // Rows 0 and 2 still have no contact of their own; both touch row 1, so grouping has to carry
    // over from pair to pair.
    const auto joined = group_rounds(provider, three, kTol, kAngleTol);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].rounds.size(), 3u);
}

TEST(StageBGroups, AxisAlignedRoundsSnapWithinTwoDegreesOutsideLightRuns) {
    // The third axis is 0.02 rad, about 1.1 degrees, from -y, so it snaps and keeps its sign. Of
    // the two tilted ones 1.5 degrees snaps and 2.5 is left out.
    RoundGroup g;
    g.rounds = {bore({1}, 0, 1, 1, tilted(1.5)), bore({2}, 0, 1, 1, tilted(2.5)),
                bore({3}, 0, 1, 1, {0, -std::cos(0.02), std::sin(0.02)})};
    const auto items = axis_aligned_rounds({g}, 0x03);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].axis, (Vec3{0, 0, 1}));
    EXPECT_EQ(items[0].facets, std::vector<Id>{1});
    EXPECT_EQ(items[1].axis, (Vec3{0, -1, 0}));
    // 0x43 adds the light-run bit 0x40 to the flags used above.
    EXPECT_TRUE(axis_aligned_rounds({g}, 0x43).empty());
}

TEST(StageBTrace, FaceSwitchReadsAnUnsignedDecimal) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<Id> face;
    };
    // The last text has twenty digits, more than 64 bits can hold, and must give no face rather
    // than a wrapped number.
    const Case cases[] = {{"+12", 12},        {"12", 12},     {"12a", std::nullopt},
                          {"-12", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
                          {std::nullopt, std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(traced_face_from(c.text), c.face) << c.text.value_or("(unset)");
}

}  // namespace facet_stage_b_groups_test
