// Private to the STEP writer: faces that close round their surface cut open
// along a seam edge, as CAD readers expect them.
#pragma once

#include <optional>
#include <vector>

#include "qel/step/bspline.hpp"
#include "qel/step/geometry.hpp"

namespace qel::step {

// A copy of a Brep in which every face whose loops run once round a closed
// surface (a cylinder or cone band, a sphere zone or cap, a torus band, a cone
// up to its apex) is bounded by one loop: the surface's parameter seam is an
// edge from a vertex of one loop to a vertex of the other (or to the pole or
// apex), used once each way. Where no vertex lies on the seam, a circle
// vertex that nothing else uses is moved along its circle, or an edge that is
// not a spline is split there; the neighbouring faces use the split edge's
// halves. A crossing within `tol` of an edge's end takes that end instead of
// a split. Faces, their order and their senses stay as they were.
struct SeamedBrep {
    Brep brep;
    // Per face, the parameter frame its seam was laid in (angle 0 along the
    // seam); none where the writer takes the face's own frame.
    std::vector<std::optional<Frame>> frames;
};

// Nothing when no face needs a seam, or none can be laid.
std::optional<SeamedBrep> cut_seams(const Brep& brep, double tol);

}  // namespace qel::step
