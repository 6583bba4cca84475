// A modelled thread gathered from one of its faces: the helicoid faces on the
// same helix with their crest and root cylinders, the cross-section as one
// closed polygon over a pitch, and the node filters that the host's thread
// operations use around it. Nothing here changes the model.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/screw_motion.hpp"

namespace qel::facet {

struct Provider;

struct ThreadProfile {
    // The helicoid faces ascending, then the crest and root cylinder faces ascending.
    std::vector<Id> faces;
    // Corners (phase, radius) over one pitch; the last is the first moved on by |pitch|.
    std::vector<step::Vec2> polygon;
    step::Vec3 origin{};
    step::Vec3 axis{};  // unit, zero when the helicoid's axis has no length
    double pitch = 0;   // signed, as the helicoid stores it
    bool internal = false;  // the thread surface faces the axis (a tapped hole)
};

// The thread that face `face` belongs to: the live Helicoid faces whose origin,
// unit axis (the same way round) and pitch match the face's, each carrying one
// straight profile segment. A coaxial cylinder face that shares an edge with
// them and lies strictly inside the polygon's radial span is the crest or root:
// the polygon is cut back to its radius. Nothing when the id is past the table,
// names a removed or non-helicoid face, or fewer than two distinct segments are
// found.
std::optional<ThreadProfile> collect_thread(const Polyhedron& p, Id face);

// (smallest, largest) axial position axis . (node - origin) over the nodes of
// the thread's faces; (largest finite double, its negative) for no faces.
std::pair<double, double> axial_extent(const Polyhedron& p, const ThreadProfile& thread);

// The nodes of every live face outside `faces` that is a thin plane facet of
// the provider, face after face in id order, less the nodes in `nodes`. A node
// comes once per face that holds it.
std::vector<Id> ids_not_in(const Polyhedron& p, const Provider& provider, const std::set<Id>& faces,
                           const std::set<Id>& nodes);

// The nodes of `ids` whose axial position lies within [z0 - |pitch|, z1 + |pitch|]
// and whose distance from the axis lies within [r0 - h, r1 + h].
std::vector<Id> nodes_in_band(const Points& vertices, const Helix& helix, std::pair<double, double> z,
                              std::pair<double, double> r, double h, std::span<const Id> ids);

}  // namespace qel::facet
