// Sphere and torus faces that are better described as free-form patches: small
// caps bounded by straight chords, very thin ones, and faces with broken loops
// get a height field over their own mesh triangles, keeping loops and triangles.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// In ascending face id, the live Sphere and Torus faces that are bounded by
// straight edges only and cover under 0.001 of their whole surface or have a
// bounding radius (sphere r, torus minor) under 2 tol; or that fail face_valid
// at tol; or whose loops touch at a node. Reads the model only.
std::vector<Id> chord_patch_candidates(const Polyhedron& p, double tol);

// The pass "bound_chord_patches": each candidate's surface becomes the
// mean_plane_field over its own triangles; returns the number of faces changed.
// Traces "bound_chord_patches face {}: {}" per refusal and the count.
std::uint64_t bound_chord_patches(Polyhedron& p, double tol);

}  // namespace qel::facet
