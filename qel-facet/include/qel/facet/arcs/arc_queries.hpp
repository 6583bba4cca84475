// Geometric questions the arc-seam pass asks of the model: the plane of a slab
// of points, the planes that touch a cylinder face, the tori and cylinder
// planes that continue a tube, and where points and faces lie against a circle.
// All of them only read.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// A plane by a point on it and its unit normal.
struct PlaneThrough {
    step::Vec3 point{};
    step::Vec3 normal{};
    bool operator==(const PlaneThrough&) const = default;
};

// The least-squares plane of the points p with lo <= (p - o) . d <= hi, its
// normal turned to agree with d (d is used as given, not normalised); nothing
// for fewer than three such points or a normal that is not finite.
std::optional<PlaneThrough> slab_plane(std::span<const step::Vec3> points, const step::Vec3& o,
                                       const step::Vec3& d, double lo, double hi);

// The distinct planes of neighbouring Plane faces that run parallel to the axis
// of cylinder face f and touch it within tol, as (point = the plane's origin,
// unit normal), in the order found; empty unless f is a live Cylinder face.
std::vector<PlaneThrough> tangent_planes(const FaceTable& faces, const EdgeFaces& edge_faces, Id f, double tol);

// A tube as a cylinder: a point of its axis, the unit axis and the radius.
struct TubeAxis {
    step::Vec3 origin{};
    step::Vec3 axis{};
    double r = 0;
};

struct TorusMatch {
    Id face = 0;
    step::Vec3 center{};
    step::Vec3 axis{};
    double major = 0;
    double minor = 0;
};

// The Torus faces of `ids` (ascending, those in `skip` passed over) that bend
// the tube on: axis perpendicular to the tube's, tube radius, middle plane and
// major radius matching within 0.1 tol.
std::vector<TorusMatch> continuing_tori(const FaceTable& faces, const FaceSet& ids, const FaceSet& skip,
                                        const TubeAxis& tube, double tol);

// A plane m . x = offset.
struct OffsetPlane {
    step::Vec3 normal{};
    double offset = 0;
};

// For each Cylinder face of `ids` (ascending) that is also in `admissible`, has
// the tube's radius, an axis perpendicular to the tube's and its origin in the
// plane through the tube's origin across the tube's axis: the plane through
// that cylinder's axis and the tube's axis direction, its normal towards the
// tube's origin.
std::vector<OffsetPlane> crossing_cylinder_planes(const FaceTable& faces, const FaceSet& ids,
                                                  const FaceSet& admissible, const TubeAxis& tube);

// Distance of point q from a circle (centre, unit axis, radius).
double circle_distance(const step::Circle& c, const step::Vec3& q);

// The side of face f against the circle: +1 when its mesh triangles, weighted by
// area, lie towards the meridian direction (w_rho, w_z), -1 when they lie away
// or the face has no triangles, NaN when the sum is NaN.
double circle_side(const step::Circle& c, double w_rho, double w_z, const Polyhedron& p, Id f);

}  // namespace qel::facet
