// Two small measures the merge passes share: a face's area from its loop
// polygons, and the count of distinct points of a plane point list.
#pragma once

#include <cstddef>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The Newell areas of all loops of the live face f added up (a hole adds to the
// outer loop's area); every edge counts as its chord. A removed face is an
// internal fault.
double face_area(const Polyhedron& p, Id f);

// The points that remain when each point within 0.2 x of a point kept before
// it is dropped, walking the list in order. The walk stops once `enough` are
// kept: callers compare the count with a small bound, and on a finely faceted
// face the whole walk is quadratic in its hundreds of thousands of points.
std::size_t count_distinct_points(const std::vector<step::Vec2>& points, double x,
                                  std::size_t enough = static_cast<std::size_t>(-1));

}  // namespace qel::facet
