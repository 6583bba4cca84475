// Closed tubes swept along a path of ring stations, cut into bands that lie on
// cylinders, with flat caps: the pieces that round finding leaves of a bent
// tube.
#pragma once

#include <functional>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"
#include "qel/stl/stl.hpp"

namespace qel::test {

struct TubeSolid {
    qel::facet::Polyhedron solid;
    std::vector<qel::facet::Id> bands;  // face id per band, along the path
    qel::facet::Id cap0 = 0;
    qel::facet::Id cap1 = 0;
};

// A tube of radius r and `segments` sides round the path centres[0..n): ring i
// lies in the plane normal to the path at centres[i] (frames carried along the
// path without twist). Band b runs from station cuts[b] to cuts[b + 1]; its
// surface is `band_surface(first centre, last centre)` or, without one, the
// cylinder through both centres. Each cap is a fan about its centre. With
// `inverted` every face turns inside out (a bore through material).
TubeSolid tube_solid(const std::vector<step::Vec3>& centres, double r, unsigned segments,
                     const std::vector<std::size_t>& cuts, bool inverted = false,
                     const std::function<step::Surface(std::size_t band)>& band_surface = {});

// `count` stations on the smooth path through five points bending in three
// planes (a Catmull-Rom curve), scaled by `size`.
std::vector<step::Vec3> bent_path(std::size_t count, double size);

// The bent tube of the end-to-end tests as STL triangles in millimetres: radius
// 3 mm along bent_path(stations, 0.8), 24 facets round, flat ends.
std::vector<stl::StlTriangle> bent_tube_stl(std::size_t stations);

// The volume of the exact round tube of radius 3 mm along the smooth path of
// bent_tube_stl, in cubic millimetres: pi r^2 times the path's length. A mesh
// of the tube holds less, both round the tube and along its chords.
double exact_bent_tube_volume();

// `count` stations along a straight path from a to b.
std::vector<step::Vec3> straight_path(const step::Vec3& a, const step::Vec3& b, std::size_t count);

// Cuts every `step` stations (the last band takes the rest).
std::vector<std::size_t> even_cuts(std::size_t stations, std::size_t step);

}  // namespace qel::test
