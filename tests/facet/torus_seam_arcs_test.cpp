// Seam arcs of a split torus: the straight run between two regions becomes
// one arc on the inner equator that both regions share, following the run
// however far it turns; the owner query behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "groove_sector.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"
#include "qel/facet/torus/seam_arcs.hpp"
#include "qel/facet/torus/torus_split.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_seam_arcs_test {

using namespace qel::facet;
using namespace qel::test;
namespace step = qel::step;

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = std::numbers::pi;

struct Split {
    GrooveSector g;
    std::vector<std::vector<Id>> regions;
    RegionOf region_of;
    EdgeFaces incidence;
};

Split split_groove(const GrooveShape& shape) {
    Split s{groove_sector(shape), {}, {}, {}};
    s.regions = split_torus_regions(s.g.solid, s.g.groove, kTol);
    for (std::size_t r = 0; r < s.regions.size(); ++r)
        for (const Id f : s.regions[r]) s.region_of[f] = r;
    s.incidence = edge_faces(s.g.solid.faces);
    return s;
}

std::vector<step::Loop> raw_loops(const Split& s, const std::vector<Id>& region) {
    return raw_boundary_loops(s.g.solid, FaceSet(region.begin(), region.end()), s.incidence).loops;
}

std::vector<Id> arcs_of(const Polyhedron& p, const std::vector<step::Loop>& loops) {
    std::vector<Id> out;
    for (const auto& loop : loops)
        for (const auto& use : loop)
            if (holds_alternative<step::Arc>(p.edges[use.edge].curve)) out.push_back(use.edge);
    return out;
}

double angle_of(const step::Vec3& p) { return std::atan2(p[1], p[0]); }

}  // namespace

TEST(TorusSeamArcs, RegionFitKeysNamesTheOneOtherRegion) {
    EdgeFaces incidence;
    incidence[7] = {{10, true}, {11, false}};   // regions 3 and 5
    incidence[8] = {{10, true}, {12, false}};   // region 3 and a face of no region
    incidence[9] = {{10, true}, {11, false}, {13, true}};  // regions 3, 5 and 6
    const RegionOf region_of{{10, 3}, {11, 5}, {13, 6}};
    EXPECT_EQ(region_fit_keys(incidence, region_of, 3, 7), std::optional<std::size_t>(5));
    EXPECT_EQ(region_fit_keys(incidence, region_of, 4, 7), std::nullopt);
    EXPECT_EQ(region_fit_keys(incidence, region_of, 3, 8), std::nullopt);
    EXPECT_EQ(region_fit_keys(incidence, region_of, 3, 9), std::nullopt);
    EXPECT_EQ(region_fit_keys(incidence, region_of, 3, 99), std::nullopt);
}

TEST(TorusSeamArcs, BothRegionsShareOneArcOnTheInnerEquator) {
    Split s = split_groove({});
    ASSERT_EQ(s.regions.size(), 2u);
    Polyhedron& p = s.g.solid;
    const TorusRegionContext context{s.g.groove, s.incidence, s.region_of};
    const auto raw0 = raw_loops(s, s.regions[0]);
    const auto raw1 = raw_loops(s, s.regions[1]);
    const auto loops0 = torus_seam_arcs(context, p, 0, raw0);
    const auto loops1 = torus_seam_arcs(context, p, 1, raw1);

    // The run of 12 straight edges is one arc in each loop, the same edge, run the other way round.
    ASSERT_EQ(loops0.size(), 1u);
    EXPECT_EQ(loops0[0].size(), raw0[0].size() - 11);
    const auto arcs0 = arcs_of(p, loops0), arcs1 = arcs_of(p, loops1);
    ASSERT_EQ(arcs0.size(), 1u);
    ASSERT_EQ(arcs1, arcs0);
    const auto use_of = [&](const std::vector<step::Loop>& loops) {
        for (const auto& u : loops[0])
            if (u.edge == arcs0[0]) return u;
        return step::EdgeUse{};
    };
    EXPECT_NE(use_of(loops0).forward, use_of(loops1).forward);
    const step::Edge& edge = p.edges[arcs0[0]];
    const auto& arc = get<step::Arc>(edge.curve);
    EXPECT_DOUBLE_EQ(arc.r, 2.5);
    EXPECT_NEAR(arc.sweep, kPi / 2, 1e-9);
    EXPECT_EQ(p.arc_map.at(pair_key(edge.a, edge.b)), arcs0[0]);
    for (const Id v : {Id{edge.a}, Id{edge.b}}) {
        EXPECT_NEAR(std::hypot(p.vertices[v][0], p.vertices[v][1]), 2.5, 1e-12);
        EXPECT_NEAR(p.vertices[v][2], 0, 1e-12);
    }
    for (const step::Vec3& q : sample_edge(p, arcs0[0], 8)) EXPECT_NEAR(std::hypot(q[0], q[1]), 2.5, 1e-12);
}

TEST(TorusSeamArcs, AnArcFollowsARunOfThreeQuartersOfATurn) {
    // A 270-degree sector: the run turns 270 degrees about the axis; the arc
    // must too, not take the 90 degrees the other way round.
    GrooveShape wide;
    wide.sweep_deg = 270;
    wide.segments = 36;
    Split s = split_groove(wide);
    ASSERT_EQ(s.regions.size(), 2u);
    Polyhedron& p = s.g.solid;
    const TorusRegionContext context{s.g.groove, s.incidence, s.region_of};
    const auto loops = torus_seam_arcs(context, p, 0, raw_loops(s, s.regions[0]));
    const auto arcs = arcs_of(p, loops);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_NEAR(get<step::Arc>(p.edges[arcs[0]].curve).sweep, 1.5 * kPi, 1e-9);
    EXPECT_NEAR(arc_sweep(p, arcs[0]), 1.5 * kPi, 1e-9);
    // The arc passes through the sector, at 135 degrees, not through the gap at 315.
    const auto mid = sample_edge(p, arcs[0], 2);
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_NEAR(angle_of(mid[0]), 0.75 * kPi, 1e-9);
}

TEST(TorusSeamArcs, RunsEndWhereTheRegionAcrossChanges) {
    // The lower region handed over as two regions, split at 45 degrees: the
    // upper region's seam becomes two arcs meeting at one moved vertex.
    Split s = split_groove({});
    Polyhedron& p = s.g.solid;
    std::vector<Id> first_half;
    for (const Id f : s.regions[1]) {
        double x = 0, y = 0;
        for (const Id v : face_nodes(p, f)) {
            x += p.vertices[v][0];
            y += p.vertices[v][1];
        }
        if (std::atan2(y, x) < kPi / 4) {
            s.region_of[f] = 2;
            first_half.push_back(f);
        }
    }
    ASSERT_FALSE(first_half.empty());
    const TorusRegionContext context{s.g.groove, s.incidence, s.region_of};
    const auto loops = torus_seam_arcs(context, p, 0, raw_loops(s, s.regions[0]));
    const auto arcs = arcs_of(p, loops);
    ASSERT_EQ(arcs.size(), 2u);
    const step::Edge& a = p.edges[arcs[0]];
    const step::Edge& b = p.edges[arcs[1]];
    Id shared = 0;
    for (const Id v : {Id{a.a}, Id{a.b}})
        if (v == b.a || v == b.b) shared = v;
    EXPECT_NEAR(angle_of(p.vertices[shared]), kPi / 4, 1e-9);
    EXPECT_NEAR(std::hypot(p.vertices[shared][0], p.vertices[shared][1]), 2.5, 1e-12);
    for (const Id e : arcs) EXPECT_NEAR(get<step::Arc>(p.edges[e].curve).sweep, kPi / 4, 1e-9);
}

TEST(TorusSeamArcs, LoopsWithoutAMixOfSeamAndOtherEdgesPassUnchanged) {
    Split s = split_groove({});
    const auto raw = raw_loops(s, s.regions[0]);
    // The plane 2e-5 off the seam: no edge of the run lies in it.
    TorusForm lifted = s.g.groove;
    lifted.centre[2] = 2e-5;
    const TorusRegionContext off{lifted, s.incidence, s.region_of};
    EXPECT_EQ(torus_seam_arcs(off, s.g.solid, 0, raw), raw);

    // A loop made only of seam edges bordering one region.
    step::Loop seam;
    for (const auto& use : raw[0])
        if (region_fit_keys(s.incidence, s.region_of, 0, use.edge)) seam.push_back(use);
    ASSERT_EQ(seam.size(), 12u);
    const TorusRegionContext context{s.g.groove, s.incidence, s.region_of};
    EXPECT_EQ(torus_seam_arcs(context, s.g.solid, 0, {seam}), std::vector<step::Loop>{seam});
    EXPECT_TRUE(s.g.solid.arc_map.empty());
}

}  // namespace facet_torus_seam_arcs_test
