/*
 * Exercises the replacement of a run of edges by one new edge in the loops of the two faces that
 * share it. Each test builds a chain model, adds face a, which uses the run forwards, and face b,
 * which uses it backwards, then compares whole loops after the call. The curve of the new edge
 * matters: a circle closes on itself and cannot stand between other edges.
 */
#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/replace_run.hpp"
#include "rollback_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_replace_run_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

// Edges 0..9 are lines between vertices 0..9 in a chain (edge i from i to i+1);
// the run is edges 0, 1, 2; edge 10 is the new edge, of the given curve.
Polyhedron run_model(const Curve& curve) {
    Polyhedron p;
    for (int i = 0; i <= 10; ++i) p.vertices.push_back({double(i), 0, 0});
    for (std::uint32_t i = 0; i < 10; ++i) p.edges.push_back({i, i + 1, Line{}});
    p.edges.push_back({0, 3, curve});
    return p;
}

// The triangle list grows with the face list, so both stay indexed by face id.
Id add(Polyhedron& p, std::vector<Loop> loops) {
    p.faces.push_back(Face{Plane{}, std::move(loops), {}});
    p.tris.emplace_back();
    return p.faces.size() - 1;
}

const std::vector<EdgeUse> run{{0, true}, {1, true}, {2, true}};

TEST(ArcsReplaceRun, ABlockWrappingRoundTheLoopsEnd) {
    Polyhedron p = run_model(Line{});
    // The run is cut by the loop's end: 2 comes first, 0 and 1 last. Read cyclically it is still
    // the block 0, 1, 2, and the rebuilt loop starts with the new edge, followed by 5 and 6.
    const Id a = add(p, {{{2, true}, {5, true}, {6, true}, {0, true}, {1, true}}, {{7, true}, {8, true}}});
    const Id b = add(p, {{{9, true}, {2, false}, {1, false}, {0, false}}});
    replace_run(p, a, b, run, 10);
    EXPECT_EQ(p.faces[a]->loops, (std::vector<Loop>{{{10, true}, {5, true}, {6, true}}, {{7, true}, {8, true}}}));
    EXPECT_EQ(p.faces[b]->loops, (std::vector<Loop>{{{10, false}, {9, true}}}));
}

TEST(ArcsReplaceRun, ALoopOfTheRunAloneBecomesTheNewEdge) {
    for (const Curve& curve : std::vector<Curve>{Line{}, Circle{{0, 0, 0}, {0, 0, 1}, 1}, Spline{}}) {
        Polyhedron p = run_model(curve);
        const Id a = add(p, {{{1, true}, {2, true}, {0, true}}});
        const Id b = add(p, {{{2, false}, {1, false}, {0, false}}});
        replace_run(p, a, b, run, 10);
        EXPECT_EQ(p.faces[a]->loops, (std::vector<Loop>{{{10, true}}}));
        EXPECT_EQ(p.faces[b]->loops, (std::vector<Loop>{{{10, false}}}));
    }
}

TEST(ArcsReplaceRun, ACircleBecomesALoopOfItsOwn) {
    Polyhedron p = run_model(Circle{{0, 0, 0}, {0, 0, 1}, 1});
    // Taking the run out leaves 6, 5, read onwards from the run's end. The circle goes in as a new
    // last loop, so the loop holding edge 7 keeps its index.
    const Id a = add(p, {{{5, true}, {0, true}, {1, true}, {2, true}, {6, true}}, {{7, true}}});
    const Id b = add(p, {{{2, false}, {1, false}, {0, false}}});
    replace_run(p, a, b, run, 10);
    EXPECT_EQ(p.faces[a]->loops, (std::vector<Loop>{{{6, true}, {5, true}}, {{7, true}}, {{10, true}}}));
    EXPECT_EQ(p.faces[b]->loops, (std::vector<Loop>{{{10, false}}}));
}

TEST(ArcsReplaceRun, JournaledAndChecked) {
    Polyhedron p = run_model(Line{});
    const Id a = add(p, {{{0, true}, {1, true}, {2, true}, {5, true}}});
    const Id b = add(p, {{{2, false}, {1, false}, {0, false}, {6, true}}});
    qel::test::expect_rollback_restores(p, [&](Polyhedron& q) { replace_run(q, a, b, run, 10); });
    // Edge ids end at 10, so 11 names no edge.
    EXPECT_THROW(replace_run(p, a, b, run, 11), qel::InternalFault);
    // The edge id below is valid again; the emptied slot of face b alone must make the call throw.
    p.faces[b].reset();
    EXPECT_THROW(replace_run(p, a, b, run, 10), qel::InternalFault);
}

}  // namespace

}  // namespace facet_arcs_replace_run_test
