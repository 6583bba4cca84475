#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qel/facet/passes/splices.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"
#include "top_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_splices_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double tol = 0.1;

// Top of two faces: face 0 the wide part x <= 2 - s, face 1 the strip of
// width s along the edge x = 2.
Polyhedron edge_strip(double s) {
    return top_box(2, {{0, 0, 1}, {2 - s, 0, 1}, {2, 0, 1}, {2, 2, 1}, {2 - s, 2, 1}, {0, 2, 1}},
                   {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}});
}

// Top of three faces: face 0 around a square notch, face 1 the notch, face 2
// a strip of width s along x = 2 that borders face 0 in two separate runs.
Polyhedron notched_strip(double s) {
    const double x = 2 - s;
    return top_box(2,
                   {{0, 0, 1}, {x, 0, 1}, {x, 0.5, 1}, {1.5, 0.5, 1}, {1.5, 1.5, 1}, {x, 1.5, 1}, {x, 2, 1},
                    {0, 2, 1}, {2, 0, 1}, {2, 2, 1}},
                   {{{0, 1, 2, 3, 4, 5, 6, 7}}, {{3, 2, 5, 4}}, {{1, 8, 9, 6, 5, 2}}});
}

// Top of two faces: face 0 the whole top with a hole, face 1 the strip of
// height s that fills it.
Polyhedron hole_strip(double s) {
    return top_box(2, {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0.5, 1, 1}, {1.5, 1, 1}, {1.5, 1 + s, 1}, {0.5, 1 + s, 1}},
                   {{{0, 1, 2, 3}, {4, 7, 6, 5}}, {{4, 5, 6, 7}}});
}

std::vector<Id> sorted(std::vector<Id> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The face took the other's triangles, the other is gone, and every edge is
// used exactly twice in opposite directions.
void expect_absorbed(const Polyhedron& p, const Polyhedron& before, Id gone, Id receiver) {
    EXPECT_FALSE(p.faces[gone]);
    ASSERT_TRUE(p.faces[receiver]);
    std::vector<Id> want = before.tris[receiver];
    want.insert(want.end(), before.tris[gone].begin(), before.tris[gone].end());
    EXPECT_EQ(sorted(p.tris[receiver]), sorted(want));
    EXPECT_TRUE(p.tris[gone].empty());
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(AbsorbLoneFacets, AStripGoesIntoTheCoplanarFaceBesideIt) {
    Polyhedron p = edge_strip(0.04);
    const Polyhedron before = clone_polyhedron(p);
    const std::string trace = traced([&] { absorb_lone_facets(p, tol, 0.5, {}, true); });
    expect_absorbed(p, before, 1, 0);
    EXPECT_EQ(p.faces[0]->loops.size(), 1u);
    EXPECT_EQ(p.faces[0]->loops[0].size(), 6u);
    EXPECT_EQ(trace.rfind("STRIP 1 into 0 run 1/4 area 8.00000 at [19.8, 10.0, 10.0]", 0), 0u) << trace;
}

TEST(AbsorbLoneFacets, WhatIsNoStripStays) {
    // Wider than 0.5 tol x perimeter / 2 allows; general mode with no partner,
    // no reported triangles and more than the tiny area.
    for (const bool strip : {true, false}) {
        Polyhedron p = edge_strip(strip ? 0.06 : 0.04);
        const Polyhedron before = clone_polyhedron(p);
        absorb_lone_facets(p, tol, 0.5, {}, strip);
        EXPECT_TRUE(same_solid(p, before)) << strip;
    }
}

TEST(AbsorbLoneFacets, ABorderSplitInTwoRunsIsNotSpliced) {
    Polyhedron p = notched_strip(0.04);
    const Polyhedron before = clone_polyhedron(p);
    const std::string trace = traced([&] { absorb_lone_facets(p, tol, 0.5, {}, true); });
    EXPECT_TRUE(same_solid(p, before));
    EXPECT_NE(trace.find("lone 2: no splice into 0, shared [false, false, false, true, false, true]\n"),
              std::string::npos)
        << trace;
}

TEST(AbsorbLoneFacets, AStripFillingAHoleRemovesTheInnerLoop) {
    Polyhedron p = hole_strip(0.04);
    const Polyhedron before = clone_polyhedron(p);
    absorb_lone_facets(p, tol, 0.5, {}, true);
    expect_absorbed(p, before, 1, 0);
    EXPECT_EQ(p.faces[0]->loops, std::vector<qel::step::Loop>{before.faces[0]->loops[0]});
}

TEST(AbsorbLoneFacets, ReportedTrianglesMakeACandidateInGeneralMode) {
    Polyhedron p = hole_strip(0.04);
    const Polyhedron before = clone_polyhedron(p);
    absorb_lone_facets(p, tol, 0.5, before.tris[1], false);
    expect_absorbed(p, before, 1, 0);
}

TEST(DissolveSlivers, ALineSliverGoesAcrossItsLongestStraightEdge) {
    const double s = 0.0078125;  // 2 - s is exact
    Polyhedron p = edge_strip(s);
    const Polyhedron before = clone_polyhedron(p);
    const std::string trace = traced([&] { dissolve_slivers(p, tol, false); });
    expect_absorbed(p, before, 1, 0);
    EXPECT_EQ(trace, "DISSOLVE sliver 1 (false) into 0 run 1/4 line true at [19.921875, 0.0, 10.0]\n");
    // The pipeline's run takes no direct choice, and four neighbours are too many.
    Polyhedron q = edge_strip(s);
    dissolve_slivers(q, tol, true);
    EXPECT_TRUE(same_solid(q, before));
}

TEST(DissolveSlivers, AnIslandSliverFillsTheHoleOfItsNeighbour) {
    Polyhedron p = hole_strip(0.005);
    const Polyhedron before = clone_polyhedron(p);
    dissolve_slivers(p, tol, false);
    expect_absorbed(p, before, 1, 0);
    EXPECT_EQ(p.faces[0]->loops.size(), 1u);
}

// A box [0,100]^2 x [0,1] whose top has a triangle of base 5 on the front
// edge and apex height h; with tol 5 its doubled area 5h meets 0.2 tol x base
// exactly at h = 1.
Polyhedron front_triangle(double h) {
    return top_box(100, {{0, 0, 1}, {40, 0, 1}, {45, 0, 1}, {100, 0, 1}, {100, 100, 1}, {0, 100, 1}, {42.5, h, 1}},
                   {{{0, 1, 6, 2, 3, 4, 5}}, {{1, 2, 6}}});
}

TEST(DissolveSlivers, TheThinnessTestIsStrict) {
    Polyhedron p = front_triangle(1.0);
    const Polyhedron before = clone_polyhedron(p);
    dissolve_slivers(p, 5, false);
    EXPECT_TRUE(same_solid(p, before));
    Polyhedron q = front_triangle(0.99);
    const Polyhedron q_before = clone_polyhedron(q);
    dissolve_slivers(q, 5, false);
    expect_absorbed(q, q_before, 1, 3);  // the front side
}

}  // namespace

}  // namespace facet_passes_splices_test
