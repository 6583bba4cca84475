// The pipeline driver: the opening chosen by the flags, the gates of the passes
// and the checkpoint after every step, seen through the trace and the
// checkpoint's EDGE line (printed at every checkpoint while QF_EDGE is set).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "qel/facet/pipeline/driver.hpp"

namespace {

using qel::facet::Polyhedron;
using qel::facet::run_pipeline;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The steps that reported themselves as not built, i.e. ran past their gate
// (built passes print nothing on an empty model, or a count line that starts
// with their name).
std::vector<std::string> steps_run(std::uint8_t flags) {
    setenv("QF_TRACE", "", 1);
    Polyhedron p;
    testing::internal::CaptureStdout();
    run_pipeline(p, 0.01, 1.0, flags);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    std::vector<std::string> steps;
    for (const auto& line : lines_of(out)) steps.push_back(line.substr(0, line.find(':')));
    return steps;
}

bool ran(const std::vector<std::string>& steps, const std::string& name) {
    return std::find(steps.begin(), steps.end(), name) != steps.end();
}

TEST(PipelineDriver, CallsEveryCheckpointInOrderWhateverTheFlags) {
    setenv("QF_EDGE", "1000 1000 1000 2000 2000 2000", 1);
    for (const std::uint8_t flags : {0x00, 0x40, 0x60, 0xff}) {
        Polyhedron p;
        testing::internal::CaptureStderr();
        const auto result = run_pipeline(p, 0.01, 1.0, flags);
        const auto lines = lines_of(testing::internal::GetCapturedStderr());
        // Stage B (not in the cosmetic-thread mode) adds its six late checkpoints.
        const bool stage_b = (flags & 0x80) == 0;
        const std::size_t b = stage_b ? 6 : 0;
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(qel::facet::pipeline_checkpoints) + b) << int(flags);
        EXPECT_EQ(lines.front(), "EDGE stage A: []");
        if (stage_b) {
            EXPECT_EQ(lines[1], "EDGE B: chains: []");
            EXPECT_EQ(lines[6], "EDGE B: absorb_lone_facets: []");
        }
        EXPECT_EQ(lines[1 + b], "EDGE stage B: []");
        EXPECT_EQ(lines[2 + b], "EDGE merge_coplanar: []");
        EXPECT_EQ(lines[10 + b], "EDGE collapse_reversals: []");
        EXPECT_EQ(lines[33 + b], "EDGE bend_arc_ends: []");
        EXPECT_EQ(lines[34 + b], "EDGE bound_chord_patches: []");
        EXPECT_EQ(lines.back(), "EDGE pipe_seams/fit_ranges: []");
        qel::facet::RecognitionResult want;
        if (stage_b) {  // a model without rounds: the run's tolerance, sagitta 0.1 x tol
            want.run_tol = 0.01;
            want.model_sagitta = 0.1 * 0.01;
        }
        EXPECT_EQ(result, want);
    }
    unsetenv("QF_EDGE");
}

TEST(PipelineDriver, FlagsChooseTheOpeningAndGateThePasses) {
    const auto plain = steps_run(0x00);
    EXPECT_EQ(plain.front(), "round screening");  // stage B's first step still to come
    EXPECT_TRUE(ran(plain, "flatten_freeform"));
    EXPECT_TRUE(ran(plain, "fair_borders"));
    EXPECT_FALSE(ran(plain, "absorb_sphere_pieces"));
    EXPECT_FALSE(ran(plain, "dissolve_slivers"));
    EXPECT_FALSE(ran(plain, "rolling_balls"));
    EXPECT_FALSE(ran(plain, "bound_chord_patches"));
    EXPECT_FALSE(ran(plain, "collapse_reversals"));  // runs inside remove_fins

    EXPECT_EQ(steps_run(0x10).front(), "helical-thread stage");
    EXPECT_EQ(steps_run(0x50).front(), "round screening");
    EXPECT_EQ(steps_run(0x90).front(), "cosmetic-thread mode");
    EXPECT_EQ(steps_run(0xc0).front(), "cosmetic-thread mode");

    const auto blend = steps_run(0x20);
    for (const char* name : {"dissolve_slivers", "corner_blends", "rolling_balls", "grow_into_freeform", "bound_chord_patches"})
        EXPECT_TRUE(ran(blend, name)) << name;

    // A light run with blends: only the ungated steps still to be built and
    // dissolve_slivers.
    const auto light = steps_run(0x60);
    const std::vector<std::string> expected = {"round screening", "round snapping",   "junctions",
                                               "spheres and tori", "free-form rings",   "free-form application",
                                               "dissolve_slivers"};
    EXPECT_EQ(light, expected);
}

TEST(PipelineDriver, ArcSeamsSwitchSkipsOnlyArcSeams) {
    setenv("QF_NO_ARC_SEAMS", "", 1);
    const auto steps = steps_run(0x00);
    unsetenv("QF_NO_ARC_SEAMS");
    EXPECT_FALSE(ran(steps, "arc_seams"));
    EXPECT_TRUE(ran(steps, "bend_arc_ends"));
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
