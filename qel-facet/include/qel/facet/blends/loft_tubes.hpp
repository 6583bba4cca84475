// The pass loft_tubes: groups of smoothly joined faces that wrap all the way
// round a slowly turning direction become one lofted Pipe face (a straight
// spine along the group's mean axis, a grid of radius offsets), and the faces
// beside it that follow the same tube over part of its turn one partial Pipe.
#pragma once

#include <array>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// One group of faces that may form a lofted tube: face ids in visiting order
// (at least 4) and the unit mean axis of its cylinders and cones.
struct TubeCandidate {
    std::vector<Id> faces;
    step::Vec3 axis{};
};

// The groups of faces joined across smooth mesh edges (at least three common
// edges, more than half of them bent by under 8 degrees) that hold at least two
// cylinders or cones whose axes spread by 1 to 30 degrees, after the largest
// family of three or more coaxial cylinders and cones has left the graph. In
// the order of their first faces; with `trace` a "loft?" line per group tested.
std::vector<TubeCandidate> tube_candidates(const Polyhedron& p, bool trace);

// The geometry of a candidate: its triangles and points, a straight spine of
// four poles along the mean axis reaching 10 % beyond the points, the mean
// radius about it, a reference direction, and which of 36 angle bins of 10
// degrees the points reach.
struct TubeFrame {
    std::vector<Id> triangles;
    std::vector<step::Vec3> points;
    step::Vec3 centroid{};
    step::Vec3 axis{};
    double t_min = 0;
    double t_max = 0;
    std::vector<step::Vec3> spine;
    double r0 = 0;
    step::Vec3 ref_dir{};
    std::array<bool, 36> bins{};
    // The plain circular tube about the spine, for angles and spine parameters.
    step::Surface reference_pipe() const;
    bool full_turn() const;
};
TubeFrame tube_frame(const Polyhedron& p, const TubeCandidate& candidate, bool trace);

// The faces reachable from the pipe set across shared edges through faces in
// the tube's zone (not in the pipe set).
FaceSet find_side_faces(const Polyhedron& p, const FaceSet& pipe_set, const TubeFrame& frame);

// Replaces the side set (at least 2 faces) by one face on a partial lofted
// Pipe, pruning faces off the tube (at most 3 attempts); quiet on failure.
void loft_side(Polyhedron& p, FaceSet side, const TubeFrame& frame, double tol);

// The pass.
void loft_tubes(Polyhedron& p, double tol);

}  // namespace qel::facet
