// Moving the seam between a blend face and one tangent neighbour onto the ring
// where their surfaces touch: which mesh triangles go to which side, and the
// new common border as a chain of mesh nodes on the ring.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/facet/passes/seam_rings.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The number of mesh triangles that changed faces, or why the seam was refused.
using BlendSeamOutcome = std::variant<std::uint64_t, std::string>;

// Hands the triangles of blend B and neighbour N to their side of the ring and,
// where the border is straight or B is a corner patch, rebuilds the border on
// the ring. Opens no journal; changes the model only after its last test.
BlendSeamOutcome rebuild_blend_seam(Polyhedron& p, Id B, Id N, double tol);

// The index of the only loop that uses an edge of the set; none when no loop or
// several do ("border on several loops").
std::optional<std::size_t> common_loop(const std::vector<step::Loop>& loops, const std::unordered_set<Id, IdHash>& edges);

// Every triangle has its corners, side midpoints and centroid within tol of the
// surface (distance defined).
bool on_surface_samples(const Polyhedron& p, const std::vector<Id>& triangles, const step::Surface& surface, double tol);

// N's triangles within three steps of corner contact from B's triangles.
std::set<Id> near_triangles(const Polyhedron& p, Id B, Id N);

// What rebuild_seam_border works on, as rebuild_blend_seam found it.
struct SeamBorder {
    Id B = 0;
    Id N = 0;
    std::size_t lb = 0;  // B's loop holding the common edges
    std::size_t ln = 0;  // N's loop holding them
    std::unordered_set<Id, IdHash> common;
    SeamRing ring;
    bool corner = false;  // B is a corner patch (a HeightField)
    std::vector<Id> blend_tris;
    std::vector<Id> neighbour_tris;
    std::uint64_t moved = 0;
};

// Replaces the run of common edges by a chain of mesh nodes on the ring between
// nodes of N's border near the run's ends, then installs the triangle lists.
BlendSeamOutcome rebuild_seam_border(Polyhedron& p, const SeamBorder& s, double tol);

}  // namespace qel::facet
