// The stage-B step that turns bands of small or thin faces into faces on
// surfaces of revolution: candidate axes from screw-motion fits of clusters of
// thin faces and from the caller, one revolution search per axis on worker
// threads, and every piece found offered to the face rewrite.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// A candidate axis: a point on it, its unit direction and the faces that go
// with it.
struct AxisCandidate {
    step::Vec3 point{};
    step::Vec3 axis{};
    std::vector<Id> faces;
};

// Offers the pieces of revolution found about the axes of thin-face clusters
// and about the caller's `axes` (grown over neighbouring thin faces) under the
// label "revolution". `known_bad` goes unchanged to every offer; `kinds` is the
// run's flags byte, whose low four bits allow cylinders, cones, tori and
// spheres. The model changes only through accepted offers; results do not
// depend on the number of worker threads.
void find_revolutions(Polyhedron& model, const EdgeIdSet& known_bad, const std::vector<AxisCandidate>& axes,
                      double tol, std::uint8_t kinds, RecognitionResult& result);

}  // namespace qel::facet
