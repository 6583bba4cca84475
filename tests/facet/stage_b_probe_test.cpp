// Stage B taking over the tolerance probe's rounds and tori: a run handed the
// probe's finding must end with the same model and counts as a run that finds
// the shapes itself, also when a fan cone changes the model before round
// finding or the probe ran at other settings (the finding must then be left).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/facet/pipeline/driver.hpp"
#include "qel/step/geometry.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "scoped_env.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_probe_test {

using namespace qel::facet;

namespace {

constexpr double kTol = 0.01;
constexpr double kAngle = 1.0;
constexpr std::uint8_t kFlags = 0x2F;

// Every face slot and vertex of the model, with the counts of the result.
std::string outcome_text(const Polyhedron& p, const RecognitionResult& r) {
    std::string out;
    for (const auto& face : p.faces) out += (face ? qel::step::to_text(*face) : std::string("None")) + "\n";
    for (const auto& v : p.vertices) out += qel::step::to_text(v) + "\n";
    return out + std::to_string(r.cylinders) + " " + std::to_string(r.cones) + " " + std::to_string(r.tori) + " " +
           std::to_string(r.spheres);
}

qel::test::TurnedPart grooved_shaft() { return qel::test::turned_part(qel::test::grooved_shaft_profile()); }

// A shaft whose lower end is a drill point: a fan cone is offered before round finding.
qel::test::TurnedPart pointed_shaft() {
    const double tip = 1 / std::tan(59 * std::numbers::pi / 180);
    qel::test::TurnedOptions o;
    o.around = o.sectors = 24;
    return qel::test::turned_part({{0, 0}, {1, tip}, {1, tip + 3}, {0, tip + 3}}, o);
}

struct Case {
    const char* name;
    qel::test::TurnedPart (*part)();
    double probe_tol;  // the tolerance the probe ran at
};

TEST(StageBProbe, RunWithTheProbesFindingEndsAsARunWithout) {
    const Case cases[] = {
        {"grooved shaft", grooved_shaft, kTol},
        {"drill point", pointed_shaft, kTol},
        {"probe at another tolerance", grooved_shaft, 3 * kTol},
    };
    for (const Case& c : cases) {
        std::string alone, handed;
        {
            const qel::test::ScopedEnv threads("QF_THREADS", "1");
            auto part = c.part();
            const RecognitionResult r = run_pipeline(part.p, kTol, kAngle, kFlags);
            alone = outcome_text(part.p, r);
        }
        {
            const qel::test::ScopedEnv threads("QF_THREADS", "8");
            auto part = c.part();
            ProbeFinding probe = probe_shapes(part.p, c.probe_tol, kAngle);
            const RecognitionResult r = run_pipeline(part.p, kTol, kAngle, kFlags, &probe);
            handed = outcome_text(part.p, r);
        }
        EXPECT_EQ(alone, handed) << c.name;
    }
}

}  // namespace

}  // namespace facet_stage_b_probe_test
