// Turned test solids built straight as a Polyhedron: a profile polyline of
// (r, z) points swept about an axis, every profile segment a ring of plane
// facets (quads, or triangles when asked), each facet one face over its mesh
// triangles. A profile point with r = 0 is a single pole vertex and its ring a
// fan of triangles. Faces are wound outwards when the profile runs from the
// bottom up along the outside.
#pragma once

#include <cstddef>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

struct TurnedPart {
    qel::facet::Polyhedron p;
    std::vector<qel::facet::Id> faces;  // every face, profile segment after segment
    std::vector<std::size_t> segment;   // per face (same order) its profile segment
    // The faces of profile segments [from, to).
    std::vector<qel::facet::Id> segments(std::size_t from, std::size_t to) const;
};

struct TurnedOptions {
    unsigned around = 48;             // facets round a full turn
    unsigned sectors = 48;            // facets built, from angle 0 on (fewer leave the part open)
    step::Vec3 origin{0, 0, 0};       // a point of the axis
    step::Vec3 axis{0, 0, 1};         // unit axis
    bool triangles = false;           // every quad as two triangle faces
};

TurnedPart turned_part(const std::vector<step::Vec2>& profile, const TurnedOptions& options = {});

// n + 1 profile points from a to b, and the arc about c of radius r from angle
// t0 to t1 (radians, measured from +r towards +z) in n steps.
std::vector<step::Vec2> profile_line(const step::Vec2& a, const step::Vec2& b, int n);
std::vector<step::Vec2> profile_arc(const step::Vec2& c, double r, double t0, double t1, int n);

// Appends `more` without its first point (the shared corner).
void append_profile(std::vector<step::Vec2>& to, const std::vector<step::Vec2>& more);

// The turned part of the revolution tests, axis z through (5, 7, 0), each
// element several rings deep: bottom disc, 45 degree chamfer, shaft, rounded
// groove, shaft, shoulder plane, collar and ball end. `elements` receives the
// profile segments [first, end) of each element in that order.
struct TurnedElement {
    std::size_t first = 0;
    std::size_t end = 0;
};
std::vector<step::Vec2> grooved_shaft_profile(std::vector<TurnedElement>* elements = nullptr);

}  // namespace qel::test
