// Read-only face queries of the rolling-ball pass: the mesh area of a face,
// the faces around a face or a region, and the faces the pass has just
// written or that carry a given surface.
#pragma once

#include <optional>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet::ball {

// The faces sharing an edge with the face, itself excluded; empty for a removed
// face. An edge missing from the map is the internal fault "no entry found for key".
FaceSet adjacent_faces(const Polyhedron& p, const EdgeFaces& map, Id face);

// What region_neighbours walks: the faces around a region that are neither of
// its two sides, outside the region, not excluded and live.
struct RegionWalk {
    const FaceSet& region;
    Id side_a = 0;
    Id side_b = 0;
    const std::unordered_set<Id, IdHash>& excluded;
    const Polyhedron& p;
    const EdgeFaces& map;
};
// For each region face ascending, its adjacent faces ascending that qualify; a
// face next to several region faces comes once for each.
std::vector<Id> region_neighbours(const RegionWalk& walk);

// The highest live face on a Pipe or an Extrusion that is not in `known`.
std::optional<Id> newest_sweep_face(const FaceTable& faces, const std::unordered_set<Id, IdHash>& known);

// The first of the faces that is live and whose surface equals s exactly.
std::optional<Id> face_with_surface(const FaceSet& faces, const Polyhedron& p, const step::Surface& s);

}  // namespace qel::facet::ball
