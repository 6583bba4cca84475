// How the profile of a set of faces about a candidate axis breaks into pieces:
// the faces' nodes grouped into rings (one mesh circle about the axis each),
// rings linked into chains, chains cut into straight and circular elements and
// those into smooth zones.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/profile_tools.hpp"

namespace qel::facet {

// The chain of a face and the zones of that chain that carry all its rings
// (indices into the call's list of kept zones; they compare only within a call).
struct FaceZones {
    std::uint64_t chain = 0;
    std::set<std::uint64_t> zones;
    bool operator==(const FaceZones&) const = default;
};

struct ProfileZones {
    std::unordered_map<Id, FaceZones, IdHash> zones;
    // The element of an isolated profile element (between two sharp corners)
    // that carries all of the face's rings.
    std::unordered_map<Id, ProfileElement, IdHash> elements;
};

// The zones and isolated elements of the faces' profile about the axis through
// p with unit direction a. With QF_TRACE set, prints "profile zone: ..." for
// every zone of more than 3 rings.
ProfileZones profile_zones(const Polyhedron& model, std::span<const Id> faces, const step::Vec3& p,
                           const step::Vec3& a, double tol);

}  // namespace qel::facet
