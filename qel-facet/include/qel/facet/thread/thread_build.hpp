// Building the exact faces of a thread band: facets that straddle a profile
// corner or a run-out level are cut first, the band's segment groups are then
// split into pieces (by ramp zone, at holes, by turn), and every piece becomes
// one Helicoid or Cylinder face through the face rewrite.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::facet {

// The facets that are to become one face, and the profile segment they lie on.
struct ThreadPiece {
    std::size_t segment = 0;
    std::vector<Id> facets;  // in formation order, not sorted
    bool operator==(const ThreadPiece&) const = default;
};

// Cuts the band's facets that cross the axial level of a run-out ramp along
// that level and reassigns the cut facet set to the profile. Nothing when no
// facet was cut or the reassignment fails; the cuts stay in the model either
// way (the caller's trial edit covers them).
std::optional<ThreadBand> cut_runout(Polyhedron& model, const ThreadBand& band, double tol);

// Cuts the band's facets that straddle a corner of its profile along the
// corner's helix and reassigns the cut facet set. Nothing when the profile is
// empty, no facet was cut or the reassignment fails; the cuts stay either way.
std::optional<ThreadBand> cut_thread_corners(Polyhedron& model, const ThreadBand& band, double tol);

// Removes from the band's groups and rest every facet whose face slot is empty
// (a facet a cut replaced when no reassignment followed).
void drop_removed_facets(const Polyhedron& model, ThreadBand& band);

// The angle of p about the band's axis, unwrapped to the turn that p's axial
// position gives on the helix through the middle of profile segment `segment`;
// NaN becomes the largest finite double. A segment beyond the profile is an
// internal fault.
double helix_angle(const ThreadBand& band, std::size_t segment, const step::Vec3& p);
// The same about the turn through axial position `mid` instead of a segment's middle.
double helix_angle_about(const ThreadBand& band, double mid, const step::Vec3& p);

// 1 + the index of the first of the band's ramps that applies at axial
// position hc (above its level when `above`, else not above it, so a NaN
// position falls under the first ramp of the second kind), 0 for none.
std::size_t ramp_zone(const ThreadBand& band, double hc);

// Whether profile segment `segment` becomes Cylinder faces: the band has no
// ramps and the segment's radius changes by at most tol.
bool cylinder_segment(const ThreadBand& band, std::size_t segment, double tol);

// The three stages of piece formation, each usable on its own.
// Stage 1: per group of at least 20 facets, its facets split by ramp zone.
std::vector<ThreadPiece> zone_pieces(const Polyhedron& model, const ThreadBand& band);
// Between stages 1 and 2: band facets that no piece took and that one piece
// encloses, in edge-connected sets of fewer than 20, join that piece.
void fill_piece_holes(const Polyhedron& model, const ThreadBand& band, const EdgeFaces& incidence,
                      std::vector<ThreadPiece>& pieces);
// Stage 2: a piece with holes cut at the holes' helix angles and split into
// edge-connected parts of at least 20 facets; a piece with one border passes.
std::vector<ThreadPiece> split_piece(const Polyhedron& model, const ThreadBand& band, const EdgeFaces& incidence,
                                     const ThreadPiece& piece);
// Stage 3: a constant-radius piece of a band without ramps split by turn, short
// end turns joined to their neighbour, and each edge-connected part of fewer
// than 20 facets cut off from its turn's largest part joined to the turn it
// shares the most edges with; other pieces pass.
std::vector<ThreadPiece> split_by_turn(const Polyhedron& model, const ThreadBand& band, const ThreadPiece& piece,
                                       double tol);
// All three stages in order.
std::vector<ThreadPiece> form_thread_pieces(const Polyhedron& model, const ThreadBand& band,
                                            const EdgeFaces& incidence, double tol);

// The surface of one piece: a Cylinder for a constant-radius segment of a band
// without ramps, else a Helicoid over the piece's angles and profile extent.
// Nothing when the Helicoid would be degenerate (10000 turns or more, or NaN).
std::optional<step::Surface> thread_piece_surface(const Polyhedron& model, const ThreadBand& band,
                                                  const ThreadPiece& piece, double tol);

// The surface of facets that lie on `count` consecutive profile segments from
// `first` on, taken together: a Helicoid whose profile is those segments'
// polyline, lengthened at its ends as far as the facets reach, over the
// facets' angles. Nothing when it would be degenerate (as above). Used only
// for bands without ramps; a segment beyond the profile is an internal fault.
std::optional<step::Surface> thread_strip_surface(const Polyhedron& model, const ThreadBand& band, std::size_t first,
                                                  std::size_t count, const std::vector<Id>& facets);

// Turns the band into faces as one trial edit (committed when at least one
// piece became a face), then offers the band's rest as surfaces of revolution
// about its axis ("thread run-out"). With `strips` (a smooth profile, whose
// segments only approximate one curved wall) and no ramps, the pieces of the
// first half of the profile's segments become one face and those of the
// second half another, each on a Helicoid through its half of the profile; a
// strip the rewrite refuses falls back to its pieces one by one.
void build_thread_faces(Polyhedron& model, ThreadBand band, const EdgeIdSet& known_bad, double tol,
                        RecognitionResult& result, bool strips = false);

}  // namespace qel::facet
