// Islands: a piece of at most 8 mesh triangles inside a short loop of a face,
// either a stray piece of the face itself or a piece of another face filling a
// hole of it, is handed to the face whose surface carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

using TriFace = std::unordered_map<Id, Id, IdHash>;                          // triangle -> face listing it
using EdgeTris = std::unordered_map<PairKey, std::vector<Id>, PairKeyHash>;  // mesh side -> its triangles

struct IslandMaps {
    TriFace tri_face;    // over the live faces; the higher face id wins a shared triangle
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
