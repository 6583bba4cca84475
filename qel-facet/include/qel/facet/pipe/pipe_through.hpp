// A Pipe of a given radius whose spine passes close to a chain of points, and
// the places where such a chain turns too sharply for one.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// Fits spines with 4, 6, 9, ... (up to 160) poles, starting near one pole per
// diameter of chain length, until the worst distance of a point from the spine
// is at most `target`; returns the best spine's pipe when its worst distance is
// at most `limit`. Traces "pipe through: ..." under QF_TRACE once the chain has
// an order.
std::optional<step::Surface> pipe_through(std::span<const step::Vec3> points, const std::vector<double>* weights,
                                          double r, double target, double limit);

// The point at arc length s on the polyline through `centres` (in order), whose
// cumulative arc lengths are `arc` (ascending, arc[0] = 0, at least two).
step::Vec3 chain_point_at(std::span<const step::Vec3> centres, std::span<const double> arc, double s);

// One flag per input point: true when its cluster lies within r along the chain
// of a place where the chain turns by more than 60 degrees between chords of
// length r on either side. Traces "spine corners: ..." under QF_TRACE once the
// chain has an order.
std::vector<bool> spine_corners(std::span<const step::Vec3> points, const std::vector<double>* weights, double r);

}  // namespace qel::facet
