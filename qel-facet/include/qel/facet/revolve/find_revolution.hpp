// The pieces of surfaces of revolution about one given axis among a set of
// small faces: bands of neighbouring faces on one straight or circular element
// of the axis' profile, each with the plane, cylinder, cone, torus or sphere it
// sweeps. The model is only read; the caller decides what to do with a piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/revolve/profile_tools.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {

struct Provider;

// The pieces found among `facets` about the axis through p with unit direction
// a. `kinds` allows cylinders (0x01), cones (0x02), tori (0x04) and spheres
// (0x08); planes across the axis are always allowed. Pieces come in the order
// their bands were accepted, each face set ascending.
std::vector<FaceRegion> find_revolution(const Polyhedron& model, std::span<const Id> facets, const step::Vec3& p,
                                        const step::Vec3& a, double tol, std::uint8_t kinds);

// The same, reading the model's provider and edge incidence from the caller: a
// caller that searches many axes of one unchanged model builds them once and
// shares them (read-only, so also between worker threads).
std::vector<FaceRegion> find_revolution(const Polyhedron& model, const Provider& provider, const EdgeFaces& incidence,
                                        std::span<const Id> facets, const step::Vec3& p, const step::Vec3& a,
                                        double tol, std::uint8_t kinds);

// What the round circle of a band is refined against: the band's faces in
// joining order and the profile points of their vertices.
struct RoundBand {
    std::span<const Id> members;
    std::span<const step::Vec2> samples;
    ProfileCircle circle;
    bool refittable = false;
};

// The circle of a round band made tangent to the coaxial Plane, Cylinder and
// Cone faces beside it, with a round radius where one keeps the band within a
// quarter of tol. Nothing when no better circle is found or the band's faces
// do not all fit the new one. With QF_TRACE set and 12 or more members, prints
// "round circle n=...".
std::optional<ProfileCircle> refine_round_circle(const ElementFitContext& ctx, const Polyhedron& model,
                                                 const EdgeFaces& edge_faces, const RoundBand& band);

// Hands every ring of faces shared by several pieces to the piece whose surface
// fits it best when that piece owns more than half of it and no piece then
// pinches; then drops emptied pieces and torus pieces that nearly repeat
// another. With QF_TRACE set, prints "align band: ..." per shared ring.
void align_bands(const Polyhedron& model, const Provider& provider, const step::Vec3& p, const step::Vec3& a,
                 double tol, std::vector<FaceRegion>& pieces);

}  // namespace qel::facet
