// The free-form fit of a region of plane facets: one HeightField over the whole
// region, or, where none fits or the rim would fold over the patch, the two
// halves at the median of the facet centroids, down to four levels of cutting.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

// Appends a (face set, HeightField) pair to `patches` for every part of the
// region that fits, lower halves first; what does not fit at depth 4 is dropped.
// A region whose faces fall into parts that share no edge, under a field that
// strays from the parts' heights by more than the patch's larger side, is
// fitted part by part, each part from its lowest face on, in the order of
// those faces.
// A region of fewer than two faces appends nothing; a pair of faces bent more
// sharply than tol is given up without a cut. `depth` is 0 for the first call.
void freeform_fit(const Polyhedron& p, const Provider& provider, FaceSet region, double tol, std::uint32_t depth,
                  std::vector<FaceRegion>& patches);

// How far a smooth surface through face f and its neighbours in the region
// would bulge from f's plane: per neighbour across one shared edge, f's height
// over that edge times the bend angle over 8; the largest, or 0.
double facet_bulge(const Polyhedron& p, const Provider& provider, Id f, const FaceSet& region);

// The points of a region's fit: its vertices (tolerance tol) first, then per
// face its centroid and points every `spacing` along its sides and spokes
// (tolerance from the face's bulge), and the interior samples of the rim edges.
struct RegionSamples {
    std::vector<step::Vec3> points;
    std::vector<double> tolerances;
    std::size_t vertex_count = 0;
    std::vector<step::Vec3> rim_points;
};
RegionSamples region_samples(const Polyhedron& p, const Provider& provider, const FaceSet& region, double spacing,
                             double tol);

// The faces below and at-or-above the median centroid coordinate along the axis
// of largest spread (ties to the later axis).
std::pair<FaceSet, FaceSet> split_region(const Provider& provider, const FaceSet& region);

}  // namespace qel::facet
