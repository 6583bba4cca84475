// Radius snapping: a cylinder, sphere or torus whose radius lies just off a
// round value gets that value when the face's nodes still fit the new surface.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The cylinder of radius r with the direction of `cyl`, its axis moved across
// the direction by at most 10 Gauss-Newton updates so that the given nodes lie
// as close as they can to radius r.
step::Cylinder refit_axis_fixed_radius(const Polyhedron& p, const step::Cylinder& cyl,
                                       const std::vector<Id>& nodes, double r);

// The round value of x on step s (0.1, 0.05, ...): x rounded to a multiple of s.
double round_to_step(double x, double s);

// What off_new_surface reads: the snapped surface and the border limit.
struct SnapBorder {
    step::Surface surface;
    double limit = 0.0;
};

// True for a triangle of the snapped face (side 0) farther than the limit from
// the snapped surface; never for one of the free-form neighbour (side 1).
bool off_new_surface(const SnapBorder& c, const Polyhedron& p, Id t, std::uint8_t side);

// The live height-field and tube-field faces on the edges of face f, once per
// shared edge use.
std::vector<Id> freeform_neighbours(const Polyhedron& p, Id f, const EdgeFaces& map);

// Snaps the radii of the cylinder, sphere and torus faces to the coarsest of
// the steps 0.1, 0.05, 0.025, 0.01 and 0.005 that keeps every node within
// 0.25 tol. Each snap is one trial edit, committed or rolled back.
void snap_radius(Polyhedron& p, double tol);

}  // namespace qel::facet
