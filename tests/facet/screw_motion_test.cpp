#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "qel/facet/revolve/screw_motion.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_screw_motion_test {

using namespace qel::facet;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

constexpr double kPi = std::numbers::pi;

// A frame about an axis tilted off every coordinate direction, through `foot`.
struct Frame {
    Vec3 foot{};
    Vec3 e1{}, e2{}, a{};
    Vec3 at(double x, double y, double z) const {
        return step::add(foot, step::add(step::scale(e1, x), step::add(step::scale(e2, y), step::scale(a, z))));
    }
    Vec3 dir(double x, double y, double z) const {
        return step::add(step::scale(e1, x), step::add(step::scale(e2, y), step::scale(a, z)));
    }
};

Frame tilted_frame() {
    const Vec3 a = step::normalized({0.3, -0.2, 1.0});
    const Vec3 e1 = step::normalized(step::cross({0, 1, 0}, a));
    const Vec3 e2 = step::cross(a, e1);
    // The foot is the axis point nearest the origin: perpendicular to a.
    const Vec3 c{5, 7, 1};
    return {step::sub(c, step::scale(a, step::dot(a, c))), e1, e2, a};
}

// Samples of a surface x(s, t), t the angle about the frame's axis, with the
// normal from the cross product of the partial derivatives.
using Param = std::function<Vec3(double, double)>;
std::vector<ScrewSample> sampled(const Frame& f, const Param& local, int ns, int nt, double s0, double s1) {
    std::vector<ScrewSample> out;
    const double h = 1e-6;
    for (int i = 0; i < ns; ++i)
        for (int j = 0; j < nt; ++j) {
            const double s = s0 + (s1 - s0) * (i + 0.5) / ns, t = 4 * kPi * (j + 0.5) / nt;
            const auto g = [&](double ss, double tt) {
                const Vec3 q = local(ss, tt);
                return f.at(q[0], q[1], q[2]);
            };
            const Vec3 ds = step::scale(step::sub(g(s + h, t), g(s - h, t)), 0.5 / h);
            const Vec3 dt = step::scale(step::sub(g(s, t + h), g(s, t - h)), 0.5 / h);
            out.push_back({g(s, t), step::normalized(step::cross(ds, dt)), 1.0});
        }
    return out;
}

std::vector<ScrewSample> helicoid(const Frame& f, double pitch) {
    return sampled(
        f, [pitch](double r, double t) { return Vec3{r * std::cos(t), r * std::sin(t), pitch * t / (2 * kPi)}; }, 5,
        24, 1.0, 3.0);
}

void expect_on_axis(const Frame& f, const ScrewMotion& m) {
    EXPECT_NEAR(std::fabs(step::dot(m.axis, f.a)), 1.0, 1e-9);
    EXPECT_NEAR(step::dot(m.origin, m.axis), 0.0, 1e-7);
    expect_near(m.origin, f.foot, 1e-6);
}

}  // namespace

TEST(ScrewMotion, HelicoidGivesItsSignedPitchWithEverySampleKept) {
    const Frame f = tilted_frame();
    for (const double pitch : {0.8, -0.8}) {
        const auto samples = helicoid(f, pitch);
        const auto m = fit_screw_motion(samples);
        ASSERT_TRUE(m) << pitch;
        EXPECT_NEAR(m->pitch, pitch, 1e-6);
        expect_on_axis(f, *m);
        EXPECT_EQ(m->inliers.size(), samples.size());
        // Reversing the axis leaves the handedness: the residuals stay zero.
        Helix flipped = *m;
        flipped.axis = step::scale(m->axis, -1);
        for (const double r : screw_residuals(flipped, samples)) EXPECT_LT(r, 1e-6);
    }
}

TEST(ScrewMotion, ConeAndTorusGivePitchZeroAboutTheirAxis) {
    const Frame f = tilted_frame();
    const auto cone = sampled(f, [](double z, double t) { return Vec3{(2 + 0.5 * z) * std::cos(t), (2 + 0.5 * z) * std::sin(t), z}; },
                              4, 12, 0.0, 2.0);
    const auto torus = sampled(
        f,
        [](double v, double t) {
            const double rho = 3 + std::cos(v);
            return Vec3{rho * std::cos(t), rho * std::sin(t), std::sin(v)};
        },
        6, 12, 0.2, 2.8);
    for (const auto* samples : {&cone, &torus}) {
        const auto m = fit_screw_motion(*samples);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->pitch, 0.0, 1e-7);
        expect_on_axis(f, *m);
    }
}

TEST(ScrewMotion, NoMotionFromSingularOrEmptySamples) {
    EXPECT_FALSE(fit_screw_motion({}));
    // A cylinder about z: no normal has a z part, so the normal block is singular.
    std::vector<ScrewSample> cyl;
    for (int i = 0; i < 40; ++i) {
        const double t = 2 * kPi * i / 40;
        cyl.push_back({{2 * std::cos(t), 2 * std::sin(t), 0.1 * i}, {std::cos(t), std::sin(t), 0}, 1.0});
    }
    EXPECT_FALSE(fit_screw_lsq(cyl));
    EXPECT_FALSE(fit_screw_motion(cyl));
}

TEST(ScrewMotion, OutliersAreDroppedAndSmallChangingSetsGiveNothing) {
    const Frame f = tilted_frame();
    auto samples = helicoid(f, 0.5);
    const std::size_t n = samples.size();
    samples[3].normal = step::normalized(f.dir(1, 1, 0.2));
    samples[70].normal = step::normalized(f.dir(-0.3, 1, 0.1));
    const auto m = fit_screw_motion(samples);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->pitch, 0.5, 1e-6);
    ASSERT_EQ(m->inliers.size(), n - 2);
    EXPECT_EQ(std::count(m->inliers.begin(), m->inliers.end(), 3u), 0);
    EXPECT_EQ(std::count(m->inliers.begin(), m->inliers.end(), 70u), 0);

    // The same damage among only 12 samples leaves 10 kept: no motion. Exact
    // samples alone are accepted at once, even fewer than 12.
    std::vector<ScrewSample> few(samples.begin() + 2, samples.begin() + 14);
    EXPECT_FALSE(fit_screw_motion(few));
    std::vector<ScrewSample> exact(samples.begin() + 20, samples.begin() + 30);
    const auto e = fit_screw_motion(exact);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->inliers.size(), 10u);
}

TEST(ScrewMotion, ResidualIsTheCosineToTheVelocity) {
    const Helix turn{{0, 0, 0}, {0, 0, 1}, 0};
    const std::vector<ScrewSample> s{{{1, 0, 0}, {0, 1, 0}, 1},     // along the velocity
                                     {{1, 0, 0}, {1, 0, 0}, 1},     // across it
                                     {{0, 0, 5}, {0, 1, 0}, 1}};    // on the axis: no velocity
    const auto r = screw_residuals(turn, s);
    EXPECT_DOUBLE_EQ(r[0], 1.0);
    EXPECT_DOUBLE_EQ(r[1], 0.0);
    EXPECT_DOUBLE_EQ(r[2], 0.0);
}

// A long list (read in stretches on the workers) gives each sample the
// residual it has alone, in its own place.
TEST(ScrewMotion, ResidualsOfALongListAreThoseOfEachSampleAlone) {
    const Helix screw{{1, 2, 3}, step::normalized({0.2, 0.1, 1}), 0.7};
    std::vector<ScrewSample> samples;
    for (int i = 0; i < 70000; ++i) {
        const double t = 0.001 * i;
        samples.push_back({{std::cos(t) * 4, std::sin(t) * 4, 0.01 * i}, step::normalized({std::sin(3 * t), 1, t}), 1});
    }
    const std::vector<double> all = screw_residuals(screw, samples);
    ASSERT_EQ(all.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); i += 997)
        EXPECT_EQ(all[i], screw_residuals(screw, std::span(&samples[i], 1))[0]) << i;
    EXPECT_EQ(all.back(), screw_residuals(screw, std::span(&samples.back(), 1))[0]);
}

}  // namespace facet_screw_motion_test
