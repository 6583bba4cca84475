// One unit of a face rewrite, a record the rewrite and the face-set questions
// share.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// One unit of a rewrite: the faces to replace and the surface of the new face.
struct FaceRegion {
    FaceSet faces;
    step::Surface surface;
};

}  // namespace qel::facet
