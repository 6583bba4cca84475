// The record of one tidy proposal (a group of faces to bring onto one surface,
// perhaps inside a neighbouring face) and the mesh points under a face set that
// planning and applying proposals both measure.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Triangles a proposal takes from a neighbouring plane face.
struct TidyCut {
    Id face = 0;
    std::set<Id> tris;  // mesh triangle ids of `face`
};

struct TidyCandidate {
    FaceSet faces;              // the faces merged; holds the face the plan was made for
    std::optional<Id> into;     // the neighbour that absorbs `faces`, when adopting its surface
    step::Surface surface;      // the surface the faces are moved onto
    std::vector<TidyCut> cuts;  // ascending by face
    double dev = 0;             // worst distance of the faces' mesh points from `surface`
    double work_tol = 0;        // max(dev, plan tolerance): the tolerance it is applied with
};

// Faces that disappear: a plain merge of n faces leaves one, a merge into a
// neighbour leaves none of them.
std::uint64_t faces_removed(const TidyCandidate& c);

// Plane, Cylinder, Cone, Torus, Sphere and Helicoid are analytic.
bool is_analytic(const step::Surface& s);

// The positions of the distinct mesh vertices of the faces' triangles, in
// ascending vertex id.
Points tidy_points(const Polyhedron& p, const FaceSet& faces);

// The largest distance of the points from the surface, NaN distances skipped;
// +infinity when one has no distance, 0 for no points.
double worst_distance(const step::Surface& s, std::span<const step::Vec3> points);

}  // namespace qel::facet
