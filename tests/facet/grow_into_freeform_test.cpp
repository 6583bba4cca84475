#include <gtest/gtest.h>

#include "force_solids.hpp"
#include "qel/facet/passes/grow_into_freeform.hpp"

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

}  // namespace
