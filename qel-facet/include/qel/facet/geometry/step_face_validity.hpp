// Face tests run before a change is kept: would the face fail as a STEP face,
// does a loop have a neck or spike, and how do the loops lie in their own planes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

using VertexSet = std::unordered_set<Id, IdHash>;

// Two straight sides of one loop that run back along each other.
struct NeckReport {
    std::uint64_t loop = 0;       // index of the loop within the face
    std::uint64_t first_use = 0;  // the use whose side ends at the neck's vertex
    std::uint64_t span = 0;       // sides from first_use on that form the neck: 2, 3 or 4
    Id vertex = 0;                // the neck's vertex V
    bool first_longer = false;    // the side into V is longer than the side at the span's far end
    bool operator==(const NeckReport&) const = default;
};

// True when the face fails as a STEP face: the boundary check of the analytic
// kinds and the HeightField, the neck finder for the other sampled kinds.
// False for a removed face.
bool face_valid(const Polyhedron& p, Id face, double tol);

// face_valid of a plane face with only the loops of the given indices
// (ascending). On a plane the check fails exactly when two stretches of the
// boundary come too close, so when the face's other loops are known to pass
// among themselves and to lie far from the given ones, this is the answer for
// the whole face.
bool face_valid_among(const Polyhedron& p, Id face, double tol, std::span<const std::size_t> loops);

// The number of faces of the set that fail the face check at tol (a removed
// slot does not fail).
std::uint64_t count_suspect_faces(const Polyhedron& p, const FaceSet& faces, double tol);

// The first neck or spike of the face's loops closer than tol x factor; the
// vertices in `exempt` are never taken as the neck's vertex.
std::optional<NeckReport> face_valid_special(const Polyhedron& p, Id face, double tol,
                                             const VertexSet& exempt, double factor);

// Newell vector of a closed polygon: twice its area vector.
step::Vec3 newell_vector(std::span<const step::Vec3> points);

// Newell vector (twice the area vector) of every loop, in loop order.
std::vector<step::Vec3> loop_normals(const Polyhedron& p, Id face);

// The number of loop vertices one of whose sides touches or crosses another
// side of the same loop, each loop in its own plane.
std::uint64_t loop_crosses(const Polyhedron& p, Id face);

// Whether a side at vertex `index` of the closed polygon touches or crosses a
// side not adjacent to it, in the plane across `normal`; false without an index.
bool loop_in_plane(const std::vector<step::Vec3>& points, std::optional<std::uint64_t> index,
                   const step::Vec3& normal);

}  // namespace qel::facet
