// Arcs whose end nodes drifted off the arc's own ends: on faces whose loops fail
// the loop check, such an arc becomes a cubic spline that follows the arc and
// ends exactly at the edge's nodes.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The point of an Arc curve at angle theta from its start direction: the part
// of ref_dir across the axis, normalised, turned about the axis.
step::Vec3 arc_point(const step::Arc& arc, double theta);

// Replaces every Arc edge of a face failing check_face_loops whose nodes lie
// farther than 0.25 tol from the arc's ends by a 12-pole spline from node a to
// node b; returns the number of arcs replaced. Traces "bend_arc_ends: {} arcs".
std::uint64_t bend_arc_ends(Polyhedron& p, double tol);

}  // namespace qel::facet
