// Recognising the faces around a face again: their mesh triangles are built
// into a small separate solid, the whole recognition pipeline runs on it, and
// the faces it finds are written back into the solid through the rebuild,
// kept only when the region got simpler.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct RecogniseDone {
    double displacement = 0;         // the rebuild's largest node move, model units
    std::uint64_t faces_before = 0;  // live faces of the grown region
    std::uint64_t faces_after = 0;   // distinct faces the rebuild made of it
};

// Grows `region` by `rings` rings of edge neighbours, runs the pipeline at
// `tol` with `angle` and `flags` on the region's triangles, and rebuilds the
// region from the faces found (plane faces only with `keep_planes`), moving
// nodes at most max(rebuild_limit, 0.001). Refused when the result has more
// faces, or as many without fewer planes (not checked when `keep_planes` is
// set and none of the flags' low six bits is); the solid is then as on entry.
std::variant<RecogniseDone, std::string> recognise_region(Polyhedron& p, const FaceSet& region, unsigned rings,
                                                          double tol, double angle, std::uint8_t flags,
                                                          bool keep_planes, double rebuild_limit);

}  // namespace qel::facet
