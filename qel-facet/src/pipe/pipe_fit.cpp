// The pipe fit: tube groups formed from the pieces, screened, fitted, grown
// and rewritten one after the other.
#include "qel/facet/pipe/pipe_fit.hpp"

#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "pipe_fit_steps.hpp"

namespace qel::facet {

namespace {

// The late trace of a group: how far each piece face lies off its own surface.
void trace_late_group(const Polyhedron& p, const std::vector<TubePiece>& pieces, const TubeGroup& g) {
    trace_out("pipe (late): " + std::to_string(g.pieces.size()) + " pieces with one off its surface");
    for (std::size_t i : g.pieces) {
        const TubePiece& piece = pieces[i];
        std::string surface = step::to_text(piece.surface);
        if (surface.size() > 140) surface.resize(140);
        for (Id f : piece.faces) {
            const double off = face_vertices_off(p, piece.surface, f);
            trace_out("  piece " + std::to_string(f) + ": off " + fixed_text(off * 10, 4) + " mm, " +
                      std::to_string(qel::at(p.tris, f).size()) + " tris, " + surface);
        }
    }
}

// The fewest tori a tube group needs before its spine is searched.
constexpr std::size_t kGroupTori = 6;

// Whether the pieces hold enough tori for any one group of them to pass the
// screen below. A group's tori are pieces, so with fewer tori in all no group
// can pass, and the whole-model tables and the group walks (over a candidate
// that may cover a million-facet torus) are not worth building. Every piece
// must be a tube surface, as the group walk demands of each seed.
bool enough_tori(const std::vector<TubePiece>& pieces) {
    std::size_t tori = 0;
    for (const TubePiece& piece : pieces) {
        if (!is_tube_surface(piece.surface)) fault("internal error: entered unreachable code");
        if (std::holds_alternative<step::Torus>(piece.surface)) ++tori;
    }
    return tori >= kGroupTori;
}

// True when the group goes on to the spine search.
bool passes_screen(const Polyhedron& p, const std::vector<TubePiece>& pieces, const TubeGroup& g, bool late,
                   bool trace) {
    if (late) {
        if (g.pieces.size() < 2) return false;
        if (trace) trace_late_group(p, pieces, g);
        return true;
    }
    if (g.tori < kGroupTori || g.coaxial_tori) return false;
    const std::size_t between = g.faces.size() - g.piece_faces.size();
    if (between < g.piece_faces.size()) {
        if (trace)
            trace_out("pipe: " + std::to_string(g.pieces.size()) + " pieces (" + std::to_string(g.piece_faces.size()) +
                      " facets) + " + std::to_string(between) + " between: rounds, not a pipe");
        return false;
    }
    return true;
}

}  // namespace

PipeFitResult fit_pipe(Polyhedron& p, const std::vector<TubePiece>& pieces, double tol,
                       const std::vector<BesideFace>* beside) {
    PipeFitResult result;
    const bool trace = switch_on("QF_TRACE");
    if (trace) trace_out("pipes: " + std::to_string(pieces.size()) + " tube pieces");
    // Fewer pieces than a group's tori cannot make a tube group; the return also
    // keeps a small model away from `enough_tori`'s demand on every piece.
    if (!beside && pieces.size() < kGroupTori) return result;
    if (!beside && !enough_tori(pieces)) return result;

    EdgeFaces edge_faces = qel::facet::edge_faces(p.faces);
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet entry_bad(bad.begin(), bad.end());
    const FaceToPiece owner = face_to_piece(pieces);
    std::set<std::size_t> used;

    for (std::size_t seed = 0; seed < pieces.size(); ++seed) {
        if (used.count(seed)) continue;
        if (!is_tube_surface(pieces[seed].surface)) fault("internal error: entered unreachable code");
        const TubeGroup tube = form_tube_group(p, edge_faces, pieces, owner, used, seed);
        if (!passes_screen(p, pieces, tube, beside != nullptr, trace)) continue;

        PipeGroup g{pieces, tube, beside, tube.piece_faces, {}, 0};
        if (beside)
            for (const BesideFace& b : *beside) g.s0.insert(b.face);
        const std::optional<step::Pipe> pipe = find_pipe_frame(p, g, tol);
        if (!pipe) continue;
        const std::optional<PipeRegion> region = grow_pipe_region(p, edge_faces, g, *pipe, tol);
        if (!region) continue;
        const PipeRewrite done = rewrite_pipe(p, edge_faces, entry_bad, *region, tol);
        if (trace)
            trace_out("pipe: " + std::to_string(tube.pieces.size()) + " pieces (" + std::to_string(tube.tori) +
                      " tori) + " + std::to_string(region->faces.size() - g.s0.size()) + " more r " +
                      fixed_text(g.r * 10, 3) + " in " + std::to_string(done.regions) + " faces -> " +
                      (done.ok ? std::string("ok") : "rejected " + done.reason));
        if (done.ok) {
            result.replaced.insert(region->faces.begin(), region->faces.end());
            ++result.pipes;
        }
    }
    return result;
}

}  // namespace qel::facet
