#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "chain_solids.hpp"
#include "qel/facet/pipeline/stage_b/chains_step.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_chains_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::test::bore_record;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {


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
    const auto result = run_chains(plate.solid, {Chain{{bore_record(plate.rows[0], 0, 6, 3)}, {}}});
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
    Shape empty = bore_record({}, 0, 6, 3);
    EXPECT_EQ(run_chains(plate.solid, {Chain{{empty, empty}, {{0, 1}}}}), RecognitionResult{});
    EXPECT_EQ(plate.solid.faces.size(), faces);
}

namespace {

// A removed face slot that keeps the given mesh triangles: a facet id no build can use.
Id removed_face(Polyhedron& p, std::vector<Id> tris) {
    const Id f = add_face(p, qel::step::Face{qel::step::Plane{{0, 0, 0}, {0, 0, 1}}, {}, {}}, std::move(tris));
    remove_face(p, f);
    return f;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// A chain whose second link cannot be built: the link is dropped and the first
// link is built alone. A smaller dropped link is recorded as refused; a bigger
// one is queued as a chain of its own, which then fails by itself.
TEST(StageBChains, ASecondLinkThatCannotBeBuiltIsDroppedAndTheFirstStillBuilt) {
    const qel::test::JournalCheck check;
    for (const std::size_t taken : {1u, 20u}) {
        SCOPED_TRACE(taken);
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        Polyhedron& p = plate.solid;
        std::vector<Id> gone;
        for (std::size_t i = 0; i < taken; ++i) gone.push_back(removed_face(p, {100 + 2 * i, 100 + 2 * i + 1}));
        Shape second = bore_record(gone, 6, 9, 3);
        std::string out;
        RecognitionResult result;
        out = qel::test::traced_stdout([&] {
            result = run_chains(p, {Chain{{bore_record(plate.rows[0], 0, 6, 3), second}, {{0, 1}}}});
        });
        const Id min = plate.rows[0].front();
        const std::string head = "chain links=2 min=" + std::to_string(min) + " -> ";
        EXPECT_NE(out.find(head + "drop link 1 (facets taken by a blend), retry size=" + std::to_string(taken) +
                           " r=30.000 at [0.0, 0.0, 0.0]\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("chain links=1 min=" + std::to_string(min) + " -> ok faces "), std::string::npos) << out;
        EXPECT_EQ(result.cylinders, 1u);
        EXPECT_EQ(cylinders_of(p), 1u);
        EXPECT_EQ(result.refused, 1u);
        EXPECT_EQ(result.messages, std::vector<std::string>{"facets taken by a blend"});
        std::vector<Id> tris;
        for (std::size_t i = 0; i < taken; ++i) tris.insert(tris.end(), {100 + 2 * i, 100 + 2 * i + 1});
        EXPECT_EQ(result.blend_tris, tris);
        if (taken == 1) {
            EXPECT_EQ(out.find("retries alone"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(head + "dropped link 1 retries alone\n"), std::string::npos) << out;
            EXPECT_NE(out.find("chain links=1 min=" + std::to_string(gone.front()) +
                               " -> reject facets taken by a blend sizes=[20]"),
                      std::string::npos)
                << out;
        }
    }
}

// Every chain that is built calls its own checkpoint "chain min={}", and the
// step ends with "B: chains" (seen through the checkpoint's EDGE line).
TEST(StageBChains, EveryBuiltChainCallsItsCheckpoint) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
    Polyhedron& p = plate.solid;
    const Id gone = removed_face(p, {});
    setenv("QF_EDGE", "1000 1000 1000 2000 2000 2000", 1);
    testing::internal::CaptureStderr();
    run_chains(p, {Chain{{bore_record({gone}, 0, 6, 3)}, {}}, Chain{{bore_record(plate.rows[0], 0, 6, 3)}, {}}});
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    unsetenv("QF_EDGE");
    const std::vector<std::string> want = {"EDGE chain min=" + std::to_string(plate.rows[0].front()) + ": []",
                                           "EDGE B: chains: []"};
    EXPECT_EQ(lines, want);
}

}  // namespace facet_stage_b_chains_test
