#include <gtest/gtest.h>

#include <cstdlib>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/link_preparation.hpp"
#include "qel/facet/chains/open_ends.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_open_ends_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {

struct Classified {
    std::vector<Link> links;
    ChainResult error;
};

// The links of the rounds with their ends classified (steps up to open_ends).
Classified classify(const Polyhedron& p, const std::vector<Shape>& rounds, std::vector<LinkPair> pairs = {},
                    std::set<Id> unify = {}) {
    ChainArgs args{rounds, kTol, kAngleTol, std::move(pairs), std::move(unify), {}, nullptr};
    Classified run;
    for (Id i = 0; i < rounds.size(); ++i) run.links.push_back(make_link(args, i));
    run.error = classify_ends(run.links, p, edge_faces(p.faces), kAngleTol);
    return run;
}

std::vector<Id> part(const std::vector<Id>& ids, std::size_t from, std::size_t to) {
    return {ids.begin() + from, ids.begin() + to};
}
std::vector<Id> joined(std::vector<Id> a, const std::vector<Id>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A bore of radius 3 along z: a full round of the given rows.
Shape bore(std::vector<Id> facets, double z0, double z1, bool full = true) {
    return round_record(std::move(facets), kZ, {0, 0, (z0 + z1) / 2}, 3, kX, 0, 360, z1 - z0, -1, full);
}

// The edges between a facet row and the ring below it, in facet order.
std::vector<Id> ring_edges(const Polyhedron& p, const std::vector<Id>& ring) {
    std::vector<Id> out;
    for (std::size_t i = 0; i < ring.size(); ++i)
        out.push_back(p.edge_map.at(pair_key(ring[i], ring[(i + 1) % ring.size()])));
    return out;
}

}  // namespace

TEST(ChainOpenEnds, DrilledHoleGetsBothCapsAndItsEndsMoveOntoThem) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
    ASSERT_TRUE(bad_edges(plate.solid.faces).empty());
    // Detected a little short of the plate: the caps set the ends.
    const Classified run =
        classify(plate.solid, {round_record(plate.rows[0], kZ, {0, 0, 3}, 3, kX, 0, 360, 5.99, -1, true)});
    ASSERT_FALSE(run.error) << run.error->message;
    const Link& hole = run.links[0];
    EXPECT_EQ(hole.cap[0], plate.bottom);
    EXPECT_EQ(hole.cap[1], plate.top);
    EXPECT_EQ(hole.ends[0], 0);
    EXPECT_EQ(hole.ends[1], 6);
    EXPECT_EQ(hole.cap_edges[0], ring_edges(plate.solid, plate.rings[0]));
    EXPECT_EQ(hole.cap_edges[1].size(), 16u);
    EXPECT_FALSE(hole.polyend[0] || hole.polyend[1] || hole.seam[0] || hole.seam[1]);
    EXPECT_TRUE(hole.sides.empty() && hole.polysides.empty() && hole.endplanes.empty());
}

TEST(ChainOpenEnds, FilletGetsItsTwoSidePlanesAndTwoCaps) {
    // Block 4 x 4 in (y, z), the edge at y = z = 4 rounded with radius 1 in 6 facets.
    const auto profile = qel::test::fillet_profile();
    auto block = qel::test::extruded_profile(profile, 10);
    ASSERT_TRUE(bad_edges(block.solid.faces).empty());
    const Classified run =
        classify(block.solid, {round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3, 3}, 1, kY, 0, 90, 10, 1, false)});
    ASSERT_FALSE(run.error) << run.error->message;
    const Link& fillet = run.links[0];
    EXPECT_EQ(fillet.cap[0], block.cap0);
    EXPECT_EQ(fillet.cap[1], block.cap1);
    ASSERT_EQ(fillet.sides.size(), 2u);
    EXPECT_EQ(fillet.sides[0], (SideRecord{1, 1, {0, 1, 0}, {0, 4, 0}}));
    EXPECT_EQ(fillet.sides[1].face, 8u);
    EXPECT_EQ(fillet.sides[1].kind, 1);
    EXPECT_EQ(fillet.sides[1].normal, (qel::step::Vec3{0, 0, 1}));
    EXPECT_TRUE(fillet.polysides.empty() && fillet.endplanes.empty());
}

TEST(ChainOpenEnds, CountersinkAndItsBoreMeetAtASeam) {
    auto plate = bored_plate(16, {{0, 3}, {5, 3}, {6, 4}}, 10);
    ASSERT_TRUE(bad_edges(plate.solid.faces).empty());
    const Classified run = classify(
        plate.solid,
        {bore(plate.rows[0], 0, 5), round_record(plate.rows[1], kZ, {0, 0, 5.5}, 3.5, kX, 0, 360, 1, -1, true, 1)});
    ASSERT_FALSE(run.error) << run.error->message;
    EXPECT_EQ(run.links[0].cap[0], plate.bottom);
    EXPECT_EQ(run.links[0].seam[1], 1u);
    EXPECT_EQ(run.links[0].seam_edges[1], ring_edges(plate.solid, plate.rings[1]));
    EXPECT_EQ(run.links[1].seam[0], 0u);
    EXPECT_EQ(run.links[1].cap[1], plate.top);
    EXPECT_FALSE(run.links[0].cap[1] || run.links[1].cap[0]);
}

TEST(ChainOpenEnds, TwoPlanesAtOneEndMakeAPolygonEnd) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10, 0, true);
    ASSERT_TRUE(bad_edges(plate.solid.faces).empty());
    const Classified run = classify(plate.solid, {bore(plate.rows[0], 0, 6)});
    ASSERT_FALSE(run.error) << run.error->message;
    const Link& hole = run.links[0];
    EXPECT_TRUE(hole.polyend[0]);
    EXPECT_FALSE(hole.cap[0]);
    EXPECT_TRUE(hole.cap_edges[0].empty());
    // The first plane's edges met so far, then every later edge of either plane.
    EXPECT_EQ(hole.poly_edges[0], ring_edges(plate.solid, plate.rings[0]));
    EXPECT_EQ(hole.cap[1], plate.top);
}

TEST(ChainOpenEnds, SecondCoaxialLinkAtASeamEndMakesARawEnd) {
    auto plate = bored_plate(16, {{0, 3}, {3, 3}, {6, 3}}, 10);
    const auto& upper = plate.rows[1];
    const std::vector<Shape> rounds{bore(plate.rows[0], 0, 3), bore(part(upper, 0, 8), 3, 6, false),
                                    bore(part(upper, 8, 16), 3, 6, false)};
    std::vector<Link> links;
    ChainArgs args{rounds, kTol, kAngleTol, {}, {}, {}, nullptr};
    for (Id i = 0; i < 3; ++i) links.push_back(make_link(args, i));
    ChainResult error;
    const std::string out = qel::test::traced_stdout([&] {
        error = open_ends(links[0], plate.solid, edge_faces(plate.solid.faces), face_owners(links),
                          shape_snapshot(links), kAngleTol);
    });
    ASSERT_FALSE(error) << error->message;
    EXPECT_NE(out.find("  raw end: link 0 end 1 second coaxial link 2 (seam=Some(1) cap=None)\n"), std::string::npos)
        << out;
    EXPECT_TRUE(links[0].polyend[1]);
    EXPECT_FALSE(links[0].seam[1]);
    EXPECT_EQ(links[0].raw[1], (std::set<Id>{1, 2}));
    EXPECT_EQ(links[0].poly_edges[1], ring_edges(plate.solid, plate.rings[1]));
}

TEST(ChainOpenEnds, CoaxialLinkInTheMiddleBlamesTheLinkWithFewerFacets) {
    auto plate = bored_plate(16, {{0, 3}, {3, 3}, {6, 3}}, 10);
    const auto& upper = plate.rows[1];
    // Link 0: the lower row and half the upper one; link 1 the other half, met
    // along the middle ring of link 0.
    std::vector<Shape> rounds{bore(joined(plate.rows[0], part(upper, 0, 8)), 0, 6, false),
                              bore(part(upper, 8, 16), 3, 6, false)};
    Classified run = classify(plate.solid, rounds);
    EXPECT_EQ(run.error, (ChainError{1, "coaxial neighbour not at an end"}));

    // The neighbour with more facets than this link: this link is named.
    std::vector<Link> links;
    ChainArgs args{rounds, kTol, kAngleTol, {}, {}, {}, nullptr};
    for (Id i = 0; i < 2; ++i) links.push_back(make_link(args, i));
    auto shapes = shape_snapshot(links);
    shapes[1].facets.resize(30);
    EXPECT_EQ(open_ends(links[0], plate.solid, edge_faces(plate.solid.faces), face_owners(links), shapes, kAngleTol),
              (ChainError{0, "coaxial neighbour not at an end"}));
}

TEST(ChainOpenEnds, RefusalsNameThisLink) {
    {
        SCOPED_TRACE("a closed solid as one link has no border at all");
        const auto cube = qel::test::cube_polyhedron(2);
        const Classified run =
            classify(cube, {round_record({0, 1, 2, 3, 4, 5}, kZ, {1, 1, 1}, 1, kX, 0, 360, 2, 1, true)});
        EXPECT_EQ(run.error, (ChainError{0, "open end"}));
    }
    {
        SCOPED_TRACE("both ends capped, no side faces");
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        const Classified run = classify(plate.solid, {bore(plate.rows[0], 0, 6, false)});
        EXPECT_EQ(run.error, (ChainError{0, "sector without side planes"}));
        EXPECT_EQ(run.links[0].cap[1], plate.top);
    }
    {
        SCOPED_TRACE("a leaning top plane far from both ends of a short round");
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10, 20);
        const Classified run = classify(plate.solid, {bore(plate.rows[0], 2.5, 3.5)});
        EXPECT_EQ(run.error, (ChainError{0, "oblique end plane in the middle of the shape"}));
    }
    {
        SCOPED_TRACE("both ends seams, a stray neighbour in the middle");
        auto plate = bored_plate(16, {{0, 3}, {2, 3}, {4, 3}, {6, 3}}, 10);
        const auto& mid = plate.rows[1];
        const Classified run =
            classify(plate.solid, {bore(plate.rows[0], 0, 2), bore(part(mid, 0, 12), 2, 4),
                                   round_record(part(mid, 12, 16), kX, {0, -2, 3}, 1, kY, 0, 90, 2, -1, false),
                                   bore(plate.rows[2], 4, 6)});
        EXPECT_EQ(run.error, (ChainError{1, "two neighbours at one end"}));
    }
    {
        SCOPED_TRACE("both ends free, a stray neighbour in the middle");
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        const auto& row = plate.rows[0];
        const Classified run =
            classify(plate.solid, {bore(part(row, 0, 12), 0, 6),
                                   round_record(part(row, 12, 16), kX, {0, -2, 3}, 1, kY, 0, 90, 6, -1, false)});
        EXPECT_EQ(run.error, (ChainError{0, "unknown neighbour in the middle of the shape"}));
    }
    {
        SCOPED_TRACE("a border edge without a face across");
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        remove_face(plate.solid, plate.top);
        const Classified run = classify(plate.solid, {bore(plate.rows[0], 0, 6)});
        EXPECT_EQ(run.error, (ChainError{0, "non-manifold boundary"}));
    }
}

TEST(ChainOpenEnds, LeaningTopPlaneClosesTheOnlyOpenEndAsAPolygon) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10, 20);
    ASSERT_TRUE(bad_edges(plate.solid.faces).empty());
    const Classified run = classify(plate.solid, {
                                                     bore(plate.rows[0], 0, 6, false),
                                                 });
    // A sector round keeps the plane as an end plane, which also makes it a sector with side material.
    ASSERT_FALSE(run.error) << run.error->message;
    const Link& hole = run.links[0];
    EXPECT_EQ(hole.cap[0], plate.bottom);
    EXPECT_TRUE(hole.polyend[1]);
    EXPECT_EQ(hole.endplanes, (FaceSet{plate.top}));
    EXPECT_EQ(hole.poly_edges[1].size(), 16u);
}

TEST(ChainOpenEnds, UnifyLinkTakesARunOfSidePlanesBesideItsSideMaterial) {
    // The fillet block with its front side cut at x = 0.03: a thin plane strip
    // (face 1) at end 0, and the rest (face 12) curved side material.
    const auto profile = qel::test::fillet_profile();
    auto block = qel::test::extruded_profile(profile, 10, std::pair<Id, double>{1, 0.03});
    ASSERT_TRUE(bad_edges(block.solid.faces).empty());
    face_mut(block.solid, 12).surface = qel::step::Cylinder{{0, 4, 0}, {1, 0, 0}, 100};
    const std::vector<Shape> rounds{round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3, 3}, 1, kY, 0, 90, 10, 1, false)};
    std::vector<Id> end0;
    for (Id i = 2; i < 8; ++i) end0.push_back(block.solid.edge_map.at(pair_key(i, i + 1)));
    const Id strip_edge = block.solid.edge_map.at(pair_key(2, 21));  // vertex 21: node 2 moved to x = 0.03

    const Classified plain = classify(block.solid, rounds);
    ASSERT_FALSE(plain.error) << plain.error->message;
    EXPECT_EQ(plain.links[0].polysides, (FaceSet{12}));
    EXPECT_EQ(plain.links[0].poly_edges[0], joined(end0, {strip_edge}));

    const Classified unified = classify(block.solid, rounds, {}, {0});
    ASSERT_FALSE(unified.error) << unified.error->message;
    const Link& fillet = unified.links[0];
    EXPECT_EQ(fillet.polysides, (FaceSet{1, 12}));
    EXPECT_EQ(fillet.poly_edges[0], end0);
    EXPECT_TRUE(fillet.polyend[0]);
    EXPECT_FALSE(fillet.cap[0]);
    EXPECT_EQ(fillet.cap[1], block.cap1);
    ASSERT_EQ(fillet.sides.size(), 1u);
    EXPECT_EQ(fillet.sides[0].face, 8u);
}

TEST(ChainOpenEnds, OpenEndTraceDescribesTheLink) {
    const auto cube = qel::test::cube_polyhedron(2);
    Classified run;
    const std::string out = qel::test::traced_stdout([&] {
        run = classify(cube, {round_record({0, 1, 2, 3, 4, 5}, kZ, {1, 1, 1}, 1, kX, 0, 360, 2, 1, true)});
    });
    EXPECT_EQ(run.error, (ChainError{0, "open end"}));
    EXPECT_EQ(out,
              "  open end: link 0 end 0 ends=[0.0, 2.0] r=1.0000 len=2.0000 sweep=360.0 full=true sides=[] tangent=[] "
              "polyend=[false, false] poly_edges=[0, 0] seam=[None, None] cap=[None, None] raw=[{}, {}] bnd=0\n");
}

TEST(ChainOpenEnds, ObliqueEndPlaneGoesToTheOnlyOpenEndElseTheNearerOne) {
    auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10, 20);
    {
        SCOPED_TRACE("both ends open: the leaning top (middle at z = 6) goes to the nearer end 1");
        const Classified run = classify(plate.solid, {bore(plate.rows[0], 1, 6, false)});
        ASSERT_FALSE(run.error) << run.error->message;
        EXPECT_TRUE(run.links[0].polyend[1]);
        EXPECT_EQ(run.links[0].poly_edges[1].size(), 16u);
        EXPECT_EQ(run.links[0].endplanes, (FaceSet{plate.top}));
        // The bottom plane lies off both ends and joins the nearer free end as polygon edges.
        EXPECT_TRUE(run.links[0].polyend[0]);
        EXPECT_FALSE(run.links[0].cap[0]);
    }
    {
        SCOPED_TRACE("end 0 capped: the leaning top goes to end 1 though it lies nearer end 0");
        const Classified run = classify(plate.solid, {bore(plate.rows[0], 0, 20, false)});
        ASSERT_FALSE(run.error) << run.error->message;
        EXPECT_EQ(run.links[0].cap[0], plate.bottom);
        EXPECT_TRUE(run.links[0].polyend[1]);
        EXPECT_EQ(run.links[0].poly_edges[1].size(), 16u);
        EXPECT_EQ(run.links[0].endplanes, (FaceSet{plate.top}));
    }
}

}  // namespace facet_chains_open_ends_test
