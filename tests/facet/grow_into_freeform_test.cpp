#include <gtest/gtest.h>

#include <numbers>

#include "force_solids.hpp"
#include "round_solids.hpp"
#include "trace_capture.hpp"
#include "qel/facet/passes/grow_into_freeform.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_grow_into_freeform_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

TEST(GrowIntoFreeform, NothingToGrowChangesNothing) {
    Polyhedron empty;
    EXPECT_FALSE(grow_into_freeform(empty, 0.01));
    // Planes never grow, and no face here is on a sampled surface.
    Polyhedron p = strip_plate({1, 1.2, 1, 1});
    const Polyhedron before = clone_polyhedron(p);
    EXPECT_FALSE(grow_into_freeform(p, 0.01));
    EXPECT_EQ(p.faces, before.faces);
}

TEST(GrowIntoFreeform, NewlyFaultyJudgesAgainstTheSolidBefore) {
    Polyhedron before = strip_plate({1, 1, 1, 1});
    Polyhedron p = clone_polyhedron(before);
    // A face that lost its loops fails the check ("no loop").
    p.faces[sp_strip_b]->loops.clear();
    EXPECT_TRUE(newly_faulty(p, before, sp_strip_a, sp_strip_c, sp_strip_b));
    // Failing before as well: not caused by the trial.
    before.faces[sp_strip_b]->loops.clear();
    EXPECT_FALSE(newly_faulty(p, before, sp_strip_a, sp_strip_c, sp_strip_b));
    // A removed slot is never faulty.
    p.faces[sp_strip_c].reset();
    EXPECT_FALSE(newly_faulty(p, before, sp_strip_a, sp_strip_b, sp_strip_c));
    // A new face failing like face b did before is accepted; any other text is not.
    qel::step::Face bare = *p.faces[sp_strip_b];
    p.faces.push_back(bare);
    p.tris.emplace_back();
    const Id added = p.faces.size() - 1;
    EXPECT_FALSE(newly_faulty(p, before, sp_strip_a, sp_strip_b, added));
    EXPECT_TRUE(newly_faulty(p, before, sp_strip_a, sp_strip_c, added));
}

// The straight tube of radius 5 about the z axis, as a sampled surface.
const qel::step::Pipe tube{{{0, 0, -5}, {0, 0, 3}, {0, 0, 11}, {0, 0, 20}}, 5, {1, 0, 0}, false,
                           {0, 2 * std::numbers::pi}, 0, 0, {}};

TEST(GrowIntoFreeform, CylinderGrowsOverTheTubeWherePartlyOnIt) {
    Polyhedron p = cylinder_beside_taper(tube);
    // The 30 degree chords stray 0.17 from the cylinder: tol covers them.
    bool changed = false;
    const std::string out = traced([&] { changed = grow_into_freeform(p, 0.2); });
    EXPECT_TRUE(changed);
    EXPECT_NE(out.find("grow_into_freeform 1 -> 2: Ok((1, "), std::string::npos) << out;
    EXPECT_NE(out.find("kept true"), std::string::npos) << out;
    EXPECT_FALSE(p.faces[1]);
    EXPECT_FALSE(p.faces[2]);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    // No pair is tried twice.
    for (const char* pair : {"1 -> 2:", "1 -> 3:"}) EXPECT_LE(count_of(out, pair), 1u) << out;
}

TEST(GrowIntoFreeform, AGrowthMovingNodesTooFarIsUndone) {
    // Within d = tol the chords' 0.17 is off the cylinder: nothing grows, or a
    // growth is put back whole.
    Polyhedron p = cylinder_beside_taper(tube);
    const Polyhedron before = clone_polyhedron(p);
    EXPECT_FALSE(grow_into_freeform(p, 0.05));
    EXPECT_EQ(p.faces, before.faces);
    EXPECT_EQ(p.vertices, before.vertices);
}

}  // namespace

}  // namespace facet_grow_into_freeform_test
