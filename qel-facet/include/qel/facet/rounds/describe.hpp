// Measuring rounds whose facets are already known: the description of a facet
// set about a given axis, the re-measure of a round after its facet set
// changed, and the least-squares refit of long cylinders. All are pure
// functions of the provider and their arguments, safe on worker threads.
//
// Lengths are model units, angles degrees.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct Described {
    Shape shape;               // facets: the given ids in the given order
    std::uint64_t fits = 0;    // facets that fit the fitted estimate
};

// The round through the given facets about `axis` (its line through `point`
// when given); nothing when no fit about the axis exists.
std::optional<Described> describe_round(const Provider& provider, std::span<const Id> ids, const step::Vec3& axis,
                                        const std::optional<step::Vec3>& point, double tol, double angle,
                                        double grid);

// The round refreshed after its facet set changed: re-detected within its own
// facets about its own axis (keeping its facet list), else described when that
// closes an open round, else unchanged.
Shape remeasure_round(const Provider& provider, const Shape& round, double tol, double angle, bool snap_axes,
                      double grid);

// Whether `after`, the re-measure of `before`, reads to the re-measure as
// `before` did (same facets, axis and coverage; same point when that is read),
// so that re-measuring `after` with the same settings gives `after` back.
bool remeasure_settled(const Shape& before, const Shape& after);

// Upper median of | distance of p from the line (c, d) - R | over the points;
// an empty list is an internal fault.
double median_cylinder_residual(std::span<const step::Vec3> points, const step::Vec3& c, const step::Vec3& d,
                                double radius);

// A long cylinder refitted to its distinct facet vertices by least squares
// (the axis may tilt only with `free_axis`); the round unchanged when it is
// not a long cylinder or the refit is not clearly better.
Shape detect_profile(const Provider& provider, const Shape& shape, bool free_axis, double tol, double angle,
                     double grid);

}  // namespace qel::facet
