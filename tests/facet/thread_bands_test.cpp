// Thread band assignment: facets sorted onto profile segments (with the ramp
// correction, and a segment named for a facet), grown over neighbours within one pitch, split into connected
// strips, the three-quarter rule, and the band of a threaded rod.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_bands.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_bands_test {

namespace {

using qel::facet::Id;
using qel::facet::Provider;
using qel::facet::ProviderFace;
using qel::facet::TaperRamp;

constexpr double tol = 0.01;
// About the z axis with pitch 1: a point (0, -r, z) has phase z mod 1 and radius r.
const qel::facet::Helix helix{{0, 0, 0}, {0, 0, 1}, 1.0};
// Crest at r 1 over phases [0, 0.5], a flank, root at r 0.8 over [0.6, 1].
const std::vector<qel::facet::ProfileSegment> profile{{0, 1, 0.5, 1}, {0.5, 1, 0.6, 0.8}, {0.6, 0.8, 1.0, 0.8}};

// A small triangle about axial position z at angle 0, its radius given per corner.
void add_facet(Provider& p, double z, const std::function<double(double)>& radius, std::vector<Id> neighbours) {
    std::vector<qel::step::Vec3> pts;
    for (const auto& [x, dz] : {std::pair{-0.005, -0.005}, {0.005, -0.005}, {0.0, 0.005}})
        pts.push_back({x, -radius(z + dz), z + dz});
    ProviderFace f;
    f.vertices = pts;
    f.face = p.faces.size();
    f.normal = {0, -1, 0};
    f.area = 5e-5;
    f.centroid = {0, 0, 0};
    for (const auto& v : f.vertices) f.centroid = qel::step::add(f.centroid, qel::step::scale(v, 1.0 / 3));
    p.ids.push_back(p.faces.size());
    p.faces.push_back(f);
    p.neighbours.push_back(neighbours);
}

auto at(double r) {
    return [r](double) { return r; };
}

Provider sample_provider() {
    Provider p;
    add_facet(p, 0.2, at(1.0), {1});        // 0: crest
    add_facet(p, 0.3, at(1.0), {0, 4});     // 1: crest, next to 0
    add_facet(p, 0.8, at(0.8), {});         // 2: root
    add_facet(p, 0.25, at(1.5), {});        // 3: off the profile
    add_facet(p, 0.4, at(1.0), {1, 5});     // 4: crest, outside the set, next to 1
    add_facet(p, 5.4, at(1.0), {4});        // 5: crest, beyond one pitch of the set
    add_facet(p, 0.1, at(1.0), {});         // 6: crest, apart from the others
    add_facet(p, 0.3, at(1.6), {});         // 7: off the profile
    add_facet(p, 0.2, [](double z) { return 1.0 + 0.5 * z; }, {});  // 8: crest under a ramp of slope 0.5
    return p;
}

TEST(AssignSegments, SortsGrowsAndGroupsFacetsOnTheProfile) {
    const Provider p = sample_provider();
    const std::vector<Id> facets{0, 1, 2, 3, 6};
    const auto a = qel::facet::assign_segments(p, helix, {}, profile, facets, tol);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->groups.size(), 3u);
    EXPECT_EQ(a->groups[0].segment, 0u);
    EXPECT_EQ(a->groups[0].facets, (std::vector<Id>{0, 1, 4}));  // grown over 4, not over 5
    EXPECT_EQ(a->groups[1].segment, 0u);
    EXPECT_EQ(a->groups[1].facets, (std::vector<Id>{6}));
    EXPECT_EQ(a->groups[2].segment, 2u);
    EXPECT_EQ(a->groups[2].facets, (std::vector<Id>{2}));
    EXPECT_EQ(a->rest, (std::vector<Id>{3}));
}

TEST(AssignSegments, NeedsThreeQuartersOnTheProfile) {
    const Provider p = sample_provider();
    EXPECT_TRUE(qel::facet::assign_segments(p, helix, {}, profile, std::vector<Id>{0, 1, 2, 3}, tol));
    EXPECT_FALSE(qel::facet::assign_segments(p, helix, {}, profile, std::vector<Id>{0, 3, 7}, tol));
}

TEST(AssignSegments, RampsCorrectTheRadiusAboveTheirPosition) {
    const Provider p = sample_provider();
    const std::vector<Id> one{8};
    EXPECT_FALSE(qel::facet::assign_segments(p, helix, {}, profile, one, tol));
    const std::vector<TaperRamp> ramp{{0.0, 0.5, true}};
    const auto a = qel::facet::assign_segments(p, helix, ramp, profile, one, tol);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->groups.size(), 1u);
    EXPECT_EQ(a->groups[0].segment, 0u);
    // Below its position a ramp that applies above it changes nothing.
    const std::vector<TaperRamp> later{{1.0, 0.5, true}};
    EXPECT_FALSE(qel::facet::assign_segments(p, helix, later, profile, one, tol));
    EXPECT_DOUBLE_EQ(qel::facet::ramp_offset(ramp, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(qel::facet::ramp_offset(ramp, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(qel::facet::ramp_offset(std::vector<TaperRamp>{{1.0, 0.5, false}}, 0.0), -0.5);
}

// A flat facet inscribed in the crest across an eighth of a turn: its corners
// lie on the crest, its centroid 5 tol inside it.
TEST(AssignSegments, TakesAWideFacetByItsCornersRadiiNotItsSaggingCentroid) {
    Provider p;
    const double a = std::numbers::pi / 8;
    ProviderFace f;
    const std::vector<qel::step::Vec3> pts{
        {std::sin(-a), -std::cos(-a), 0.25}, {std::sin(a), -std::cos(a), 0.25}, {0, -1, 0.3}};
    f.vertices = pts;
    f.normal = {0, -1, 0};
    f.area = 0.01;
    for (const auto& v : pts) f.centroid = qel::step::add(f.centroid, qel::step::scale(v, 1.0 / 3));
    ASSERT_GT(1 - std::hypot(f.centroid[0], f.centroid[1]), 4 * tol);
    p.ids.push_back(0);
    p.faces.push_back(f);
    p.neighbours.push_back({});
    const auto assigned = qel::facet::assign_segments(p, helix, {}, profile, std::vector<Id>{0}, tol);
    ASSERT_TRUE(assigned);
    ASSERT_EQ(assigned->groups.size(), 1u);
    EXPECT_EQ(assigned->groups[0].segment, 0u);
    EXPECT_TRUE(assigned->rest.empty());
}

// A facet at the corner where the crest meets the flank, its corners given as
// (phase, radius) offsets from the corner: within tol of both segments' lines,
// as a flank's first nodes lie where noise pushes them toward the crest. It
// goes to the first segment it fits (the crest), or to one named for it that
// it fits; a named segment it does not fit is passed over.
TEST(AssignSegments, AFacetGoesToTheSegmentNamedForItWhenItFitsIt) {
    std::vector<qel::step::Vec3> pts;
    for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {0.0018, -0.0036}, {-0.003, -0.009}})
        pts.push_back({0, -(1 + dy), 0.5 + dx});
    Provider p;
    ProviderFace f;
    f.vertices = pts;
    f.normal = {0, -1, 0};
    f.area = 1e-5;
    for (const auto& v : f.vertices) f.centroid = qel::step::add(f.centroid, qel::step::scale(v, 1.0 / 3));
    p.ids.push_back(0);
    p.faces.push_back(f);
    p.neighbours.push_back({});
    const std::vector<Id> one{0};
    const struct {
        std::map<Id, std::size_t> sides;
        std::size_t segment;
    } cases[] = {{{}, 0}, {{{0, 1}}, 1}, {{{0, 2}}, 0}, {{{1, 1}}, 0}};
    for (const auto& c : cases) {
        const auto a = qel::facet::assign_segments(p, helix, {}, profile, one, tol, c.sides);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->groups.size(), 1u);
        EXPECT_EQ(a->groups[0].segment, c.segment) << (c.sides.empty() ? std::string("none") : std::to_string(c.sides.begin()->second));
    }
}

TEST(FindThreadBands, ARodGivesOneBandWithStripsOnItsSegments) {
    qel::test::ThreadOptions o;
    o.length = 10;
    const auto mesh = qel::test::threaded_mesh(o);
    const auto model = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, 0.005);
    const auto bands = qel::facet::find_thread_bands(model, 0.005);
    ASSERT_EQ(bands.size(), 1u);
    const auto& b = bands[0];
    EXPECT_NEAR(b.pitch, 0.125, 0.0001);
    EXPECT_TRUE(b.ramps.empty());
    ASSERT_FALSE(b.groups.empty());
    std::size_t taken = 0;
    for (std::size_t i = 0; i < b.groups.size(); ++i) {
        EXPECT_LT(b.groups[i].segment, b.profile.size());
        if (i > 0) {
            EXPECT_LE(b.groups[i - 1].segment, b.groups[i].segment);
        }
        taken += b.groups[i].facets.size();
    }
    EXPECT_GT(taken, 3 * b.rest.size());
    // Fewer than 1.5 turns of thread give no band.
    o.length = 1.25;
    o.segments = 256;
    const auto short_mesh = qel::test::threaded_mesh(o);
    const auto short_rod = qel::facet::build_polyhedron(short_mesh.vertices, short_mesh.triangles, 0.005);
    EXPECT_TRUE(qel::facet::find_thread_bands(short_rod, 0.005).empty());
}

}  // namespace

}  // namespace facet_thread_bands_test
