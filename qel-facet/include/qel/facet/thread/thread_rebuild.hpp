// The rebuild of one end of an external thread as exact helical rows of
// triangles, for display: the scanned band next to an end plane is cut away
// along one turn of a profile corner's helix and filled again by columns of
// points on the ideal thread surface, zipped into rows and closed by a cap on
// the end plane.
#pragma once

#include <string>
#include <span>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The helix and cross-section a rebuild follows.
struct ThreadFrame {
    // Closed profile over one pitch as (phase, radius): phases ascend from the
    // first and stay below it plus |pitch|; the closing edge runs back to the
    // first point one pitch on (which is not listed).
    std::vector<step::Vec2> profile;
    step::Vec3 origin{};
    step::Vec3 axis{};     // unit
    step::Vec3 ref_dir{};  // unit, perpendicular to axis; angles start here
    double pitch = 0;      // signed advance per turn
};

// The input points unchanged and in order, then every point the rebuild made;
// the triangles that form the re-meshed thread.
struct RebuiltMesh {
    Points points;
    std::vector<Triangle> triangles;
};

// Re-meshes the end of the thread at axial position `end_z` (the end the axis
// points to). `seeds` are triangle ids on the thread. The result is the new
// mesh or the reason for refusing. A left-handed thread (negative pitch) is
// rebuilt as the mirror image of the right-handed one, so that its new rows
// close the cut the same way. A seed or vertex id out of range is an internal
// fault.
std::variant<RebuiltMesh, std::string> rebuild_thread(const Points& points, const std::vector<Triangle>& triangles,
                                                      std::span<const Id> seeds, const ThreadFrame& frame,
                                                      double end_z);

}  // namespace qel::facet
