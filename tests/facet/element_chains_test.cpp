#include <gtest/gtest.h>

#include <optional>

#include "qel/facet/rounds/element_chains.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_element_chains_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

constexpr double tol = 0.01;
constexpr double angle = 1.0;

// An element on the z axis from `start` over `len`, with radius `r_start` at its
// start growing by `taper`.
Shape element(Id facet, double start, double len, double r_start, double taper) {
    Shape s;
    s.facets = {facet};
    s.axis = {0, 0, 1};
    s.centre = {0, 0, start + len / 2};
    s.len = len;
    s.taper = taper;
    s.r = s.r_mid = r_start + taper * len / 2;
    s.chord_r = 0.9 * s.r;
    s.sweep = 360;
    s.full = true;
    return s;
}

// Facets 0 and 1, neighbours when `adjacent`.
Provider facets(bool adjacent) {
    Provider pv;
    pv.faces.resize(2);
    pv.neighbours = qel::facet::ProviderNeighbours(adjacent ? std::vector<std::vector<Id>>{{1}, {0}}
                                                      : std::vector<std::vector<Id>>{{}, {}});
    return pv;
}

struct Expect {
    double z, len, r, taper;
};

void expect_element(const Shape& s, const Expect& e, const char* what) {
    EXPECT_NEAR(s.centre[2], e.z, 1e-12) << what;
    EXPECT_NEAR(s.len, e.len, 1e-12) << what;
    EXPECT_NEAR(s.r, e.r, 1e-12) << what;
    EXPECT_NEAR(s.taper, e.taper, 1e-12) << what;
}

}  // namespace

TEST(ElementChains, NeighbouringElementsMeetAtOneStationAndRadius) {
    struct Case {
        const char* what;
        Shape k, l;
        bool adjacent;
        Expect k_out, l_out;
    };
    const double len = 1.0075;  // an element of length 1 whose end moved by 0.0075
    const std::vector<Case> cases = {
        {"a cone after a cylinder takes its radius", element(0, 0, 1, 1, 0), element(1, 1.015, 1, 1.005, 0.01), true,
         {0.50375, len, 1, 0}, {1.51125, len, 1.0075, 0.015 / len}},
        {"a cone before a cylinder takes its radius", element(0, 0, 1, 0.995, 0.01), element(1, 1.015, 1, 1, 0), true,
         {0.50375, len, 0.9975, 0.005 / len}, {1.51125, len, 1, 0}},
        {"the later of two cylinders takes the earlier one's radius", element(0, 0, 1, 1, 0),
         element(1, 1.015, 1, 1.015, 0), true, {0.50375, len, 1, 0}, {1.51125, len, 1.0075, 0.015 / len}},
        {"two cones meet at their mean radius on the grid", element(0, 0, 1, 0.995, 0.01),
         element(1, 1.015, 1, 1.0063, 0.02), true, {0.50375, len, 1.00025, 0.0105 / len},
         {1.51125, len, 1.0159, 0.0208 / len}},
        {"the end of the second meets the start of the first", element(0, 0, 1, 1, 0),
         element(1, -1.015, 1, 0.995, 0.01), true, {0.49625, len, 1, 0}, {-0.51125, len, 0.9975, 0.005 / len}},
        {"facets that share no edge keep their ends", element(0, 0, 1, 1, 0), element(1, 1.015, 1, 1.005, 0.01), false,
         {0.5, 1, 1, 0}, {1.515, 1, 1.01, 0.01}},
        {"a shoulder keeps both radii", element(0, 0, 1, 1, 0), element(1, 1.015, 1, 1.025, 0), true, {0.5, 1, 1, 0},
         {1.515, 1, 1.025, 0}},
        {"ends 2.5 tol apart stay", element(0, 0, 1, 1, 0), element(1, 1.025, 1, 1.005, 0.01), true, {0.5, 1, 1, 0},
         {1.525, 1, 1.01, 0.01}},
    };
    for (const Case& c : cases) {
        const std::vector<Shape> out = chain_elements(facets(c.adjacent), {c.k, c.l}, tol, angle, {});
        ASSERT_EQ(out.size(), 2u) << c.what;
        expect_element(out[0], c.k_out, c.what);
        expect_element(out[1], c.l_out, c.what);
        EXPECT_NEAR(out[1].chord_r, c.l.chord_r * out[1].r / c.l.r, 1e-12) << c.what;
        EXPECT_EQ(out[1].r_mid, c.l.r_mid) << c.what;  // the fitted radius stays
    }
}

TEST(ElementChains, CentresMoveOntoTheAxisOfTheLargestElement) {
    // Distance of a point from the line through `at` along the unit `axis`.
    auto off_line = [](const Vec3& p, const Vec3& at, const Vec3& axis) {
        const Vec3 d = qel::step::sub(p, at);
        return qel::step::norm(qel::step::sub(d, qel::step::scale(axis, qel::step::dot(d, axis))));
    };
    // Equal sizes: the later element gives the axis.
    Shape k = element(0, 0, 1, 1, 0), l = element(1, 2, 1, 1, 0);
    k.centre = {0.2, 0, 0.5};
    k.axis = qel::step::normalized({0.01, 0, 1});
    std::vector<Shape> out = chain_elements(facets(false), {k, l}, tol, angle, {});
    expect_near(out[0].centre, {0, 0, 0.5}, 1e-12);
    expect_near(out[0].axis, k.axis, 0);  // the element's own axis stays
    expect_near(out[1].centre, l.centre, 0);

    // A larger first element gives the axis through its own centre.
    k.r_mid = 1.5;
    out = chain_elements(facets(false), {k, l}, tol, angle, {});
    expect_near(out[0].centre, k.centre, 1e-12);
    EXPECT_LT(off_line(out[1].centre, k.centre, k.axis), 1e-12);
    EXPECT_NEAR(out[1].centre[2], 2.498, 1e-3);
}

TEST(ElementChains, ReDetectionAboutTheReferenceAxis) {
    struct Call {
        Id seed;
        Vec3 axis;
        std::optional<Vec3> point;
        std::vector<Id> allowed;
        double grid;
    };
    std::vector<Call> calls;
    std::optional<Shape> answer;
    int profiles = 0;
    ElementDetection detect;
    detect.round = [&](const Provider&, Id seed, double t, double a, double grid, const Vec3& axis,
                       const std::optional<Vec3>& point, const std::vector<Id>& allowed) {
        EXPECT_EQ(t, tol);
        EXPECT_EQ(a, angle);
        calls.push_back({seed, axis, point, allowed, grid});
        return answer;
    };
    detect.profile = [&](const Provider&, const Shape& s, double, double, double grid) {
        EXPECT_EQ(grid, 0.001);
        ++profiles;
        Shape refined = s;
        refined.r += 0.001;
        return refined;
    };

    Shape k = element(0, 0, 1, 1, 0), l = element(1, 3, 2, 1, 0);
    l.facets = {1, 0};
    auto run = [&](std::optional<Shape> reply) {
        answer = std::move(reply);
        calls.clear();
        profiles = 0;
        return chain_elements(facets(false), {k, l}, tol, angle, detect);
    };

    // Found about l's axis from each element's first facet, over its own facets.
    Shape found = element(7, 0, 1, 1.02, 0);
    found.facets = {7, 8};
    std::vector<Shape> out = run(found);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].seed, 1u);
    EXPECT_EQ(calls[1].allowed, (std::vector<Id>{1, 0}));
    EXPECT_EQ(calls[0].point, std::nullopt);
    EXPECT_EQ(calls[0].grid, 0.001);
    EXPECT_EQ(profiles, 2);
    EXPECT_EQ(out[0].facets, k.facets);
    EXPECT_NEAR(out[0].r, 1.021, 1e-12);

    // Refused: a fitted radius more than 5 tol away, a flipped full flag, no round.
    found.r_mid = k.r_mid + 5.1 * tol;
    out = run(found);
    EXPECT_EQ(out[0].r, 1.0);
    EXPECT_EQ(profiles, 0);
    found.r_mid = k.r_mid;
    found.full = false;
    EXPECT_EQ(run(found)[0].r, 1.0);
    EXPECT_EQ(run(std::nullopt)[0].r, 1.0);

    // An ambiguous element is found through its own centre and not refined.
    k.full = false;
    k.sweep = 60;
    k.r = k.r_mid = 2;
    found.full = false;
    found.r_mid = 2;
    out = run(found);
    ASSERT_TRUE(calls[0].point.has_value());
    expect_near(*calls[0].point, k.centre, 0);
    EXPECT_EQ(profiles, 0);  // l, full, refuses the open round
    EXPECT_NEAR(out[0].r, 1.02, 1e-12);
}

}  // namespace facet_element_chains_test
