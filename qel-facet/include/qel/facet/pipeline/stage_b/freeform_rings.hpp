// The free-form ring step of stage B: leftover faces that lie on a cluster of
// nearly equal scattered tori become one TubeField ring face per cluster.
#pragma once

#include <vector>

#include "qel/facet/pipeline/stage_b/round_screening.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// The clusters of the scattered tori, as positions into the list: each
// position not yet clustered, in order, gathers every later-unclustered torus
// whose centre, major and minor radius differ in sum by less than a tenth of
// the smaller minor radius; the cluster's first entry is its representative.
std::vector<std::vector<std::size_t>> torus_clusters(const std::vector<ScatteredTorus>& scattered);

// For each cluster, the leftover faces (slivers with a partner at `angle`,
// faces of refused triangles) whose vertices lie within a member's carry
// tolerance of its surface; three or more are offered a free-form ring as
// "freeform ring".
void freeform_rings(Polyhedron& model, const std::vector<ScatteredTorus>& scattered, const EdgeIdSet& known_bad,
                    double tol, double angle, RecognitionResult& result);

}  // namespace qel::facet
