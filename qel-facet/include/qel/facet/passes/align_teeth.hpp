// Plane alignment: plane faces whose normals agree within 1 degree and whose
// offsets agree within tol are put on one common plane, each keeping its own
// orientation; triangles of a member that stick out of that plane (its teeth)
// go first to a neighbouring face that carries them.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A live plane face as read when the alignment starts.
struct PlaneRecord {
    Id face = 0;
    step::Vec3 normal{};  // as stored, taken as unit length
    double offset = 0;    // normal . origin
    double area = 0;      // summed area of the face's mesh triangles
};

// One record per live face on a Plane, in face-id order.
std::vector<PlaneRecord> plane_records(const Polyhedron& p);

// The common plane (unit normal n, offset c: the points with n . x = c) fitted
// to the given points, starting from the normal q: the densest band of heights,
// then at most three refits of its close points that turn less than 1 degree.
struct CommonPlane {
    step::Vec3 normal{};
    double offset = 0;
};
CommonPlane common_plane(const Points& points, step::Vec3 q, double tol);

void align_teeth(Polyhedron& p, double tol);

}  // namespace qel::facet
