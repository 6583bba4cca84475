// Surface fits that give a set of mesh triangles an analytic shape: a plane, a
// cylinder about a given or a found axis direction, and a torus or sphere about
// a given axis direction. Each is a pure function of the solid's vertex table,
// the mesh triangle list and, where normals are needed, the triangle table of
// the region (per triangle its unit normal and area). A fitted radius must lie
// strictly between 0 and 50 model units.
#pragma once

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/axis_profile.hpp"

namespace qel::facet {

// A mesh triangle's unit normal (none when degenerate) and its area.
struct TriangleInfo {
    std::optional<step::Vec3> normal;
    double area = 0;
};
// Mesh triangle id -> its TriangleInfo. Looking up a triangle that has no entry
// is an internal fault.
using TriangleInfos = std::unordered_map<Id, TriangleInfo, IdHash>;

// The table for the listed mesh triangles, from their welded vertices.
TriangleInfos triangle_infos(const Polyhedron& p, std::span<const Id> tris);
// The entry of triangle t; internal fault when it has none.
const TriangleInfo& triangle_info(const TriangleInfos& infos, Id t);

// The plane through the triangle's centroid along its corner-order normal;
// nothing for a degenerate triangle.
std::optional<step::Surface> plane_of_triangle(const Polyhedron& p, Id t);

// The plane through the mean of all corners along the area-weighted normal sum.
std::optional<step::Surface> fit_plane_weighted(const Polyhedron& p, std::span<const Id> tris);

// The cylinder along the unit axis a whose circle best fits the triangles'
// distinct vertices projected across a.
std::optional<step::Surface> fit_cylinder_about_axis(const Polyhedron& p, std::span<const Id> tris,
                                                     const step::Vec3& a);

// The cylinder whose axis is the direction along which the triangles' normals
// spread least (area-weighted); nothing when the normals hardly turn.
std::optional<step::Surface> fit_free_cylinder(const Polyhedron& p, std::span<const Id> tris,
                                               const TriangleInfos& infos);

// The torus (or, with its profile circle centred on the axis, the sphere) about
// an axis along the unit direction a: the axis point from the normal lines, the
// profile circle from the distinct vertices in (radius, height).
std::optional<step::Surface> fit_torus_about_axis(const Polyhedron& p, std::span<const Id> tris,
                                                  const step::Vec3& a, const TriangleInfos& infos);

// The mean of the triangle's three corners.
step::Vec3 triangle_centroid(const Polyhedron& p, Id t);

// Per listed triangle with a normal, in list order: (centroid, unit normal, 1).
std::vector<ScrewSample> normal_samples(const Polyhedron& p, std::span<const Id> tris,
                                        const TriangleInfos& infos);

}  // namespace qel::facet
