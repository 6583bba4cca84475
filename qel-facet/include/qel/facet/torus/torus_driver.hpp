// The torus driver: turns the rounds of round finding into torus and sphere
// candidates. It only reads the model.
#pragma once
#include <vector>

#include "qel/facet/torus/torus_candidate.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct Provider;

struct TorusResult {
    std::vector<TorusCandidate> tori;     // from the torus runs, each with at least 8 faces
    std::vector<TorusCandidate> spheres;  // from the elbow finder and the sphere run, at least 8 faces
    std::vector<Shape> rounds;            // untaken rounds in input order, reduced facet lists, none empty
};

TorusResult detect_tori(const Provider& provider, const std::vector<Shape>& rounds, double tol);

}  // namespace qel::facet
