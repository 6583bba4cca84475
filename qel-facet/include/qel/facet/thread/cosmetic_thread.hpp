// Cosmetic threads: each screw thread of a model measured so that a plain
// coaxial cylinder at its crest (with cones at its chamfers) can stand in for
// it, and the mesh nodes sorted into those to move onto that cylinder, those
// an end cone pins and those at the rim.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

struct Provider;

// A chamfer at one end of a thread: radius = r + taper * z along the thread
// axis from the record's point.
struct ChamferLine {
    double r = 0;
    double taper = 0;
};

struct CosmeticThread {
    std::vector<Id> nodes;                         // band nodes no end cone pins, ascending
    std::vector<ChamferLine> chamfers;             // at most two, the start end's first
    std::vector<double> bins;                      // 96 radii over one pitch
    std::vector<std::pair<double, double>> samples;  // (phase, radius) per radial-band node
    ThreadRecord record;
    std::set<Id> rim;                              // band nodes of triangles reaching past the thread
};

// One face as the axis fits read it.
struct FaceRecord {
    step::Vec3 centroid{};
    step::Vec3 normal{};
    double area = 0;
};

// Every thread the thread-facet groups of `model` carry, in group order.
// `past_end_planes` is passed on to thread_of (the plain-solid mode and the
// helical stage ask for it).
std::vector<CosmeticThread> cosmetic_thread(const Polyhedron& model, double tol, bool past_end_planes = false);

// The least-squares point of a screw axis of unit direction `axis` and advance
// k = pitch / 2pi per radian that the faces' normals fit best, fixed along the
// axis by one more row; nothing when the normal equations are singular.
std::optional<step::Vec3> fit_axis_point(std::span<const FaceRecord> records, const step::Vec3& axis, double k);

// A Cylinder face coaxial with the thread that runs on more than one pitch past
// the thread's axial range [z_lo, z_hi], within 10 tol of its axis: the distance
// of its axis and the offset that moves the thread's point onto it.
std::optional<std::pair<double, step::Vec3>> coaxial_cylinder(const Polyhedron& model, Id face,
                                                              const ThreadRecord& thread, double z_lo,
                                                              double z_hi, double tol);

// The radial profile `bins` over one pitch read at `phase`, linear between the
// bin centres and cyclic.
double bin_radius_at(std::span<const double> bins, double abs_pitch, double phase);

}  // namespace qel::facet
