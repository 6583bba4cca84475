// The helical thread stage: the gate that leaves a part without a screw
// thread to plain stage B, the cross-section of a measured rod thread, run-outs
// at a thread's ends, and the stage on a small rod.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "qel/core/number_text.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/helical_stage.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "thread_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_helical_stage_test {

namespace {

using qel::facet::Polyhedron;
using qel::facet::RecognitionResult;

constexpr double tol = 0.005;  // 0.05 mm
constexpr std::uint8_t helical_flags = 0x3F;

Polyhedron solid(const qel::test::ThreadOptions& o) {
    const auto mesh = qel::test::threaded_mesh(o);
    return qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
}

qel::test::ThreadOptions short_rod() {
    qel::test::ThreadOptions o;
    o.length = 5;
    o.segments = 48;
    return o;
}

TEST(HelicalStage, WithoutAFittingThreadItIsPlainStageB) {
    // The profile revolved into rings: narrow facets, but no screw motion.
    qel::test::ThreadOptions o = short_rod();
    o.helical = false;
    Polyhedron plain = solid(o);
    Polyhedron helical = solid(o);
    RecognitionResult expected, got;
    qel::facet::stage_b(expected, plain, tol, 1.0, helical_flags);
    qel::facet::helical_thread(got, helical, tol, 1.0, helical_flags);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(helical.faces, plain.faces);
    EXPECT_EQ(helical.vertices, plain.vertices);
}

TEST(HelicalStage, TheProbesFindingStandsInForRoundFindingOnTheUnchangedModel) {
    // The light stage that measures the thread reads the probe's rounds and
    // tori instead of finding them again: the stage ends as it does without.
    Polyhedron found = solid(short_rod());
    Polyhedron given = solid(short_rod());
    qel::facet::ProbeFinding probe = qel::facet::probe_shapes(given, tol, 1.0);
    RecognitionResult expected, got;
    qel::facet::helical_thread(expected, found, tol, 1.0, helical_flags);
    qel::facet::helical_thread(got, given, tol, 1.0, helical_flags, &probe);
    EXPECT_EQ(expected.thread_bands, 1u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(given.faces, found.faces);
    EXPECT_EQ(given.vertices, found.vertices);
}

TEST(HelicalStage, WhenEveryAssignmentFailsTheModelIsAsBeforeTheRebuild) {
    // Over the rod's upper 45 % the root stands 0.4 of the depth further out:
    // the measured profile is that of the lower part, the shallow root lies
    // beyond the snapping limit, and too few facets of the zone lie on the
    // profile.
    const qel::test::ThreadOptions o = short_rod();
    auto mesh = qel::test::threaded_mesh(o);
    const double root = qel::test::thread_minor_r(o) / 10, depth = o.major_r / 10 - root;
    for (auto& v : mesh.vertices) {
        const double r = std::hypot(v[0], v[1]);
        if (v[2] <= 0.55 * o.length / 10 || r < 0.5 * root || r > root + 1e-5) continue;
        const double k = (root + 0.4 * depth) / r;
        v = {v[0] * k, v[1] * k, v[2]};
    }
    Polyhedron plain = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    Polyhedron helical = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    RecognitionResult expected, got;
    qel::facet::stage_b(expected, plain, tol, 1.0, helical_flags);
    const std::string text =
        qel::test::traced([&] { qel::facet::helical_thread(got, helical, tol, 1.0, helical_flags); });
    EXPECT_EQ(qel::test::count_of(text, "ideal profile Some("), 1u) << text;
    EXPECT_EQ(qel::test::count_of(text, "helical thread: assign failed\n"), 1u) << text;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(helical.faces, plain.faces);
    EXPECT_EQ(helical.vertices, plain.vertices);
}

TEST(HelicalStage, TheRodsCrossSectionIsItsTrapezoid) {
    Polyhedron model = solid(short_rod());
    const auto threads = qel::facet::cosmetic_thread(model, tol);
    ASSERT_EQ(threads.size(), 1u);
    const auto profile = qel::facet::thread_cross_section(threads[0], {}, tol);
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->size(), 4u);
    const double P = std::abs(threads[0].record.pitch);
    const auto& p = *profile;
    // crest 4 mm, root 3.3234 mm; crest flat P/8, flanks 5P/16, root P/4
    EXPECT_NEAR(p[0][1], 0.4, 0.0005);
    EXPECT_NEAR(p[2][1], 0.33234, 0.0005);
    EXPECT_NEAR(p[0][2] - p[0][0], P / 8, 0.1 * tol);
    EXPECT_NEAR(p[1][2] - p[1][0], 5 * P / 16, 0.1 * tol);
    EXPECT_NEAR(p[2][2] - p[2][0], P / 4, 0.2 * tol);
    EXPECT_NEAR(p[3][2] - p[0][0], P, 1e-12);
}

TEST(HelicalStage, ARootArcReachingTheNextCrestGivesNoCrossSection) {
    // Crest samples over phases [0, 0.1], root samples over [0.08, 0.98]: the
    // root arc moves up one pitch past the crest and then ends after the next
    // crest begins.
    qel::facet::CosmeticThread t;
    t.record.pitch = 1.0;
    t.bins.assign(96, 1.0);
    std::fill(t.bins.begin(), t.bins.begin() + 48, 0.9);
    for (int i = 0; i <= 10; ++i) t.samples.emplace_back(0.01 * i, 1.0);
    for (int i = 0; i <= 90; ++i) t.samples.emplace_back(0.08 + 0.01 * i, 0.9);
    EXPECT_FALSE(qel::facet::thread_cross_section(t, {}, 0.01));
}

// Vertices about the z axis at radius 0.9 + slope (z - 4.6) above z = 4.6 over a
// flat profile at 0.9: nodes off by more than 2 tol, `count` of them in the top
// half pitch.
TEST(FindRunout, TwentyNodesOffAndASlopeOfAtLeastOneFifth) {
    qel::facet::ThreadRecord rec;
    rec.axis = {0, 0, 1};
    rec.pitch = 1.0;
    rec.r_min = 0.8;
    rec.r_max = 1.0;
    rec.z_min = 0;
    rec.z_max = 5;
    const std::vector<qel::facet::ProfileSegment> flat{{0, 0.9, 1, 0.9}};
    constexpr double t = 0.01;
    struct Case {
        int count;
        double slope;
        const char* trace;  // "" for none
    };
    for (const Case c : {Case{19, 0.5, ""}, Case{20, 0.5, "ok"}, Case{20, 0.19, "rejected"},
                         Case{20, 0.2, "ok"}, Case{20, -0.5, "ok"}}) {
        std::vector<qel::step::Vec3> v;
        for (int i = 0; i < c.count; ++i) {
            const double z = 4.75 + 0.25 * i / c.count;
            const double a = 0.7 * i;
            const double r = 0.9 + c.slope * (z - 4.6);
            v.push_back({r * std::cos(a), r * std::sin(a), z});
        }
        v.push_back({0.9 + c.slope * 0.02, 0, 4.62});  // on the ramp, within 2 tol of the profile: joins
        v.push_back({0.9, 0, 4.0});    // on the profile, before the ramp: stays
        v.push_back({0.0, 0.5, 4.9});  // inside the radial band's reach
        std::optional<qel::facet::RunOut> run;
        const std::string text =
            qel::test::traced([&] { run = qel::facet::find_runout(v, rec, flat, t, true); });
        if (std::string(c.trace).empty()) {
            EXPECT_EQ(text, "") << c.count;
            EXPECT_FALSE(run);
            continue;
        }
        EXPECT_NE(text.find("  run-out top: 20 nodes off, slope "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("mm, ") + c.trace + "\n"), std::string::npos) << text;
        EXPECT_EQ(run.has_value(), std::string(c.trace) == "ok") << c.slope;
        if (!run) continue;
        EXPECT_NEAR(run->ramp.at, 4.6, 1e-9);
        EXPECT_NEAR(run->ramp.slope, c.slope, 1e-9);
        EXPECT_TRUE(run->ramp.above);
        EXPECT_EQ(run->nodes.size(), 21u);  // the nodes off and the one on the line beyond 4.6
        EXPECT_EQ(run->nodes.back(), 20u);
    }
}

TEST(HelicalStage, AShortRodGetsHelicoidFlanks) {
    Polyhedron model = solid(short_rod());
    RecognitionResult result;
    const std::string text = qel::test::traced([&] { qel::facet::helical_thread(result, model, tol, 1.0, helical_flags); });
    EXPECT_EQ(result.thread_bands, 1u);
    EXPECT_EQ(qel::test::count_of(text, "ideal profile Some("), 1u);
    EXPECT_EQ(qel::test::count_of(text, "coaxial radii "), 1u);
    std::size_t helicoids = 0, cylinders = 0;
    for (const auto& f : model.faces) {
        if (!f) continue;
        helicoids += std::holds_alternative<qel::step::Helicoid>(f->surface);
        cylinders += std::holds_alternative<qel::step::Cylinder>(f->surface);
    }
    EXPECT_GE(helicoids, 2u);
    EXPECT_GE(cylinders, 2u);
}

TEST(HelicalStage, ARodEndingInARunOutGetsTaperedHelicoidsOnItsRamp) {
    // Over the last half turn the profile rises linearly until the root
    // reaches the crest radius at the top: slope depth / (P/2) from z 5.375 mm.
    qel::test::ThreadOptions o = short_rod();
    o.length = 6;
    o.runout = o.pitch / 2;
    const double depth = (o.major_r - qel::test::thread_minor_r(o)) / 10;
    const double slope = depth / (o.runout / 10), from = (o.length - o.runout) / 10;
    Polyhedron model = solid(o);
    RecognitionResult result;
    const std::string text =
        qel::test::traced([&] { qel::facet::helical_thread(result, model, tol, 1.0, helical_flags); });
    EXPECT_EQ(qel::test::count_of(text, "  run-out top: "), 1u) << text;
    EXPECT_EQ(qel::test::count_of(text, "  run-out bottom: "), 0u) << text;
    EXPECT_NE(text.find("slope " + qel::fixed_text(slope, 3) + ", from z 5.37"), std::string::npos) << text;
    EXPECT_NE(text.find(" mm, ok\n"), std::string::npos) << text;
    EXPECT_EQ(result.thread_bands, 1u);
    // Every profile segment has a face on the ramp and one below it.
    std::size_t tapered = 0, plain = 0;
    for (const auto& f : model.faces) {
        const auto* h = f ? std::get_if<qel::step::Helicoid>(&f->surface) : nullptr;
        if (!h) continue;
        if (h->taper[1] == 0) {
            ++plain;
            continue;
        }
        ++tapered;
        EXPECT_NEAR(h->taper[0], from, 0.1 * tol);
        EXPECT_NEAR(h->taper[1], slope, 0.01);
    }
    EXPECT_GE(tapered, 4u);
    EXPECT_GE(plain, 4u);
}

}  // namespace

}  // namespace facet_thread_helical_stage_test
