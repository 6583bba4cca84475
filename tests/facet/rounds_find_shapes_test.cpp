#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <vector>

#include "mesh_builders.hpp"
#include "round_solids.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "scoped_env.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rounds_find_shapes_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

constexpr double kTol = 0.005;
constexpr double kAngle = 5;

struct Model {
    Polyhedron solid;
    Provider provider;
};

Model drilled_plate(unsigned holes, unsigned sides, double radius = 3) {
    const FacetMesh mesh = qel::test::plate_with_holes_mesh(holes, sides, 10, radius, 4);
    std::vector<Triangle> tris(mesh.triangles.begin(), mesh.triangles.end());
    Model m{build_polyhedron(mesh.vertices, tris, kTol), {}};
    m.provider = build_provider(m.solid);
    return m;
}

std::vector<Shape> rounds_with_threads(const Model& m, const char* threads) {
    const qel::test::ScopedEnv env("QF_THREADS", threads);
    return find_shapes(m.solid.faces, m.provider, kTol, kAngle);
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const Vec3& a, const Vec3& b) {
    return same_bits(a[0], b[0]) && same_bits(a[1], b[1]) && same_bits(a[2], b[2]);
}

void expect_identical(const Shape& a, const Shape& b) {
    EXPECT_EQ(a.facets, b.facets);
    EXPECT_TRUE(same_bits(a.axis, b.axis) && same_bits(a.centre, b.centre) && same_bits(a.u, b.u) &&
                same_bits(a.v, b.v));
    for (auto [x, y] : {std::pair{a.r_mid, b.r_mid}, {a.r, b.r}, {a.start, b.start}, {a.sweep, b.sweep},
                        {a.len, b.len}, {a.rms, b.rms}, {a.chord_r, b.chord_r}, {a.fit_taper, b.fit_taper},
                        {a.taper, b.taper}})
        EXPECT_TRUE(same_bits(x, y)) << x << " vs " << y;
    EXPECT_EQ(a.normal_cells, b.normal_cells);
    EXPECT_EQ(a.sense, b.sense);
    EXPECT_EQ(a.full, b.full);
    EXPECT_EQ(a.axis_snapped, b.axis_snapped);
}

TEST(RoundsFindShapes, TwelveDrilledHolesAreTwelveFullRoundsWhateverTheThreads) {
    const Model m = drilled_plate(12, 32);
    const std::size_t starts = detail::thread_starts();
    const std::vector<Shape> one = rounds_with_threads(m, "1");
    EXPECT_EQ(detail::thread_starts(), starts) << "QF_THREADS=1 started a worker thread";
    const std::vector<Shape> eight = rounds_with_threads(m, "8");

    ASSERT_EQ(one.size(), 12u);
    std::set<Id> seen;
    for (const Shape& s : one) {
        EXPECT_TRUE(s.full);
        EXPECT_EQ(s.facets.size(), 32u);
        EXPECT_EQ(s.sense, -1);
        EXPECT_FALSE(s.is_cone());
        EXPECT_NEAR(s.r_mid, 3, 0.05);
        for (const Id f : s.facets) EXPECT_TRUE(seen.insert(f).second) << "facet " << f << " in two rounds";
    }
    ASSERT_EQ(eight.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) expect_identical(one[i], eight[i]);
}

// A turned part whose rows of rounds meet (a shaft, a fillet, a shoulder and
// a bead): the growth passes weigh facets between neighbouring rounds, their
// checks made ahead on the workers, and the rounds are those of one thread.
TEST(RoundsFindShapes, NeighbouringRoundsOfATurnedPartWhateverTheThreads) {
    std::vector<qel::step::Vec2> profile{{0.001, 0}, {4, 0}, {4, 3}};
    for (const auto& q : qel::test::arc_profile(5, 3, 1, 180, 270, 6)) profile.push_back(q);
    profile.push_back({8, 2});
    for (const auto& q : qel::test::arc_profile(8, 4, 2, 270, 450, 12)) profile.push_back(q);
    profile.push_back({0.001, 6});
    const qel::test::RevolvedMesh mesh = qel::test::revolved_mesh(profile, 48);
    Model m{build_polyhedron(mesh.vertices, mesh.triangles, kTol), {}};
    m.provider = build_provider(m.solid);
    const std::vector<Shape> one = rounds_with_threads(m, "1");
    const std::vector<Shape> eight = rounds_with_threads(m, "8");
    ASSERT_GE(one.size(), 3u);
    ASSERT_EQ(eight.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) expect_identical(one[i], eight[i]);
}

// A slab with a half-round end, its arc cut into steps of 0.75 degrees: each
// step is one flat face, bent from its neighbours by less than the 1 degree
// the normals are compared against but more than the half-degree cone a face
// grows within. The faces are short (not thin), so only the seed passes can
// take them, and those must seed at such a bend to find the round at all.
TEST(RoundsFindShapes, FinelySteppedRoundBentLessThanTheAngleIsFound) {
    constexpr double kRadius = 20;
    constexpr unsigned kSteps = 240;  // 180 degrees in steps of 0.75
    std::vector<qel::step::Vec2> outline{{-30, -kRadius}, {0, -kRadius}};
    for (unsigned i = 1; i < kSteps; ++i) {
        const double a = std::numbers::pi * (static_cast<double>(i) / kSteps - 0.5);
        outline.push_back({kRadius * std::cos(a), kRadius * std::sin(a)});
    }
    outline.push_back({0, kRadius});
    outline.push_back({-30, kRadius});
    const FacetMesh mesh = qel::test::prism_mesh(outline, 1.5);
    std::vector<Triangle> tris(mesh.triangles.begin(), mesh.triangles.end());
    Model m{build_polyhedron(mesh.vertices, tris, kTol), {}};
    m.provider = build_provider(m.solid);
    const qel::test::ScopedEnv env("QF_THREADS", "1");
    const std::vector<Shape> rounds = find_shapes(m.solid.faces, m.provider, kTol, 1);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_GE(rounds[0].facets.size(), kSteps - 4);
    EXPECT_NEAR(rounds[0].r_mid, kRadius, 0.05);
    EXPECT_NEAR(rounds[0].sweep, 180, 2);
}

TEST(RoundsFindShapes, FacesWithTwoLoopsOrNoThinFacetGiveNoRounds) {
    // A plate of one hole: the top and bottom faces have two loops and never seed.
    const Model m = drilled_plate(1, 32);
    const std::vector<Shape> rounds = rounds_with_threads(m, "1");
    ASSERT_EQ(rounds.size(), 1u);
    for (const Id f : rounds[0].facets) EXPECT_EQ(m.solid.faces[f]->loops.size(), 1u);
    EXPECT_TRUE(find_shapes({}, Provider{}, kTol, kAngle).empty());
}

// The probe: 24 coarse holes measure a sagitta far over the tolerance, fine
// holes one below it, and 19 coarse holes too few rounds for a median.
TEST(RoundsFindShapes, ProbeSagittaOfCoarseAndFineHoles) {
    const qel::test::ScopedEnv env("QF_THREADS", "2");
    const double coarse = probe_sagitta(drilled_plate(24, 12).solid, kTol, kAngle);
    EXPECT_NEAR(coarse, 3 * (1 - std::cos(15 * std::numbers::pi / 180)), 1e-3);
    EXPECT_TRUE(raised_tolerance(coarse, kTol).has_value());
    EXPECT_LT(probe_sagitta(drilled_plate(24, 64).solid, kTol, kAngle), 2 * kTol);
    EXPECT_EQ(probe_sagitta(drilled_plate(19, 12).solid, kTol, kAngle), 0.0);
}

}  // namespace

}  // namespace facet_rounds_find_shapes_test
