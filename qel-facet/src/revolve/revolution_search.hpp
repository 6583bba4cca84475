// Private to the revolution search about one axis: the state one call of
// find_revolution shares between its facet filter, its bands and its
// clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/revolve/profile_tools.hpp"
#include "qel/facet/revolve/profile_zones.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

inline constexpr double kDegPerRad = 57.29577951308232;
inline constexpr double kMinCosElement = 0.984807753012208;  // cos 10 degrees: a face's normal against its element

// Degrees spanned by the angles, each taken relative to the first and
// wrapped into [-pi, pi); the first counts with 0.
double span_deg(std::span<const double> angles);

using HashedIds = std::unordered_set<Id, IdHash>;

struct RevolutionSearch {
    const Polyhedron& model;
    const Provider& provider;
    const EdgeFaces& edge_faces;
    step::Vec3 p{};
    step::Vec3 a{};
    double tol = 0;
    std::uint8_t kinds = 0;
    std::unordered_map<Id, step::Vec2, IdHash> normals;  // profile normal of every qualifying facet
    ProfileZones zones;
    HashedIds claimed;
    HashedIds barred;
    std::vector<FaceRegion> pieces;

    ElementFitContext fit_context() const { return {provider, normals, p, a, kMinCosElement, tol}; }
    // Profile points of the vertices of the faces, then of `extra`.
    std::vector<step::Vec2> samples(std::span<const Id> faces, std::optional<Id> extra = std::nullopt) const;
};

// Grows a band from the seed and appends its piece when it is accepted.
void grow_band(RevolutionSearch& search, Id seed);

}  // namespace qel::facet
