// Planar regions of a triangle mesh: the growing and merging that cut the
// triangles into flat pieces, and the loop and plane helpers of those pieces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A region grows over the triangles whose normal lies within half a degree of
// its seed triangle's: the cosine of that cone. Neighbouring regions of a
// smooth surface are therefore bent by about this much, however fine its
// triangles.
inline constexpr double kRegionGrowthCos = 0.9999619230641713;

// One label per triangle; triangles with different labels never share a region.
using Labels = std::vector<std::uint64_t>;

// Cuts the triangles into regions flat within `tol`: each grown from the largest
// free triangle, then small regions merged into much larger neighbours whose
// plane carries them. Every triangle with a normal lies in exactly one region,
// degenerate triangles in none; regions come in the order their seeds opened
// them. A `labels` list shorter than the triangle list is an internal fault.
std::vector<std::vector<Id>> grow_regions(std::span<const step::Vec3> vertices, std::span<const Triangle> triangles,
                                          double tol, const Labels* labels = nullptr);

// The boundary loops of a set of triangles (ids into `triangles`), each a list of
// vertex ids closed implicitly. Loops follow the triangles' winding: the outer
// loop runs anticlockwise seen from the side the normals point to, holes the
// other way. Sides whose reverse is also present are interior; chains of fewer
// than three vertices are dropped.
std::vector<std::vector<Id>> boundary_edges(std::span<const Triangle> triangles, std::span<const Id> ids);

// Newell's sum over the closed vertex loop (twice the area vector).
step::Vec3 newell_sum(std::span<const step::Vec3> vertices, std::span<const Id> loop);
// The unit normal of the loop by Newell's method; the zero vector when the sum is zero.
step::Vec3 newell_normal(std::span<const step::Vec3> vertices, std::span<const Id> loop);
// The loop's area by Newell's method: half the length of the sum.
double newell_area(std::span<const step::Vec3> vertices, std::span<const Id> loop);

struct PlaneFit {
    step::Vec3 normal{};
    step::Vec3 origin{};
};

// The least-squares plane of the points: their mean and, as normal, the unit
// eigenvector of the smallest eigenvalue of the scatter matrix (sign as the
// decomposition gives it; zero when that vector has no length).
PlaneFit fit_plane(std::span<const step::Vec3> points);

// The least-squares plane of all corners of the listed triangles, its normal
// turned to agree with the largest of them. An empty list is an internal fault.
PlaneFit region_plane(std::span<const step::Vec3> vertices, std::span<const Triangle> triangles,
                      std::span<const Id> ids);

}  // namespace qel::facet
