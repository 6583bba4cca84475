// Small open sheets of thread facets: a grid over (angle, phase) about the z
// axis, each grid cell two triangular facets, every facet its own plane face
// covering one mesh triangle, as the first polyhedron build leaves a thread.
// A grid node at unwrapped angle a and phase s lies at radius(s) from the axis
// in the direction of angle a of the thread helix frame (angle 0 along -y,
// pi/2 along +x) and at height s + pitch * a / 2pi.
#pragma once

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::test {

struct SheetGrid {
    std::vector<double> angles;  // column borders, ascending (radians, unwrapped)
    std::vector<double> phases;  // row borders, ascending
    std::function<double(double)> radius = [](double) { return 1.0; };
    double pitch = 1.0;
    std::set<std::pair<std::size_t, std::size_t>> holes;  // (row, column) cells left out
};

// The point of the grid's surface at angle a and phase s.
step::Vec3 sheet_point(const SheetGrid& grid, double a, double s);

// Cells row by row, columns within a row; cell (row i, column j) has corners
// A (j, i), B (j + 1, i), C (j + 1, i + 1), D (j, i + 1) and gives the facets
// A B C and A C D, in that order. Vertices row by row, columns within a row.
qel::facet::Polyhedron helical_sheet(const SheetGrid& grid);

// `count` borders from `start` in steps of `step`.
std::vector<double> evenly(double start, double step, std::size_t count);

// A band about the z axis (origin 0, pitch of the grid) with one group per
// segment list entry: group k holds facets `groups[k].second` on segment
// `groups[k].first`.
qel::facet::ThreadBand sheet_band(const SheetGrid& grid, std::vector<qel::facet::ProfileSegment> profile,
                                  std::vector<std::pair<std::size_t, std::vector<qel::facet::Id>>> groups);

// Ids 0 .. n-1.
std::vector<qel::facet::Id> first_ids(std::size_t n);

}  // namespace qel::test
