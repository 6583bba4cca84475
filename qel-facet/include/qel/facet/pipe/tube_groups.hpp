// The tube of a cylinder or torus face: its radius, the point of its centre
// line next to a point, and the groups of pieces that form one tube.
#pragma once

#include <cstddef>
#include <set>
#include <unordered_map>
#include <vector>

#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// True for a Cylinder or a Torus.
bool is_tube_surface(const step::Surface& s);
// The cylinder's r or the torus's minor radius; another kind is an internal fault.
double tube_radius(const step::Surface& s);
// The foot of p on a cylinder's axis, or the nearest point of a torus's centre
// circle (its centre when p lies on the axis); another kind is an internal fault.
step::Vec3 tube_spine_point(const step::Surface& s, const step::Vec3& p);

// The pieces that form one tube with a seed piece, and the faces between them.
struct TubeGroup {
    std::set<std::size_t> pieces;
    FaceSet faces;        // the pieces' faces and the between faces taken
    FaceSet piece_faces;  // the pieces' faces only
    double r0 = 0;        // the seed's tube radius
    std::size_t tori = 0;
    bool coaxial_tori = true;  // every pair of torus axes within 5 degrees
};

using FaceToPiece = std::unordered_map<Id, std::size_t, IdHash>;
// Face id -> the last piece listing it.
FaceToPiece face_to_piece(const std::vector<TubePiece>& pieces);

// Grows the group of `seed` across shared edges: pieces of a tube radius within
// 15 % of the seed's that are not `used`, and between faces (cones, sampled
// fields and planes of at most 2 triangles). Adds the group's pieces to `used`.
TubeGroup form_tube_group(const Polyhedron& p, const EdgeFaces& edge_faces, const std::vector<TubePiece>& pieces,
                          const FaceToPiece& owner, std::set<std::size_t>& used, std::size_t seed);

}  // namespace qel::facet
