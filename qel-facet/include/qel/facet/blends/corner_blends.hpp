// Corner blends: where three or more fillets meet, recognition leaves a cluster
// of small faces (bits of balls, tori, short cylinders, tiny planes and height
// fields). The clusters are found, screened, and each is replaced by one ball,
// torus or height-field face.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// True when face f's nodes span at most 1.5 r along the unit axis through
// `origin` (NaN projections passed over); true for a face without nodes.
bool short_along_axis(const Polyhedron& p, Id f, const step::Vec3& origin, const step::Vec3& axis, double r);

// True when face f may start or join a corner cluster: a plane face of at most
// 2 mesh triangles, a short cylinder or cone, a torus with 1.2 minor > major,
// any sphere or height field; and its node box is at most 4 times across the
// largest radius of itself and its curved neighbours. A removed face gives
// false; an id beyond the face table is an internal fault. `map` must be
// current for the model.
bool corner_piece(const EdgeFaces& map, const Polyhedron& p, Id f);

// One cluster of corner pieces with the fillets around it.
struct CornerCluster {
    FaceSet faces;
    std::uint64_t fillets = 0;  // fillet faces around the cluster
    bool mixed = false;         // the fillet radii differ by more than 2 % of the largest
    double rmax = 0;            // the largest fillet radius
    bool operator==(const CornerCluster&) const = default;
};

// The clusters where at least three fillets running in different directions
// meet, at most 4 rmax across, in the order of their smallest seed face. Reads
// the model only; with `trace` it prints a line per cluster it measures.
std::vector<CornerCluster> corner_clusters(const Polyhedron& p, bool trace);

// Replaces each corner cluster by one face, labelled "corner": a ball when one
// carries all its vertices within tol, else the refined torus of its largest
// torus piece, else (fillets of mixed radii) a height field over the mean
// plane. Returns the ids of the faces it made.
FaceSet corner_blends(Polyhedron& p, double tol, RecognitionResult& result);

}  // namespace qel::facet
