#include <gtest/gtest.h>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/build_chains.hpp"
#include "qel/facet/chains/side_chains.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_pieces_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::EdgeUse;
using qel::step::Loop;
using qel::test::round_record;

namespace {

Link sector_link(std::vector<Id> facets) {
    const std::vector<Shape> rounds{round_record(std::move(facets), kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false)};
    return make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, 0);
}

// The link's one face is the cycle 0 -> 1 -> ... -> n -> x -> 0 (x = n + 1):
// its edges up to n lie against the side plane 1, the two closing edges
// against face 2. Edge i runs from node i to node i + 1.
struct Strip {
    Polyhedron p;
    EdgeFaces ef;
    Link link;
    Id x = 0;
};
Strip strip(Id n) {
    Points v;
    for (Id i = 0; i <= n + 1; ++i) v.push_back({static_cast<double>(i), 1, 0});
    Strip out{Polyhedron(std::move(v)), {}, sector_link({0}), n + 1};
    Loop loop;
    auto add = [&](Id a, Id b, Id g) {
        out.p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), qel::step::Line{}});
        const Id e = out.p.edges.size() - 1;
        loop.push_back({static_cast<std::uint32_t>(e), true});
        out.ef[e] = {FaceUse{0, true}, FaceUse{g, false}};
    };
    for (Id i = 0; i < n; ++i) add(i, i + 1, 1);
    add(n, out.x, 2);
    add(out.x, 0, 2);
    out.p.faces.push_back(qel::step::Face{qel::step::Plane{{0, 0, 0}, {0, 0, 1}}, {loop}, std::nullopt});
    out.p.faces.resize(3);  // faces 1 and 2 removed
    out.p.tris.resize(3);
    out.link.sides = {SideRecord{1, 1, {0, -1, 0}, {0, 1, 0}}};
    return out;
}

SidePath path_of(const std::variant<SidePath, std::string>& r) {
    if (const auto* err = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *err;
        return {};
    }
    return std::get<SidePath>(r);
}

std::string error_of(const std::variant<SidePath, std::string>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

}  // namespace

TEST(ChainSideChains, WalksTheSideEdgesToTheTarget) {
    Strip s = strip(5);
    const EdgeIdHashSet none;
    EXPECT_TRUE(path_of(side_chains(s.link, s.p, s.ef, 3, 3, none)).empty());
    EXPECT_EQ(path_of(side_chains(s.link, s.p, s.ef, 0, 2, none)), (SidePath{{0, 1, 0, true}, {1, 2, 1, true}}));
    EXPECT_EQ(path_of(side_chains(s.link, s.p, s.ef, 5, 3, none)), (SidePath{{5, 4, 4, false}, {4, 3, 3, false}}));
    // At a branching node the option that reaches the target wins; else no guess.
    EXPECT_EQ(path_of(side_chains(s.link, s.p, s.ef, 1, 2, none)), (SidePath{{1, 2, 1, true}}));
    std::variant<SidePath, std::string> stuck;
    const std::string out = qel::test::traced_stdout([&] { stuck = side_chains(s.link, s.p, s.ef, 1, s.x, none); });
    EXPECT_EQ(error_of(stuck), "side edges do not chain");
    EXPECT_NE(out.find("  side chain: link 0 r=10.0000 from [10.0, 10.0, 0.0]@45.0 to [60.0, 10.0, 0.0]@9.5 stuck at "
                       "[10.0, 10.0, 0.0]@45.0 after 0 edges, 2 options [[0.0, 10.0, 0.0], [20.0, 10.0, 0.0]]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    at stuck: e0 [0.0, 10.0, 0.0]-[10.0, 10.0, 0.0] other 1  side=true polyside=false"),
              std::string::npos)
        << out;
    // A dead end next to the target is bridged by the border edge joining them,
    // unless that edge belongs to an end outline.
    const SidePath bridged = path_of(side_chains(s.link, s.p, s.ef, 0, s.x, none));
    ASSERT_EQ(bridged.size(), 6u);
    EXPECT_EQ(bridged.back(), (SideStep{5, s.x, 5, true}));
    EXPECT_EQ(error_of(side_chains(s.link, s.p, s.ef, 0, s.x, EdgeIdHashSet{5})), "side edges do not chain");
    EXPECT_EQ(error_of(side_chains(s.link, s.p, s.ef, 0, 3, EdgeIdHashSet{1})), "side edges do not chain");
}

TEST(ChainSideChains, TenThousandStepsAtMost) {
    Strip s = strip(10001);
    const EdgeIdHashSet none;
    const auto ok = side_chains(s.link, s.p, s.ef, 0, 10000, none);
    ASSERT_TRUE(std::holds_alternative<SidePath>(ok)) << error_of(ok);
    EXPECT_EQ(std::get<SidePath>(ok).size(), 10000u);
    EXPECT_EQ(error_of(side_chains(s.link, s.p, s.ef, 0, 10001, none)), "side chain runaway");
    // A border edge with a third use refuses the border.
    s.ef[0].push_back(FaceUse{3, true});
    EXPECT_EQ(error_of(side_chains(s.link, s.p, s.ef, 0, 2, none)), "non-manifold boundary");
}

TEST(ChainFacePieces, RingItemsCornersAndEdges) {
    Polyhedron p(Points{{1, 0, 0}, {0, 1, 0}});
    Rings rings(3);
    rings[0].first = NewVertex{{2, 0, 0}};
    rings[0].curve = qel::step::Circle{{0, 0, 0}, {0, 0, 1}, 2};
    rings[1].polygon = PolygonEnd{{{5, true}, {6, false}}, 7, 8, {}};
    rings[2].first = ExistingVertex{0};
    rings[2].second = MovedVertex{1, {0, 1.5, 0}};
    rings[2].curve = qel::step::Arc{{0, 0, 0}, {0, 0, 1}, 1.5, {1, 0, 0}, 1.5};
    EXPECT_EQ(ring_items(rings, 0, false), (PlannedLoop{{1, 0, false}}));
    EXPECT_EQ(ring_items(rings, 1, true), (PlannedLoop{{0, 5, true}, {0, 6, false}}));
    EXPECT_EQ(ring_items(rings, 1, false), (PlannedLoop{{0, 6, true}, {0, 5, false}}));
    EXPECT_THROW(ring_items(rings, 3, true), qel::InternalFault);
    EXPECT_TRUE(std::holds_alternative<NewVertex>(ring_corner(rings, 0, 1)));
    EXPECT_EQ(std::get<ExistingVertex>(ring_corner(rings, 1, 1)).node, 8u);
    EXPECT_EQ(vertex_point(p.vertices, ring_corner(rings, 2, 1)), (qel::step::Vec3{0, 1.5, 0}));
    EXPECT_EQ(vertex_point(p.vertices, ring_corner(rings, 2, 0)), (qel::step::Vec3{1, 0, 0}));

    RingEdgeMemo memo;
    EndVertexMemo vertices;
    const Id circle = ring_edge(memo, vertices, rings, p, {1, 0, true});
    EXPECT_EQ(ring_edge(memo, vertices, rings, p, {1, 0, false}), circle);
    EXPECT_EQ(p.edges.size(), 1u);
    EXPECT_EQ(p.edges[circle].a, p.edges[circle].b);  // a full circle starts and ends at one new vertex
    EXPECT_EQ(p.vertices.size(), 3u);
    const Id arc = ring_edge(memo, vertices, rings, p, {1, 2, true});
    EXPECT_EQ(p.edges[arc].a, 0u);
    EXPECT_EQ(p.edges[arc].b, 1u);
    EXPECT_EQ(p.vertices[1], (qel::step::Vec3{0, 1.5, 0}));  // the moved corner
    EXPECT_EQ(ring_edge(memo, vertices, rings, p, {0, 9, true}), 9u);
    EXPECT_THROW(ring_edge(memo, vertices, rings, p, {1, 1, true}), qel::InternalFault);
    EXPECT_EQ(make_loops({{{1, 0, true}}, {{0, 9, false}, {1, 2, true}}}, memo, vertices, rings, p),
              (std::vector<Loop>{{{static_cast<std::uint32_t>(circle), true}},
                                 {{9, false}, {static_cast<std::uint32_t>(arc), true}}}));
    EXPECT_EQ(surface_label(qel::step::Plane{{0, 0, 0}, {0, 0.7071, -0.7071}}), "plane [0.0, 0.71, -0.71]");
    EXPECT_EQ(surface_label(qel::step::Cone{}), "cone");
}

TEST(ChainFacePieces, SpliceCapReplacesOneStretchOfTheRun) {
    struct Case {
        const char* name;
        std::vector<Loop> loops;
        FaceSet run;
        std::optional<std::string> error;
        std::vector<Loop> after;
    };
    const std::vector<Case> cases{
        {"wraps round the loop's end",
         {{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}},
         {0, 4},
         {},
         {{{9, false}, {1, true}, {2, true}, {3, true}}}},
        {"whole loop", {{{0, true}, {1, true}}}, {0, 1}, {}, {{{9, false}}}},
        {"first loop holding the run only",
         {{{0, true}, {1, true}, {2, true}}, {{3, true}, {4, true}, {5, true}}},
         {5, 1},
         {},
         {{{9, false}, {2, true}, {0, true}}, {{3, true}, {4, true}, {5, true}}}},
        {"a later loop",
         {{{0, true}, {1, true}, {2, true}}, {{3, true}, {4, true}, {5, true}}},
         {3, 4},
         {},
         {{{0, true}, {1, true}, {2, true}}, {{9, false}, {5, true}}}},
        {"two stretches", {{{0, true}, {1, true}, {2, true}, {3, true}}}, {0, 2}, "run not contiguous", {}},
        {"not in the cap", {{{0, true}, {1, true}, {2, true}}}, {7}, "run not found in cap", {}},
        {"an empty run", {{{0, true}, {1, true}, {2, true}}}, {}, "run not found in cap", {}},
    };
    // Each case without guesses, with each edge's own loop, and with every
    // guess one loop off (stale): the guesses only ever spare reading loops.
    for (const Case& c : cases)
        for (const int shift : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " guesses shifted by " + std::to_string(shift));
            Polyhedron p(Points{{0, 0, 0}});
            for (int e = 0; e < 10; ++e) p.edges.push_back({0, 0, qel::step::Line{}});
            p.faces.push_back(qel::step::Face{qel::step::Plane{}, c.loops, std::nullopt});
            p.tris.emplace_back();
            LoopGuesses guesses;
            for (std::size_t l = 0; l < c.loops.size(); ++l)
                for (const auto& u : c.loops[l])
                    guesses.loop[u.edge] = static_cast<std::uint32_t>((l + static_cast<std::size_t>(std::max(shift, 0))) %
                                                                      c.loops.size());
            const EdgeFaces incidence = edge_faces(p.faces);
            const qel::test::JournalCheck check;
            const Polyhedron before = clone_polyhedron(p);
            begin(p);
            EXPECT_EQ(shift < 0 ? splice_cap(p, 0, c.run, 9, false) : splice_cap(p, 0, c.run, 9, false, &guesses, &incidence),
                      c.error);
            if (!c.error) {
                EXPECT_EQ(p.faces[0]->loops, c.after);
            }
            rollback(p);
            EXPECT_TRUE(qel::test::same_solid(p, before));
        }
}

TEST(ChainFacePieces, FigureEightLoopIsPinched) {
    // Two triangles 0-1-2 and 0-3-4 through node 0, walked as one loop.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}});
    for (const auto& [a, b] : {std::pair{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}})
        p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), qel::step::Line{}});
    const std::vector<Link> links{sector_link({})};
    const PlannedLoop eight{{0, 0, true}, {0, 1, true}, {0, 2, true}, {0, 3, true}, {0, 4, true}, {0, 5, true}};
    ChainResult r;
    const std::string out = qel::test::traced_stdout([&] {
        r = check_pinches(links, 0, {{{1, 0, true}}, eight}, p, EdgeFaces{});
    });
    EXPECT_EQ(r, (ChainError{0, "loop pinched at a node"}));
    EXPECT_NE(
        out.find("  pinched: link 0 node 0 [0.0, 0.0, 0.0] used 4×\n    step 0: 0 -> 1 other None  polyside=false\n"),
        std::string::npos)
        << out;
    EXPECT_FALSE(check_pinches(links, 0, {PlannedLoop(eight.begin(), eight.begin() + 3)}, p, EdgeFaces{}));
}

}  // namespace facet_chains_pieces_test
