// Tubes that round finding cut into many cylinder and torus pieces, replaced by
// faces on one Pipe surface: a circle swept along a cubic B-spline spine.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

// One piece of a tube: its faces and its Cylinder or Torus.
struct TubePiece {
    std::vector<Id> faces;
    step::Surface surface;
};

// A face beside a tube and the spine samples its caller computed for it.
struct BesideFace {
    Id face = 0;
    std::vector<step::Vec3> points;
};

// The faces that accepted pipes replaced, and the number of pipes made.
struct PipeFitResult {
    std::unordered_set<Id, IdHash> replaced;
    std::uint64_t pipes = 0;
};

// Groups the pieces into tubes and replaces each tube that a pipe fits by faces
// on that pipe, one trial edit per layout tried. Without `beside` the call
// screens its groups as stage B does; with it (even empty) as the late-pipes
// step does, and the listed faces join every group. A refused group leaves the
// model as it was.
PipeFitResult fit_pipe(Polyhedron& p, const std::vector<TubePiece>& pieces, double tol,
                       const std::vector<BesideFace>* beside = nullptr);

}  // namespace qel::facet
