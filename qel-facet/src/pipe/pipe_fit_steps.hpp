// The stages a tube group passes through inside fit_pipe: the spine, radius
// and frame search, the growth and refit of its face set, and the rewrite.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/pipe/tube_groups.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// What the stages of one group share.
struct PipeGroup {
    const std::vector<TubePiece>& pieces;
    const TubeGroup& tube;
    const std::vector<BesideFace>* beside;  // set in late mode
    FaceSet s0;                             // piece faces plus the beside faces
    std::vector<step::Vec3> nodes;          // node points of s0, ascending vertex id
    double r = 0;                           // median tube radius of the pieces
};

// The positions of the nodes of a face set, ascending vertex id.
std::vector<step::Vec3> node_points(const Polyhedron& p, const FaceSet& faces);

// Spine samples and median radius of the group's pieces (plus the beside
// samples), the dump, and the search over pole counts and reference
// directions; nothing ("no fit" traced) when no candidate is acceptable.
std::optional<step::Pipe> find_pipe_frame(const Polyhedron& p, PipeGroup& g, double tol);

// Grows the face set over the pipe and refits it; nothing when the late check
// or the gain check refuses the group.
struct PipeRegion {
    step::Surface pipe;
    FaceSet faces;
};
std::optional<PipeRegion> grow_pipe_region(const Polyhedron& p, const EdgeFaces& edge_faces, const PipeGroup& g,
                                           step::Pipe pipe, double tol);

// Replaces the region's faces by faces on the pipe: whole, then halves at
// pi / 2 and at 0. True on success; `regions` and `reason` describe the last
// rewrite that ran.
struct PipeRewrite {
    bool ok = false;
    std::size_t regions = 0;
    std::string reason;
};
PipeRewrite rewrite_pipe(Polyhedron& p, EdgeFaces& edge_faces, const EdgeIdSet& entry_bad, const PipeRegion& region,
                         double tol);

}  // namespace qel::facet
