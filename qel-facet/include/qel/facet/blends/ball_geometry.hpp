// The ball of a rolling-ball fillet: its centre between two side surfaces, the
// side of a surface the fillet lies on, the stretches of an extruded side where
// the ball cannot roll (profile caps), and whether points and triangles lie on
// the ball or on a face.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet::ball {

// A ball of radius r touching side a on side sa (+1 or -1) and side b on sb:
// its centre lies at signed distance r sa from a and r sb from b.
struct BallFrame {
    step::Surface a;
    step::Surface b;
    double sa = 1;
    double sb = 1;
    double r = 0;
};

// The centre nearest the start point (Newton steps along the two normals, at
// most 40); `start` holds the last iterate. Nothing where a distance is
// undefined or the normals run parallel.
std::optional<step::Vec3> ball_centre(const BallFrame& frame, step::Vec3& start);

// The side of the surface most points lie on, and whether at least 60 % of all
// points lie within the band -tol < side d < tol + r.
struct SideOfPoints {
    bool accepted = false;
    double sign = -1;
};
SideOfPoints side_of_points(const std::vector<step::Vec3>& points, double tol, double r, const step::Surface& s);

// An extruded side and the profile-parameter ranges [t0, t1] where a ball on
// that side cannot roll (for a closed profile angles, possibly past 0 or 2 pi).
struct ProfileCaps {
    step::Surface surface;
    std::vector<std::pair<double, double>> ranges;
};
// One entry per side that is an Extrusion, a first, then b.
std::vector<ProfileCaps> profile_caps(double r, const step::Surface& a, double sa, const step::Surface& b,
                                      double sb);

// A cap range with its middle profile point in millimetres, to 0.1 mm.
struct CapTraceItem {
    double t0 = 0;
    double t1 = 0;
    bool defined = false;
    step::Vec3 point{};
};
std::vector<CapTraceItem> cap_trace_items(const std::vector<ProfileCaps>& caps);

// How far p lies from the ball surface; +infinity inside a profile cap or
// without a centre.
double ball_gap(const std::vector<ProfileCaps>& caps, const BallFrame& frame, const step::Vec3& p);

using NodeSet = std::unordered_set<Id, IdHash>;

struct TriangleOnBallCtx {
    const Polyhedron& p;
    const std::vector<ProfileCaps>& caps;
    const BallFrame& frame;
    double tol = 0;
    const NodeSet& excluded;
};
// Every corner within tol of the ball and none an excluded node.
bool triangle_on_ball(const TriangleOnBallCtx& c, Id tri);

// Every corner within tol of the live face's surface (a removed face is an
// internal fault).
bool triangle_on_face(const Polyhedron& p, double tol, Id face, Id tri);

// |n . u| per point with a centre and a normal on c: u the unit direction from
// the centre to the point, n the normal of c.
std::vector<double> tangency_cosines(const std::vector<step::Vec3>& points, const BallFrame& frame,
                                     const step::Surface& c);

// The ball centre of each node that has one, in node order.
std::vector<std::pair<Id, step::Vec3>> spine_samples(const std::vector<Id>& nodes, const BallFrame& frame,
                                                     const Polyhedron& p);

}  // namespace qel::facet::ball
