// Families of test meshes for recognition that must hold however a shape was
// meshed: each builder takes the facet counts as parameters, and any mesh can
// be given seeded scanner noise. Coordinates are in millimetres (convert with
// stl_triangles(mesh, 1.0)). Every mesh is one closed shell wound outwards.
//
// FaceKinds reads the faces of a STEP text back by surface type, for tables
// of what a conversion made of a family member.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qel/facet/mesh/facet_mesh.hpp"
#include "qel/step/geometry.hpp"

namespace qel::test {

// Every vertex moved along its area-weighted normal by Gaussian noise of
// `sigma` (Box-Muller over a seeded engine, so the mesh is the same everywhere).
void add_normal_noise(qel::facet::FacetMesh& mesh, double sigma, std::uint32_t seed);
// Every coordinate of every vertex moved by its own Gaussian noise of `sigma`.
void add_coordinate_noise(qel::facet::FacetMesh& mesh, double sigma, std::uint32_t seed);

// The solid of revolution about the z axis of radius(z) for z from 0 to
// `height`: `around` facets per turn (the first corner at angle 0), `rows`
// rows of quads (two triangles each) evenly spaced in z, and flat caps, each
// a fan about its centre.
qel::facet::FacetMesh revolved_mesh(const std::function<double(double)>& radius, double height, unsigned around,
                                    unsigned rows);

// A vase: the revolution of r(z) = a + b sin(pi z / period) for z from 0 to
// `height`.
struct VaseShape {
    double a = 12;
    double b = 4;
    double period = 20;
    double height = 40;
};
qel::facet::FacetMesh vase_mesh(const VaseShape& shape, unsigned around, unsigned rows);
// The volume of the ideal vase.
double vase_volume(const VaseShape& shape);

// Closed outlines, star-shaped about the origin and anticlockwise seen from
// +z, of `points` corners at even angles: a cam r(t) = base + 1.5 cos 3t +
// sin 5t (lobes of changing curvature), and an ellipse with half axes a and b.
std::vector<step::Vec2> cam_outline(unsigned points, double base = 10);
std::vector<step::Vec2> ellipse_outline(unsigned points, double a = 12, double b = 7);
// The prism over such an outline from z = 0 to `height`, its side cut into
// `rows` rows of quads (two triangles each), each cap a fan about the origin.
qel::facet::FacetMesh extruded_mesh(const std::vector<step::Vec2>& outline, double height, unsigned rows = 1);
// The area a closed outline encloses (shoelace).
double outline_area(const std::vector<step::Vec2>& outline);

// A circle of radius r about (offset, 0) as such an outline (offset < r).
std::vector<step::Vec2> offset_circle_outline(unsigned points, double r, double offset);
// A helical sweep: the outline swept along z from 0 to `length` while it turns
// about the z axis, a full turn per `pitch`, anticlockwise seen from +z. The
// side is cut into `rows` rows of quads (two triangles each), each cap a fan
// about the origin. Every slice has the outline's area.
qel::facet::FacetMesh twisted_mesh(const std::vector<step::Vec2>& outline, double length, double pitch,
                                   unsigned rows);

// A tube elbow: a tube of radii `outer` and `inner` whose centre line runs
// straight for `leg`, bends by `bend_deg` degrees round a centre at
// `bend_radius` and runs straight for `leg` again, with flat annular ends.
// The ideal solid has 2 planes, 4 cylinders and 2 tori.
struct ElbowShape {
    double outer = 6;
    double inner = 4;
    double leg = 15;
    double bend_radius = 20;
    double bend_deg = 90;
};
// `around` facets round the tube, `bend_rows` rows over the bend and
// `leg_rows` rows along each leg.
qel::facet::FacetMesh elbow_mesh(const ElbowShape& shape, unsigned around, unsigned bend_rows, unsigned leg_rows = 1);
double elbow_volume(const ElbowShape& shape);

// A screw thread with the ISO basic profile (60 degree flanks, crest flat of
// P/8 at `major_r`, root flat of P/4 at the minor radius, 5/8 H deep), meshed
// the way a sweep of the profile along the helix is: `sections` per turn, each
// section the profile sampled at `slices` even phases per pitch and at its
// corners, and every sample joined to the same sample of the next section.
// Right-handed about the z axis from z = 0 to `length`, cut off by flat ends.
// An external thread is a rod (each end a fan about the axis); an internal one
// is the same surface as the hole of a round block of radius `block_r`.
struct SweptThreadShape {
    double pitch = 2.5;
    double major_r = 6;
    double length = 10;
    bool internal = false;
    double block_r = 9;
};
qel::facet::FacetMesh swept_thread_mesh(const SweptThreadShape& shape, unsigned sections, unsigned slices);
// The profile's smallest radius (the root of a rod, the crest of a hole).
double swept_thread_minor_r(const SweptThreadShape& shape);
// The volume of the ideal rod or block.
double swept_thread_volume(const SweptThreadShape& shape);

// The entities of a STEP text by number: "#12=LINE(...);" gives 12 -> "LINE(...)".
std::map<unsigned long, std::string> step_entities(const std::string& step_text);

// Faces of a STEP text by the type of their surface.
struct FaceKinds {
    unsigned planes = 0;
    unsigned cylinders = 0;
    unsigned cones = 0;
    unsigned spheres = 0;
    unsigned tori = 0;
    unsigned others = 0;  // B-spline and every other surface
    unsigned total() const { return planes + cylinders + cones + spheres + tori + others; }
    std::string text() const;  // "pla 2 cyl 1 ...", zero counts left out
};
FaceKinds face_kinds(const std::string& step_text);

}  // namespace qel::test
