// The remodel driver. It chooses the parts around the face (the face's own
// free-form cluster sets the size limit, level 1 is always tried, larger levels
// only while they stay within four times that cluster), then per part, largest
// first and each on the solid as it was at the start: segment the part's
// triangles, fold small pieces into shaped neighbours, rebuild, and keep the
// result only when the solid has fewer live faces and no more free-form faces.
#include "qel/facet/remodel/remodel_parts.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/remodel/region_segmentation.hpp"
#include "qel/facet/remodel/small_pieces.hpp"
#include "qel/facet/tidy/tidy_candidate.hpp"

namespace qel::facet {
namespace {

constexpr double kMinSegmentTol = 0.01;  // 0.1 mm: the segmentation never works finer
constexpr double kRebuildLimit = 0.1;    // 1 mm: how far the rebuild may move a node
constexpr unsigned kDepths = 3;          // part levels tried around the face
constexpr std::uint64_t kSizeFactor = 4; // a level may hold this many times the face's cluster

// HeightField, TubeField, Pipe and Extrusion: the kinds a remodel tries to replace.
bool is_free_form(const step::Surface& s) { return !is_analytic(s); }

std::uint64_t live_faces(const Polyhedron& p) {
    return static_cast<std::uint64_t>(
        std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f.has_value(); }));
}

std::uint64_t free_form_faces(const Polyhedron& p) {
    return static_cast<std::uint64_t>(std::count_if(
        p.faces.begin(), p.faces.end(), [](const auto& f) { return f && is_free_form(f->surface); }));
}

std::vector<Id> all_live(const Polyhedron& p) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) out.push_back(f);
    return out;
}

}  // namespace

std::vector<Id> remodel_part(const Polyhedron& p, Id f, unsigned depth) {
    const EdgeFaces ef = edge_faces(p.faces);
    FaceSet part{f};
    std::vector<Id> stack{f};
    while (!stack.empty()) {
        const Id g = stack.back();
        stack.pop_back();
        for (const Id n : face_neighbours(p, ef, g))
            if (is_free_form(p.faces[n]->surface) && part.insert(n).second) stack.push_back(n);
    }
    for (unsigned d = 0; d < depth; ++d) {
        std::vector<Id> ring;
        for (const Id g : part) {
            const auto n = face_neighbours(p, ef, g);
            ring.insert(ring.end(), n.begin(), n.end());
        }
        part.insert(ring.begin(), ring.end());
    }
    return {part.begin(), part.end()};
}

std::variant<std::vector<std::vector<Id>>, std::string> remodel_candidates(const Polyhedron& p, Id f, bool whole) {
    if (whole) return std::vector<std::vector<Id>>{all_live(p)};
    if (!is_live_face(p, f)) return std::string("no such face");
    const std::uint64_t limit = kSizeFactor * sorted_union(p.tris, remodel_part(p, f, 0)).size();
    std::vector<std::vector<Id>> levels;
    for (unsigned d = 1; d <= kDepths; ++d) levels.push_back(remodel_part(p, f, d));
    std::size_t top = 0;  // index of the largest level tried
    for (std::size_t k = levels.size(); k-- > 1;)
        if (sorted_union(p.tris, levels[k]).size() <= limit) {
            top = k;
            break;
        }
    std::vector<std::vector<Id>> out;
    for (std::size_t k = top + 1; k-- > 0;) out.push_back(std::move(levels[k]));
    return out;
}

std::variant<RemodelDone, std::string> remodel_parts(Polyhedron& p, Id f, bool whole, double t) {
    auto candidates = remodel_candidates(p, f, whole);
    if (auto* why = std::get_if<std::string>(&candidates)) return std::move(*why);
    const double seg_tol = std::isnan(2 * t) ? kMinSegmentTol : std::max(2 * t, kMinSegmentTol);
    std::string why = "nothing simpler fits";
    for (const std::vector<Id>& part : std::get<std::vector<std::vector<Id>>>(candidates)) {
        const std::vector<Id> tris = sorted_union(p.tris, part);
        std::vector<Piece> pieces = remodel_region(p, tris, seg_tol);
        merge_small_pieces(p, pieces, seg_tol);
        if (switch_on("SEG_TRACE")) {
            std::size_t shaped = 0, free_tris = 0;
            for (const Piece& piece : pieces) {
                if (piece.surface) ++shaped;
                else free_tris += piece.tris.size();
            }
            trace_err("remodel: part of " + std::to_string(part.size()) + " faces, " + std::to_string(tris.size()) +
                      " tris: " + std::to_string(pieces.size()) + " pieces (" + std::to_string(shaped) + " shaped, " +
                      std::to_string(free_tris) + " tris freeform)");
        }
        const std::uint64_t before = live_faces(p);
        Polyhedron copy = clone_polyhedron(p);
        auto rebuilt = rebuild(p, part, std::move(pieces), kRebuildLimit, 4 * t);
        if (auto* reason = std::get_if<std::string>(&rebuilt)) {
            why = std::move(*reason);
            continue;
        }
        const std::uint64_t after = live_faces(p);
        if (after < before && free_form_faces(p) <= free_form_faces(copy))
            return RemodelDone{std::move(std::get<RebuildResult>(rebuilt)), before, after};
        p = std::move(copy);
        why = "nothing simpler fits";
    }
    return why;
}

}  // namespace qel::facet
