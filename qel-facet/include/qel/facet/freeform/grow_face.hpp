// Growing a recognised face over what lies on its surface next to it: whole
// neighbours, or the on-surface part of a neighbour split off along one chain
// of mesh edges; everything taken is then forced into the face as one face.
// Also the small services the growth is made of: the facing on-surface test
// of a mesh triangle, neighbour sets over an edge-use map that each split
// refreshes locally (refresh_edge_faces), and the plane of a face set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// A mesh triangle lies on `surface` when each corner is within `d` of it and,
// where both normals exist, sigma * (triangle normal . surface normal at the
// centroid) is at least `cos_limit`.
struct OnSurfaceTest {
    step::Surface surface;
    double d = 0;
    double sigma = 1;         // the growing face's orientation against its surface
    double cos_limit = 0;
    bool operator()(const Polyhedron& p, Id tri) const;
    // The normal half alone: true when either normal is missing.
    bool faces_along(const Polyhedron& p, Id tri) const;
};

// +1, or -1 when the face's mesh triangles on balance face against `surface`.
double face_sigma(const Polyhedron& p, Id face, const step::Surface& surface);

// The live faces other than f that share an edge with f, ascending; empty for
// a removed face. Every edge of f must be in the map.
FaceSet neighbour_set(const Polyhedron& p, const EdgeFaces& map, Id f);

// Splits off the part of face c that lies on the test's surface and is reached
// from triangles with two corners in `nodes`, when its border with the rest is
// one open chain of mesh edges. `before_split` runs just before the split.
// Returns the new face holding that part, or nothing with c unchanged.
using NodeSet = std::unordered_set<Id, IdHash>;
std::optional<Id> take_on_surface_part(Polyhedron& p, Id c, const NodeSet& nodes, EdgeFaces& map,
                                       const OnSurfaceTest& test, const std::function<void()>& before_split);

// The plane of the faces' Newell area vector through the mean of their nodes;
// nothing when the loops enclose no area. A removed face is an internal fault.
std::optional<step::Surface> plane_of_faces(const Polyhedron& p, const FaceSet& faces);

// (pieces merged, largest node displacement) or a refusal text.
using GrowResult = std::variant<std::pair<std::uint64_t, double>, std::string>;

// Grows `face` over its neighbours (only into `neighbour` and on from it, when
// given) within the on-surface distance d and the working tolerance t. A
// refusal leaves the solid as it was at the call. `incidence`, when given, is
// the edge-use map of the solid as it stands, which the call copies instead
// of building its own.
GrowResult grow_face(Polyhedron& p, Id face, std::optional<Id> neighbour, double d, double t, bool through,
                     const EdgeFaces* incidence = nullptr);

}  // namespace qel::facet
