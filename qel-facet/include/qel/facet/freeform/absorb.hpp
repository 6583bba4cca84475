// The pass "absorb_freeform/carried": faces left on sampled surfaces go to the
// analytic neighbour or fitted surface that carries them, small analytic faces
// go into a larger neighbour that carries them, and small bits beside a thread
// go into the thread face. Every change goes through the force engine.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// HeightField and TubeField faces go into a carrying Cylinder, Plane, Cone,
// Torus or Sphere neighbour, or onto a cylinder, plane or cone fitted to them,
// on the ladder tol, 2 tol, 4 tol (rungs above 0.02 skipped but the first).
// At most about 1000 force attempts. True when a face was absorbed.
bool absorb_freeform(Polyhedron& p, double tol, double angle, const std::vector<Id>& rejected);

// The rungs of the free-form absorption's ladder: tol, 2 tol and 4 tol, the
// larger ones only while they stay within 0.02.
std::vector<double> absorb_rungs(double tol);

// Analytic faces go, smallest first and in rounds, into a neighbour with more
// triangles whose surface carries them. True when a face was absorbed.
bool absorb_carried(Polyhedron& p, double tol, double angle);

// Faces of at most 40 triangles within 0.02 of a bordering thread face's
// surface go into that thread face; a try that leaves the thread face less
// sound is undone from a copy. True when a bit was absorbed.
bool absorb_thread_bits(Polyhedron& p, double tol);

// The move limit of a thread-bit try at `distance`: the first of tol, 2 tol
// and 4 tol that reaches it, never more than 0.02.
double thread_force_tol(double distance, double tol);

// Whether a plane takes the mesh triangles, whose corners are `pts`: every
// triangle with a normal turns by at most the angle of `cos_angle` from the
// plane's normal, or, where noise tilts small facets further, every point lies
// within half the tolerance of the plane.
bool plane_takes(const Polyhedron& p, const std::vector<Id>& tris, std::span<const step::Vec3> pts,
                 const step::Plane& plane, double cos_angle, double tol);

// "id:kind:deviation" of each live neighbour, ascending, deviation in mm.
std::vector<std::string> neighbour_summaries(const Polyhedron& p, const FaceSet& neighbours,
                                             std::span<const step::Vec3> points);

// The corners of the mesh triangles, each vertex once, in ascending vertex id.
std::vector<step::Vec3> corner_points(const Polyhedron& p, const std::vector<Id>& tris);

// The largest distance of the points from the surface: +infinity once a
// distance is undefined, NaN distances passed over, 0 for no points.
double worst_point_distance(const step::Surface& s, std::span<const step::Vec3> points);

}  // namespace qel::facet
