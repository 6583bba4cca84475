// Junctions: where a sphere or torus meets a round or another candidate
// tangentially along a circle, the facet border between them is cut onto the
// plane of that circle before either is written.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qel/facet/pipeline/stage_b/chains_step.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// Walks the region pairs i < j in order; pairs with equal `owners` entries
// (when given) are never paired. Touching pairs of a known tangent kind get
// their border cut (joint_cut), which changes the regions' face sets and the
// model; surfaces never change.
void junction(Polyhedron& model, std::vector<FaceRegion>& regions, double tol,
              const std::vector<std::uint64_t>* owners = nullptr);

// (smallest, largest) of p . axis over the face nodes of a Cylinder or Cone
// region; nothing for other surfaces.
std::optional<std::pair<double, double>> round_extent(const Polyhedron& model, const FaceSet& faces,
                                                      const step::Surface& surface);

// Whether `centre` sits at an end [lo, hi] of a round about (origin, axis)
// whose border points cover at least 60 degrees; with `allow_span` also when
// the points run from one end up to the centre.
bool joint_at_end(const step::Vec3& origin, const step::Vec3& axis, const step::Vec3& centre,
                  const std::vector<step::Vec3>& points, double lo, double hi, double tol, bool allow_span);

// Stage B's junction stretch: regions for the sphere candidates, the torus
// candidates and every round of the chains (the rounds sharing one owner),
// the junction walk, and the smoothed face sets read back; candidates left
// without faces are dropped.
void smooth_junctions(Polyhedron& model, std::vector<TorusCandidate>& tori, std::vector<TorusCandidate>& spheres,
                      std::vector<Chain>& chains, double tol);

}  // namespace qel::facet
