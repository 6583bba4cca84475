#include <gtest/gtest.h>

#include <algorithm>

#include "chain_solids.hpp"
#include "qel/facet/pipeline/stage_b/chains_step.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {

Shape bore(const std::vector<Id>& facets, double z0, double z1, double r) {
    return round_record(facets, kZ, {0, 0, (z0 + z1) / 2}, r, kX, 0, 360, z1 - z0, -1, true);
}


// The chain step over `chains` on the model, with an up to date incidence map.
RecognitionResult run_chains(Polyhedron& p, std::vector<Chain> chains, std::uint8_t flags = 0x03) {
    RecognitionResult result;
    EdgeFaces incidence = edge_faces(p.faces);
    const EdgeIdSet bad;
    ChainStepContext context{p, incidence, bad, kTol, kAngleTol, flags, result};
    chains_step(context, std::move(chains));
    EXPECT_EQ(incidence, edge_faces(p.faces));
    EXPECT_FALSE(p.journal);
    return result;
}

std::size_t cylinders_of(const Polyhedron& p) {
    return static_cast<std::size_t>(std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) {
        return f && std::holds_alternative<qel::step::Cylinder>(f->surface);
    }));
}

}  // namespace

TEST(StageBChains, ChainOfOneBoreBecomesOneCylinderAndCounts) {
    const qel::test::JournalCheck check;
    auto plate = bored_plate(32, {{0, 3}, {6, 3}}, 10);
    const auto result = run_chains(plate.solid, {Chain{{bore(plate.rows[0], 0, 6, 3)}, {}}});
    EXPECT_EQ(result.cylinders, 1u);
    EXPECT_EQ(result.cones, 0u);
    EXPECT_EQ(result.refused, 0u);
    EXPECT_EQ(cylinders_of(plate.solid), 1u);
    EXPECT_TRUE(bad_edges(plate.solid.faces).empty());
}

// Empty chains and chains whose links lost every facet leave no trace.
TEST(StageBChains, EmptyListAndFacetlessChainsDoNothing) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
    const std::size_t faces = plate.solid.faces.size();
    EXPECT_EQ(run_chains(plate.solid, {}), RecognitionResult{});
    Shape empty = bore({}, 0, 6, 3);
    EXPECT_EQ(run_chains(plate.solid, {Chain{{empty, empty}, {{0, 1}}}}), RecognitionResult{});
    EXPECT_EQ(plate.solid.faces.size(), faces);
}
