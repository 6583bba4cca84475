// Face queries of the rolling-ball pass. None of them changes the solid; sets
// come out ascending and free of repeats, walks in ascending face order.
#include "qel/facet/blends/ball_faces.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet::ball {

// A removed face gives an empty set here rather than a fault.
FaceSet adjacent_faces(const Polyhedron& p, const EdgeFaces& map, Id face) {
    if (!qel::at(p.faces, face)) return {};
    const std::vector<Id> across = edge_neighbours(p, face, map);
    return FaceSet(across.begin(), across.end());
}

// Neighbours are gathered per region face and not merged, so a face touching two region faces is
// listed twice: if 4 and 7 both border 9, then 9 comes out twice. The two sides, the region
// itself, the excluded faces and removed faces are left out.
std::vector<Id> region_neighbours(const RegionWalk& w) {
    std::vector<Id> out;
    for (Id f : w.region)
        for (Id g : adjacent_faces(w.p, w.map, f))
            if (g != w.side_a && g != w.side_b && !w.region.contains(g) && !w.excluded.contains(g) &&
                qel::at(w.p.faces, g))
                out.push_back(g);
    return out;
}

std::optional<Id> newest_sweep_face(const FaceTable& faces, const std::unordered_set<Id, IdHash>& known) {
    // Counts down from the highest id, so size 5 visits 4 to 0. Testing before the decrement keeps
    // the unsigned index from wrapping and lets an empty table fall through.
    for (Id f = faces.size(); f-- > 0;) {
        const auto& slot = faces[f];
        if (!slot || known.contains(f)) continue;
        const auto kind = step::kind_of(slot->surface);
        if (kind == step::SurfaceKind::Pipe || kind == step::SurfaceKind::Extrusion) return f;
    }
    return std::nullopt;
}

std::optional<Id> face_with_surface(const FaceSet& faces, const Polyhedron& p, const step::Surface& s) {
    for (Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        // With several matches the first one in set order wins.
        if (slot && surface_eq(slot->surface, s)) return f;
    }
    return std::nullopt;
}

}  // namespace qel::facet::ball
