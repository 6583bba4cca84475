// The loop callback with which stage B builds the faces of a split torus: a
// run of straight edges in the equatorial plane between two regions of the
// torus becomes one arc on the inner equator, shared by both regions.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// Face id -> index of the split region that holds it.
using RegionOf = std::unordered_map<Id, std::size_t, IdHash>;

// What the callback needs: the torus, the edge incidence of the model and the
// region of every face of the batch.
struct TorusRegionContext {
    const TorusForm& candidate;
    const EdgeFaces& incidence;
    const RegionOf& region_of;
};

// The one region other than `region` whose faces use edge e, when its uses
// name exactly one other owner and that owner is a region; nothing otherwise
// (a face outside every region counts as an owner too).
std::optional<std::size_t> region_fit_keys(const EdgeFaces& incidence, const RegionOf& region_of, std::size_t region,
                                           Id e);

// Rewrites the raw loops of region `region`: each run of straight edges lying
// in the equatorial plane (within 1e-5) and bordering one other region becomes
// one arc on the inner equator, its two end vertices moved onto that circle.
// The arc follows the run the way its edges turn about the axis, however far.
// The other region of a seam reuses the same arc through the arc map. Loops
// wholly or not at all made of such edges pass unchanged.
std::vector<step::Loop> torus_seam_arcs(const TorusRegionContext& context, Polyhedron& p, std::size_t region,
                                        std::vector<step::Loop> loops);

}  // namespace qel::facet
