// The two replacements the chain step tries for a failing link: its pieces that
// are rounds in full, and the link without the facets at its pinch nodes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chain_solids.hpp"
#include "qel/facet/pipeline/stage_b/link_repairs.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_link_repairs_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::test::bore_record;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {

// Facets first..last (inclusive) of a row.
std::vector<Id> run_of(const std::vector<Id>& row, std::size_t first, std::size_t last) {
    return {row.begin() + static_cast<std::ptrdiff_t>(first), row.begin() + static_cast<std::ptrdiff_t>(last + 1)};
}

std::vector<Id> joined(std::vector<Id> a, const std::vector<Id>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::size_t> sizes(const std::vector<Shape>& shapes) {
    std::vector<std::size_t> out;
    for (const Shape& s : shapes) out.push_back(s.facets.size());
    return out;
}

}  // namespace

TEST(LinkRepairs, SplitKeepsThePiecesThatAreRoundsInFull) {
    // A bore whose upper half narrows from radius 3 to 2.
    auto plate = bored_plate(32, {{0, 3}, {3, 3}, {6, 2}}, 10);
    const Polyhedron& p = plate.solid;
    const EdgeFaces incidence = edge_faces(p.faces);
    const auto& row = plate.rows[0];
    const auto split = [&](const std::vector<Id>& facets) {
        return sizes(split_link(p, incidence, bore_record(facets, 0, 3, 3), kTol, kAngleTol));
    };
    // Two arcs of the cylinder: two rounds, in piece order.
    EXPECT_EQ(split(joined(run_of(row, 0, 7), run_of(row, 16, 23))), (std::vector<std::size_t>{8, 8}));
    // One piece is never split.
    EXPECT_TRUE(split(run_of(row, 0, 15)).empty());
    // A piece reaching into the narrowing is no round in full: only the other piece stays.
    EXPECT_EQ(split(joined(run_of(row, 0, 7), joined(run_of(row, 16, 23), run_of(plate.rows[1], 16, 23)))),
              (std::vector<std::size_t>{8}));
}

// Of two rows of a bore, the link takes a run of the lower row and one facet of
// the upper row that touches the run's last facet at one node only: that node
// is a pinch, and the cut leaves out both facets at it. 38 of 40 faces (95 %)
// are enough, 18 of 20 (90 %) are not.
TEST(LinkRepairs, PinchCutKeepsAtLeastNinetyFivePercent) {
    auto plate = bored_plate(64, {{0, 3}, {3, 3}, {6, 3}}, 10);
    const Polyhedron& p = plate.solid;
    const auto& lower = plate.rows[0];
    const auto& upper = plate.rows[1];
    const auto cut = [&](std::size_t run) {
        return without_pinch_facets(p, bore_record(joined(run_of(lower, 0, run - 1), {upper[run]}), 0, 6, 3), kTol, kAngleTol);
    };
    const std::optional<Shape> kept = cut(39);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->facets.size(), 38u);
    EXPECT_EQ(std::count(kept->facets.begin(), kept->facets.end(), lower[38]), 0);
    EXPECT_EQ(std::count(kept->facets.begin(), kept->facets.end(), upper[39]), 0);
    EXPECT_FALSE(cut(19));
    // Without a pinch node there is nothing to cut.
    EXPECT_FALSE(without_pinch_facets(p, bore_record(run_of(lower, 0, 19), 0, 6, 3), kTol, kAngleTol));
}

}  // namespace facet_stage_b_link_repairs_test
