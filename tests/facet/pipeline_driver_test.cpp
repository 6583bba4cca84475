// The pipeline driver: the opening chosen by the flags, the gates of the passes
// (read from the driver's own pass table) and the checkpoint after every step,
// seen through the checkpoint's EDGE line (printed at every checkpoint while
// QF_EDGE is set).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/facet/pipeline/driver.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipeline_driver_test {

namespace {

using qel::facet::Polyhedron;
using qel::facet::run_pipeline;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool at_work(std::uint8_t flags, std::string_view name) {
    const auto names = qel::facet::passes_at_work(flags);
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(PipelineDriver, CallsEveryCheckpointInOrderWhateverTheFlags) {
    setenv("QF_EDGE", "1000 1000 1000 2000 2000 2000", 1);
    for (const std::uint8_t flags : {0x00, 0x40, 0x60, 0x7f}) {
        Polyhedron p;
        testing::internal::CaptureStderr();
        const auto result = run_pipeline(p, 0.01, 1.0, flags);
        const auto lines = lines_of(testing::internal::GetCapturedStderr());
        // Stage B adds its six late checkpoints.
        const std::size_t b = 6;
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(qel::facet::pipeline_checkpoints) + b) << int(flags);
        EXPECT_EQ(lines.front(), "EDGE stage A: []");
        EXPECT_EQ(lines[1], "EDGE B: chains: []");
        EXPECT_EQ(lines[6], "EDGE B: absorb_lone_facets: []");
        EXPECT_EQ(lines[1 + b], "EDGE stage B: []");
        EXPECT_EQ(lines[2 + b], "EDGE merge_coplanar: []");
        EXPECT_EQ(lines[10 + b], "EDGE collapse_reversals: []");
        EXPECT_EQ(lines[33 + b], "EDGE bend_arc_ends: []");
        EXPECT_EQ(lines[34 + b], "EDGE bound_chord_patches: []");
        EXPECT_EQ(lines.back(), "EDGE pipe_seams/fit_ranges: []");
        qel::facet::RecognitionResult want;
        // A model without rounds: the run's tolerance, sagitta 0.1 x tol.
        want.run_tol = 0.01;
        want.model_sagitta = 0.1 * 0.01;
        EXPECT_EQ(result, want);
    }
    unsetenv("QF_EDGE");
}

// Without a thread the cosmetic opening runs the light run on a copy and then
// one inner run on the model; both call all their own checkpoints before the
// outer run's "stage B". The result is the inner run's.
TEST(PipelineDriver, CosmeticOpeningWithoutThreadsRunsACopyThenTheModel) {
    setenv("QF_EDGE", "1000 1000 1000 2000 2000 2000", 1);
    Polyhedron p;
    testing::internal::CaptureStderr();
    const auto result = run_pipeline(p, 0.01, 1.0, 0xff);
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    unsetenv("QF_EDGE");
    const std::size_t run = qel::facet::pipeline_checkpoints + 6;
    ASSERT_EQ(lines.size(), 2 * run + qel::facet::pipeline_checkpoints);
    EXPECT_EQ(lines[0], "EDGE stage A: []");
    EXPECT_EQ(lines[1], "EDGE stage A: []");
    EXPECT_EQ(lines[1 + run], "EDGE stage A: []");
    EXPECT_EQ(lines[1 + 2 * run], "EDGE stage B: []");
    qel::facet::RecognitionResult want;
    want.run_tol = 0.01;
    want.model_sagitta = 0.1 * 0.01;
    EXPECT_EQ(result, want);
}

TEST(PipelineDriver, FlagsChooseTheOpening) {
    using qel::facet::Opening;
    using qel::facet::opening_of;
    EXPECT_EQ(opening_of(0x00), Opening::stage_b);
    EXPECT_EQ(opening_of(0x2f), Opening::stage_b);
    EXPECT_EQ(opening_of(0x10), Opening::helical);
    EXPECT_EQ(opening_of(0x50), Opening::stage_b);  // a light run never takes the helical stage
    EXPECT_EQ(opening_of(0x90), Opening::cosmetic);
    EXPECT_EQ(opening_of(0xc0), Opening::cosmetic);
}

TEST(PipelineDriver, GatesChooseThePassesThatWork) {
    EXPECT_TRUE(at_work(0x00, "flatten_freeform"));
    EXPECT_TRUE(at_work(0x00, "fair_borders"));
    EXPECT_TRUE(at_work(0x00, "collapse_reversals"));
    for (const char* name : {"absorb_sphere_pieces", "dissolve_slivers", "corner_blends", "rolling_balls",
                             "grow_into_freeform", "bound_chord_patches", "retooth pipes"})
        EXPECT_FALSE(at_work(0x00, name)) << name;

    for (const char* name : {"dissolve_slivers", "corner_blends", "rolling_balls", "grow_into_freeform",
                             "bound_chord_patches", "retooth pipes"})
        EXPECT_TRUE(at_work(0x20, name)) << name;
    EXPECT_TRUE(at_work(0x08, "absorb_sphere_pieces"));

    // A light run works only on the loop clean-ups, triangle ownership and the
    // last step; with blends also on dissolve_slivers.
    using Names = std::vector<std::string_view>;
    const Names light = {"remove_fins", "collapse_reversals", "collapse_upright", "unfold",
                         "drop_spikes", "own_triangles",      "pipe_seams/fit_ranges"};
    EXPECT_EQ(qel::facet::passes_at_work(0x40), light);
    EXPECT_EQ(qel::facet::passes_at_work(0x4f), light);
    Names light_blend = light;
    light_blend.insert(light_blend.begin() + 5, "dissolve_slivers");
    EXPECT_EQ(qel::facet::passes_at_work(0x60), light_blend);

    // Every pass is in the table once, in run order.
    const Names all = qel::facet::passes_at_work(0x2f);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(qel::facet::pipeline_checkpoints) - 2);
    EXPECT_EQ(all.front(), "merge_coplanar");
    EXPECT_EQ(all.back(), "pipe_seams/fit_ranges");
}

TEST(PipelineDriver, ArcSeamsSwitchSkipsOnlyArcSeams) {
    EXPECT_TRUE(at_work(0x00, "arc_seams"));
    setenv("QF_NO_ARC_SEAMS", "", 1);
    const bool arc_seams = at_work(0x00, "arc_seams");
    const bool bend_arc_ends = at_work(0x00, "bend_arc_ends");
    unsetenv("QF_NO_ARC_SEAMS");
    EXPECT_FALSE(arc_seams);
    EXPECT_TRUE(bend_arc_ends);
}

TEST(PipelineDriver, SphereCountIsTheLiveSphereFaces) {
    Polyhedron p;
    qel::facet::add_face(p, qel::step::Face{qel::step::Sphere{{0, 0, 0}, 1}, {}, {}}, {});
    qel::facet::add_face(p, qel::step::Face{qel::step::Sphere{{0, 0, 0}, 2}, {}, {}}, {});
    qel::facet::add_face(p, qel::step::Face{qel::step::Plane{{0, 0, 0}, {0, 0, 1}}, {}, {}}, {});
    qel::facet::remove_face(p, 0);
    EXPECT_EQ(run_pipeline(p, 0.01, 1.0, 0x08).spheres, 1u);
}

}  // namespace

}  // namespace facet_pipeline_driver_test
