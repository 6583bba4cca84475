// Seams on faces that close round a periodic surface: a Pipe going all the way
// round its spine, a closed Extrusion. Such a face is bounded by two rims that
// each wind once round the surface; pipe_seams cuts it along a path of mesh
// edges from one rim to the other, so that the boundary becomes one loop, and
// returns where the face's periodic parameter must start.
#pragma once

#include <functional>
#include <optional>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The angle of a point about the surface's period (none where it has none).
using AngleFn = std::function<std::optional<double>(const step::Vec3&)>;

// x brought into [-pi, pi).
double wrap_angle(double x);

// True when the loop goes once round: the wrapped steps between the angles of
// its start vertices (those with an angle), the closing step included, sum to
// more than pi in size.
bool loop_winds(const Polyhedron& p, const step::Loop& loop, const AngleFn& angle);

// The loop's uses in the same cyclic order, from the first use that starts at
// vertex v; an internal fault when none does.
step::Loop rotate_loop_to(const std::vector<step::Edge>& edges, const step::Loop& loop, Id v);

// Cuts a face with exactly two winding loops along the cheapest mesh path from
// the first to the second, near the angle farthest from its holes, and joins
// both rims and the seam (once each way) into one loop after the other loops.
// Appends the seam's Line edges (not entered in the vertex-pair map) and
// returns the angle 0.001 below the seam's lowest; none leaves the face as it
// was. `scale` turns angles into lengths. Opens no journal, checks nothing.
std::optional<double> pipe_seams(Polyhedron& p, Id face, const AngleFn& angle, double scale);

// The pipe-seam step: every live Pipe face whose phi spans a full turn gets a
// seam, and its phi then starts at the angle pipe_seams returns.
void seam_closed_pipes(Polyhedron& p);

// Every live closed Extrusion face gets a seam and a profile refitted to start
// there, with the face's control-point count or, when that misses, more (grown
// as in the first profile fit, up to its cap); when every refit fails the face
// is put back as it was (its seam edges stay unused) and "ext seam: face {}
// refit failed, no seam" is traced.
void fit_ranges(Polyhedron& p, double tol);

}  // namespace qel::facet
