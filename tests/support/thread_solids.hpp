// Threaded test solids with the ISO basic profile (60 degree flanks, crest flat
// of P/8, root flat of P/4): a rod threaded over its whole length between flat
// ends, optionally with a 45 degree chamfer at its top end, and a thick-walled
// round block tapped through with the same profile, or a rod whose thread runs
// out at its top. Built about the z axis in millimetres from z = 0 up; every
// helical corner of the profile is a row of mesh edges. The meshes are welded,
// at the internal scale (mm / 10).
#pragma once

#include "qel/facet/mesh/facet_mesh.hpp"

namespace qel::test {

struct ThreadOptions {
    double pitch = 1.25;       // mm, positive for a right-handed thread
    double major_r = 4.0;      // mm, the crest radius of the rod
    double length = 20.0;      // mm
    unsigned segments = 128;   // facets round a turn
    double chamfer = 0.0;      // axial size of the 45 degree chamfer at the top (rod only)
    bool tapped = false;       // a block with a tapped hole instead of a rod
    double block_r = 8.0;      // outer radius of the block, mm
    double depth = 0;          // mm, crest to root; 0 for the ISO depth 5/8 H
    bool helical = true;       // false: the profile revolved into rings (no advance)
    double runout = 0.0;       // mm: axial length of a run-out ending the rod at its top, where the
                               // profile rises linearly, its root up to the crest radius (rod only)
};

// The smallest radius of the profile (the root of the rod, the crest of the hole).
double thread_minor_r(const ThreadOptions& options);

qel::facet::FacetMesh threaded_mesh(const ThreadOptions& options);

}  // namespace qel::test
