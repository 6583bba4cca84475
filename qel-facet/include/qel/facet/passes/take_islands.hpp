// Islands: a piece of at most 8 mesh triangles inside a short loop of a face,
// either a stray piece of the face itself or a piece of another face filling a
// hole of it, is handed to the face whose surface carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Triangle -> the live face listing it, the higher face id where two do; kNoOwner
// for a triangle no live face lists. One flat entry per triangle id.
using TriFace = std::vector<Id>;
inline constexpr Id kNoOwner = ~Id{0};

// Mesh side -> the triangles of tri_face having it, ascending (twice for a
// triangle with the side twice), held flat: the sides of each smaller vertex
// id together, ordered by the larger id, then the triangle.
struct EdgeTris {
    std::vector<std::size_t> start;             // smaller id v: entries[start[v] .. start[v + 1])
    std::vector<std::pair<Id, Id>> entries;     // (larger id, triangle)
};

struct IslandMaps {
    TriFace tri_face;    // over the live faces
    EdgeTris edge_tris;  // the three sides of every triangle of tri_face
};

IslandMaps island_maps(const Polyhedron& p);

// The triangles reached from the loop's border pairs without crossing one,
// taking only those listed for face f (`inside`) or only those not listed for
// it; ascending, or nothing when empty or past 8 triangles.
std::optional<std::vector<Id>> grow_island(const TriFace& tri_face, const EdgeTris& edge_tris,
                                           const std::vector<Triangle>& triangles, Id f,
                                           const std::set<PairKey>& border, bool inside);

// The number of islands handed over.
std::uint64_t take_islands(Polyhedron& p, double tol);

}  // namespace qel::facet
