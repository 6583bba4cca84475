// The screen stage B runs over its rounds before writing any of them: torus
// pieces and rounds of a helical sweep stay planes, torus pieces that nearly
// coincide are set aside with the rounds lying on them, rounds that are really
// polygonal prisms stay planes, a model with many such prisms is taken as
// low-poly, and the rest grow over thin facets beside them.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// A torus piece taken out of the candidates: its surface, the distance within
// which it carries a round (a tenth of its minor radius) and its facet count.
struct ScatteredTorus {
    step::Torus surface;
    double carry_tol = 0;
    std::size_t facet_count = 0;
};

struct RoundScreen {
    std::vector<Shape> rounds;               // the screened rounds, in their order
    std::vector<ScatteredTorus> scattered;   // largest facet count first
    std::vector<std::string> notes;          // "polygon kept" notes, then "low-poly plane kept" ones
    double model_sagitta = 0;
    bool low_poly = false;
};

// The face ids of every candidate of both lists.
std::unordered_set<Id, IdHash> blend_face_set(const std::vector<TorusCandidate>& first,
                                              const std::vector<TorusCandidate>& second);

// Screens the rounds; `tori` (the first candidate list) loses its scattered
// pieces. `blend_faces` never join a round. The model is not changed.
RoundScreen screen_rounds(const Provider& provider, std::vector<Shape> rounds, std::vector<TorusCandidate>& tori,
                          const std::unordered_set<Id, IdHash>& blend_faces, double tol);

// Step 0 of the screen: torus candidates and rounds whose facets slide along a
// screw motion pitched by 20 tol or more are pieces of a helical sweep, a
// thread or a twisted wall that the torus, cone or cylinder follows only
// locally. They leave their lists and their facets stay planes, so that no
// later step copies them along the helix or joins them into pipes. The motion
// must explain the samples clearly better than a pure turn about its own axis
// and one about the piece's (a quarter of their squared residuals or less),
// each half of the samples must give it again, and it must turn more than it
// slides. A torus is judged on the vertices inside its facet set, at least 12,
// with their mean normals; a round, often a strip one facet wide, on its
// facets' centroids and normals, and only when they pin the motion's axis
// (`screw_axis_margin` of 0.05 or more).
void drop_screw_pieces(const Provider& provider, std::vector<Shape>& rounds, std::vector<TorusCandidate>& tori,
                       double tol);

// The polygon judgement of one round from its facet step (degrees) and
// sagitta against the model's: the side count rounded (0 when negative) and
// whether the round is coarse.
struct PolygonVerdict {
    static constexpr std::uint64_t kPolygonSides = 8;  // rounds of this many sides or fewer are polygons
    std::uint64_t n = 0;
    bool coarse = false;
    bool polygon() const { return n <= kPolygonSides || coarse; }
};
PolygonVerdict polygon_verdict(double step, double sagitta, double model_step, double model_sagitta);

// Whether the round bends away from the chord across its own sweep by no more
// than `tol` at its wider end: such a strip fits a plane as well as it fits
// the round, so it is no evidence of a cylinder or cone (a noisy flat patch
// found as a round of several metres over a fraction of a degree).
bool near_flat_round(const Shape& round, double tol);

// Whether p polygon rounds against k kept ones make the model low-poly.
bool low_poly_model(std::size_t p, std::size_t k);

}  // namespace qel::facet
