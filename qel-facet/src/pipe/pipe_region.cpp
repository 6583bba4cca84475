// Growing a tube group's face set over its pipe and refitting the pipe to it.
#include <cmath>
#include <limits>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/pipe/pipe_refine.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "pipe_fit_steps.hpp"

namespace qel::facet {

using step::Surface;
using step::Vec3;

namespace {

// The largest distance of the points from the surface; +infinity once one has
// none, NaN passed over.
double worst_distance(const Surface& s, const std::vector<Vec3>& points) {
    // With no points the result stays 0, so an empty list counts as a perfect fit.
    double worst = 0;
    for (const Vec3& q : points) {
        const std::optional<double> d = surface_distance(s, q);
        if (!d) return kInf;
        if (*d > worst) worst = *d;
    }
    return worst;
}

// How far the pieces' faces lie from their own surfaces.
double pieces_off(const Polyhedron& p, const PipeGroup& g) {
    // The entries of g.tube.pieces are indices into g.pieces. The result is the baseline that
    // grow_pipe_region compares a late pipe with.
    double worst = 0;
    for (std::size_t i : g.tube.pieces) {
        const TubePiece& piece = g.pieces[i];
        for (Id f : piece.faces) {
            if (!qel::at(p.faces, f)) fault("pipe piece face removed");
            worst = std::max(worst, face_vertices_off(p, piece.surface, f));
        }
    }
    return worst;
}

std::string kind_text(const Surface& s) { return "Discriminant(" + std::to_string(s.index()) + ")"; }

void report_neighbours(const Polyhedron& p, const EdgeFaces& edge_faces, const Surface& pipe, const FaceSet& s) {
    if (!switch_on("QF_PIPE_NB")) return;
    for (Id g : set_neighbours(p, edge_faces, s)) {
        const auto& face = qel::at(p.faces, g);
        if (!face) fault("pipe neighbour face removed");
        const std::vector<Vec3> nodes = node_points(p, FaceSet{g});
        Vec3 mean{0, 0, 0};
        for (const Vec3& q : nodes) mean = step::add(mean, q);
        // One scaling does two jobs: it divides the sum by the node count and multiplies by 10,
        // the factor this code uses to print lengths in mm.
        mean = step::scale(mean, 10.0 / static_cast<double>(nodes.size()));
        trace_out("  pipe nb " + std::to_string(g) + ": " + kind_text(face->surface) + " tris " +
                  std::to_string(qel::at(p.tris, g).size()) + " worst " +
                  fixed_text(worst_distance(pipe, nodes) * 10, 3) + " mm at [" + fixed_text(mean[0], 1) + ", " +
                  fixed_text(mean[1], 1) + ", " + fixed_text(mean[2], 1) + "]");
    }
}

}  // namespace

// Starts from the seed set g.s0 and alternates between taking in faces within tol of the pipe and
// refitting the pipe to a wider ring of faces. The pipe and the set are returned together because
// the set was grown against that pipe. Nothing is returned when the pipe explains the faces too
// poorly or gains too few of them.
std::optional<PipeRegion> grow_pipe_region(const Polyhedron& p, const EdgeFaces& edge_faces, const PipeGroup& g,
                                           step::Pipe fitted, double tol) {
    const bool trace = switch_on("QF_TRACE");
    Surface pipe{std::move(fitted)};
    if (g.beside) {
        const double pieces = pieces_off(p, g);
        const double off = worst_distance(pipe, g.nodes);
        if (trace)
            trace_out("pipe (late): pieces off " + fixed_text(pieces * 10, 4) + " mm, pipe " + fixed_text(off * 10, 4) +
                      " mm");
        // A group with g.beside set must be clearly better than its pieces: with pieces off by
        // 0.010, a pipe off by 0.007 is refused and one off by 0.006 or less goes on.
        if (off > 0.6 * pieces) return std::nullopt;
    }
    FaceSet s = g.s0;
    grow_within(tol, p, edge_faces, pipe, s);
    for (int round = 0; round < 4; ++round) {
        FaceSet near;
        // The band is four times wider than the one for growing, so the refit is drawn towards
        // faces the present pipe just misses. They only feed the fit; s itself changes in
        // grow_within alone.
        for (Id f : set_neighbours(p, edge_faces, s))
            if (face_worst(p, pipe, f) <= 4 * tol) near.insert(f);
        if (near.empty()) break;
        FaceSet all = s;
        all.insert(near.begin(), near.end());
        const std::optional<std::pair<Surface, double>> refit = refine_pipe(pipe, node_points(p, all), tol);
        if (!refit) break;
        bool leaves = false;
        // A refit may follow the near faces away from the old ones. It is adopted only if each
        // face already in s stays within tol; otherwise the previous pipe and set stand.
        for (Id f : s)
            if (face_worst(p, refit->first, f) > tol) {
                leaves = true;
                break;
            }
        if (leaves) {
            if (trace) trace_out("pipe refit: worst " + fixed_text(refit->second * 10, 3) + " mm, region leaves it");
            break;
        }
        pipe = refit->first;
        const std::size_t before = s.size();
        grow_within(tol, p, edge_faces, pipe, s);
        if (trace)
            trace_out("pipe refit: " + std::to_string(near.size()) + " near, worst " +
                      fixed_text(refit->second * 10, 3) + " mm, region " + std::to_string(before) + " -> " +
                      std::to_string(s.size()));
        // The refitted pipe is kept even when it brought in no further face; only the search ends.
        if (s.size() == before) break;
    }
    report_neighbours(p, edge_faces, pipe, s);
    if (!g.beside) {
        // The unsigned difference relies on s still holding at least as many faces as g.s0. With 5
        // pieces, a gain of 4 faces is refused and a gain of 5 is enough.
        const std::size_t gained = s.size() - g.s0.size();
        if (gained < g.tube.pieces.size()) {
            if (trace)
                trace_out("pipe: " + std::to_string(g.tube.pieces.size()) + " pieces + " + std::to_string(gained) +
                          " more: rounds, not a pipe");
            return std::nullopt;
        }
    }
    return PipeRegion{std::move(pipe), std::move(s)};
}

}  // namespace qel::facet
