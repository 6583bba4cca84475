// The torus region split on a grooved bar sector: the groove's quads are cut
// at its bottom into an upper and a lower region, each crossed edge once; the
// cases it cannot cut come back as the whole candidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "groove_sector.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/torus/torus_split.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_split_test {

using namespace qel::facet;
using namespace qel::test;
namespace step = qel::step;

namespace {

constexpr double kTol = 0.01;

std::size_t live(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f ? 1 : 0;
    return n;
}

}  // namespace

TEST(TorusSplit, GrooveIsCutAtItsBottomIntoAnUpperAndALowerRegion) {
    GrooveSector g = groove_sector({});
    Polyhedron& p = g.solid;
    const std::size_t faces_before = live(p), vertices_before = p.vertices.size();
    const auto regions = split_torus_regions(p, g.groove, kTol);

    // 3 rows above, 3 below, and the 12 quads of the middle row cut in two.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].size(), 48u);
    EXPECT_EQ(regions[1].size(), 48u);
    EXPECT_EQ(live(p), faces_before + 12);
    // One new vertex on each of the 13 crossed edges, each on the plane.
    ASSERT_EQ(p.vertices.size(), vertices_before + 13);
    for (Id v = vertices_before; v < p.vertices.size(); ++v) EXPECT_NEAR(p.vertices[v][2], 0, 1e-12);
    for (std::size_t r = 0; r < 2; ++r)
        for (const Id f : regions[r]) {
            ASSERT_TRUE(p.faces[f]);
            for (const Id v : face_nodes(p, f)) {
                const double z = p.vertices[v][2];
                EXPECT_TRUE(r == 0 ? z >= -1e-5 : z <= 1e-5) << f;
            }
        }
    // The halves of a cut quad share both crossing vertices; the end faces took them into their loops.
    const Id upper = regions[0].back(), lower = regions[1].back();
    std::vector<Id> shared;
    for (const Id v : face_nodes(p, upper))
        if (v >= vertices_before && std::ranges::count(face_nodes(p, lower), v)) shared.push_back(v);
    EXPECT_EQ(shared.size(), 2u);
    for (const Id cap : g.caps) EXPECT_EQ(face_nodes(p, cap).size(), groove_profile({}).size() + 1);
}

TEST(TorusSplit, RegionsThatCannotBeCutComeBackWhole) {
    struct Case {
        const char* name;
        GrooveShape shape;
        double centre_z = 0;
        double major = 3.0;
        bool zigzag = false;  // add a face whose boundary crosses the plane four times
    };
    GrooveShape even;
    even.groove_rows = 8;
    const Case cases[] = {
        {"entirely above the plane", {}, -2.0},
        {"touching the plane outside the major circle", even, 0, 2.4},
        {"a face crossing four times", {}, 0, 3.0, true},
    };
    for (const Case& c : cases) {
        GrooveSector g = groove_sector(c.shape);
        g.groove.centre = {0, 0, c.centre_z};
        g.groove.major = c.major;
        if (c.zigzag) {
            Points& vs = g.solid.vertices;
            const Id v = vs.size();
            for (const step::Vec3 q : {step::Vec3{1.0, -5, -1}, {1.2, -5, 1}, {1.4, -5, -1}, {1.6, -5, 1}, {1.6, -5, 2},
                                       {1.0, -5, 2}})
                vs.push_back(q);
            g.groove.faces.push_back(add_face_from_nodes(g.solid, step::Plane{{0, -5, 0}, {0, -1, 0}},
                                                         {{v, v + 1, v + 2, v + 3, v + 4, v + 5}}, {}));
        }
        // The whole candidate in its own order: give it an order of its own.
        std::ranges::reverse(g.groove.faces);
        const std::size_t faces_before = g.solid.faces.size(), vertices_before = g.solid.vertices.size();
        const auto regions = split_torus_regions(g.solid, g.groove, kTol);
        ASSERT_EQ(regions.size(), 1u) << c.name;
        EXPECT_EQ(regions[0], g.groove.faces) << c.name;
        EXPECT_EQ(g.solid.faces.size(), faces_before) << c.name;
        EXPECT_EQ(g.solid.vertices.size(), vertices_before) << c.name;
    }
}

TEST(TorusSplit, VerticesNextToTheCrossingAreSnappedOntoThePlane) {
    // Eight rows: a ring of vertices at the groove's bottom, here 0.004 below
    // the candidate's plane, within tol/2 of every crossing along its edges.
    GrooveShape even;
    even.groove_rows = 8;
    GrooveSector g = groove_sector(even);
    g.groove.centre = {0, 0, 0.004};
    const std::size_t faces_before = g.solid.faces.size();
    const auto regions = split_torus_regions(g.solid, g.groove, kTol);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].size(), 48u);
    EXPECT_EQ(regions[1].size(), 48u);
    // Nothing to cut once the ring lies on the plane.
    EXPECT_EQ(g.solid.faces.size(), faces_before);
    const std::size_t np = groove_profile(even).size();
    for (unsigned i = 0; i <= g.segments; ++i) EXPECT_NEAR(g.solid.vertices[i * np + 2 + 4][2], 0.004, 1e-15) << i;
}

TEST(TorusSplit, SmallPiecesAfterTheCutAreDroppedUnlessLargest) {
    GrooveSector g = groove_sector({});
    // A bottom quad far from the groove: a lower piece of its own.
    const Id bottom = 0;
    g.groove.faces.push_back(bottom);
    const auto regions = split_torus_regions(g.solid, g.groove, kTol);
    ASSERT_EQ(regions.size(), 2u);
    for (const auto& r : regions) EXPECT_EQ(std::ranges::count(r, bottom), 0);

    // A sector one quad wide: both pieces are small; the largest (the last of equals) stays.
    GrooveShape narrow;
    narrow.segments = 1;
    narrow.sweep_deg = 10;
    GrooveSector n = groove_sector(narrow);
    const auto small = split_torus_regions(n.solid, n.groove, kTol);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].size(), 4u);
    EXPECT_LT(n.solid.vertices[face_nodes(n.solid, small[0][0])[0]][2], 1e-5);  // the lower side
}

TEST(TorusSplit, FaceComponentsFollowSharedEdges) {
    GrooveSector g = groove_sector({});
    // Two quads of one row side by side, one further along it, one in another row.
    const auto pieces = face_components(g.solid.faces, FaceSet{0, 1, 5, 40});
    const std::vector<std::vector<Id>> want{{0, 1}, {5}, {40}};
    EXPECT_EQ(pieces, want);
    // A run of four quads of the first row and a lone quad three rows away;
    // then a face of the run goes, which splits it, and a face no longer in
    // the solid counts for nothing.
    EXPECT_EQ(face_components(g.solid.faces, FaceSet{4, 2, 3, 40, 5}),
              (std::vector<std::vector<Id>>{{2, 3, 4, 5}, {40}}));
    remove_face(g.solid, 3);
    EXPECT_EQ(face_components(g.solid.faces, FaceSet{2, 3, 4, 5}), (std::vector<std::vector<Id>>{{2}, {4, 5}}));
    EXPECT_TRUE(face_components(g.solid.faces, FaceSet{3}).empty());
    EXPECT_THROW(face_components(g.solid.faces, FaceSet{2, 1u << 30}), qel::InternalFault);
}

}  // namespace facet_torus_split_test
