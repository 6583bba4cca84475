// The pipe and extrusion step of stage B: tube pieces go to the pipe fitter,
// the rounds it leaves to the extrusion finder, and every candidate or round
// that lost a facet to either leaves stage B's lists.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rounds/shape.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// The lists stage B keeps from torus finding on, all shortened in place.
struct StageBLists {
    std::vector<Shape>& rounds;
    std::vector<TorusCandidate>& tori;
    std::vector<TorusCandidate>& spheres;
};

// Offers the torus candidates and cylinder rounds to `fit_pipe`, then every
// round with no facet taken to `find_extrusions`; drops each record of `lists`
// with a taken facet and adds the faces written to the free-form counter.
void pipes_and_extrusions(Polyhedron& model, StageBLists lists, double tol, RecognitionResult& result);

}  // namespace qel::facet
