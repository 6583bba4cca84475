// Lofted pipe sections and the face sets around a lofted tube: the angular
// range a set of mesh triangles covers about a pipe's spine, the fit of a Pipe
// with a grid of radius offsets to such a set, and the face-set walks that
// decide which faces belong to the tube.
#pragma once

#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The angles about `pipe` (a Pipe) of every corner of the triangles (a shared
// vertex once per triangle), unwrapped round their mean direction, as
// [lo, hi] widened by 5 % of the spread at each end; [+inf, -inf] without any.
step::Vec2 ring_angle_range(const Polyhedron& p, const std::vector<Id>& tris, const step::Surface& pipe);

// The Pipe over `spine` with radius r, `ref_dir` and the angle range phi whose
// offset grid, the first of 16x4 .. 128x32 that does, carries the triangles'
// vertices within tol and their centroids and side midpoints within a
// tolerance that grows with the mesh's bend there. Nothing when a sample has
// no place on the pipe or no grid fits.
std::optional<step::Surface> loft_section(const Polyhedron& p, const std::vector<Id>& tris,
                                          const std::vector<step::Vec3>& spine, const step::Vec3& ref_dir, double r,
                                          const step::Vec2& phi, double tol);

// The set grown, round after round, by every neighbouring face whose mesh
// triangles all lie within tol of `surface` (a face without triangles never
// joins); nothing for an empty set.
std::optional<FaceSet> grow_on_surface(const Polyhedron& p, FaceSet faces, const step::Surface& surface, double tol);

// The zone round a tube: its reference pipe, a point on its axis, the unit
// axis and its radius.
struct TubeZone {
    step::Surface pipe;
    step::Vec3 point{};
    step::Vec3 axis{};
    double r = 0;
};

// True when face g is a live Cylinder, Cone or HeightField face whose every
// triangle corner projects strictly inside the zone pipe's spine (0 < t < 1)
// and lies strictly between 0.3 r and 3 r from the axis line.
bool in_tube_zone(const TubeZone& zone, const Polyhedron& p, Id g);

// The neighbours of the faces of `walk` (ascending, each face's neighbours in
// loop order) that are in neither excluded set and lie in the zone; repeats
// possible.
std::vector<Id> tube_zone_neighbours(const Polyhedron& p, const EdgeFaces& map, const FaceSet& walk,
                                     const FaceSet& exclude, const FaceSet& exclude_too, const TubeZone& zone);

// The faces of the set (ascending) whose every triangle corner lies within
// 4 tol of `surface`; a face without triangles is kept.
std::vector<Id> near_surface_faces(const Polyhedron& p, const FaceSet& faces, const step::Surface& surface,
                                   double tol);

}  // namespace qel::facet
