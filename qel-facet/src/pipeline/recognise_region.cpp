// Region recognition, in order: grow the region by rings of edge neighbours;
// build its triangles (vertices renumbered in order of first use, triangles in
// ascending model id) into a fresh solid and run the pipeline on it; turn the
// faces found into pieces over the model's triangles; hand triangles that no
// kept face covers to the piece that shares most of their sides, pass after
// pass; rebuild the region from the pieces and keep the result only when it is
// simpler. The model's recognition report is not touched.
#include "qel/core/sorting.hpp"
#include "qel/facet/pipeline/recognise_region.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "../mesh/triangle_sides.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/apply_segments.hpp"
#include "qel/facet/segment/rebuild.hpp"

namespace qel::facet {
namespace {

constexpr double kMinRebuildLimit = 0.001;  // 0.01 mm: the rebuild may always move nodes this far
constexpr std::uint8_t kRecognitionBits = 0x3f;  // flags that ask for recognition work

bool is_plane(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    return face && std::holds_alternative<step::Plane>(face->surface);
}

FaceSet grown_region(const Polyhedron& p, const FaceSet& region, unsigned rings) {
    const EdgeFaces ef = edge_faces(p.faces);
    FaceSet set = region;
    for (unsigned r = 0; r < rings; ++r) {
        std::vector<Id> ring;
        for (const Id f : set) {
            const auto& face = qel::at(p.faces, f);
            if (!face) continue;
            for (const step::Loop& loop : face->loops)
                for (const step::EdgeUse& use : loop)
                    if (const auto it = ef.find(use.edge); it != ef.end())
                        for (const FaceUse& u : it->second) ring.push_back(u.face);
        }
        set.insert(ring.begin(), ring.end());
    }
    return set;
}

// The faces of the pipeline's solid as pieces over model triangles.
std::vector<Piece> region_pieces(const Polyhedron& local, const std::vector<Id>& region_tris, bool keep_planes) {
    std::vector<Piece> out;
    for (Id f = 0; f < local.faces.size(); ++f) {
        const auto& face = local.faces[f];
        if (!face) continue;
        std::vector<Id> tris;
        for (const Id t : qel::at(local.tris, f)) tris.push_back(qel::at(region_tris, t));
        if (tris.empty() || (!keep_planes && std::holds_alternative<step::Plane>(face->surface))) continue;
        out.push_back(Piece{std::move(tris), face->surface});
    }
    return out;
}

// Gives every region triangle that no piece holds to the piece holding most
// of the triangles across its sides (ties to the smaller piece index), in
// passes, each assignment counting for the triangles after it. False when a
// pass assigns nothing.
bool assign_leftovers(const Polyhedron& p, const std::vector<Id>& region_tris, std::vector<Piece>& pieces) {
    std::unordered_map<Id, std::size_t, IdHash> tri_piece;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (const Id t : pieces[i].tris) tri_piece[t] = i;
    std::vector<Id> leftovers;
    for (const Id t : region_tris)
        if (!tri_piece.contains(t)) leftovers.push_back(t);
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> sides;
    for (const Id t : region_tris)
        for (const auto& [a, b] : sides_of(qel::at(p.triangles, t))) sides[pair_key(a, b)].push_back(t);

    while (!leftovers.empty()) {
        std::vector<Id> still;
        for (const Id t : leftovers) {
            std::map<std::size_t, std::uint64_t> counts;  // ascending piece index
            for (const auto& [a, b] : sides_of(qel::at(p.triangles, t)))
                for (const Id x : sides.at(pair_key(a, b)))
                    if (const auto it = tri_piece.find(x); it != tri_piece.end()) ++counts[it->second];
            if (counts.empty()) {
                still.push_back(t);
                continue;
            }
            std::size_t best = counts.begin()->first;
            for (const auto& [i, n] : counts)
                if (n > counts[best]) best = i;
            tri_piece[t] = best;
            pieces[best].tris.push_back(t);
        }
        if (still.size() == leftovers.size()) return false;
        leftovers = std::move(still);
    }
    return true;
}

}  // namespace

std::variant<RecogniseDone, std::string> recognise_region(Polyhedron& p, const FaceSet& region, unsigned rings,
                                                          double tol, double angle, std::uint8_t flags,
                                                          bool keep_planes, double rebuild_limit) {
    std::vector<Id> faces;
    for (const Id f : grown_region(p, region, rings))
        if (qel::at(p.faces, f)) faces.push_back(f);
    const std::vector<Id> region_tris = sorted_union(p.tris, faces);
    if (region_tris.empty()) return std::string("no triangles");

    std::unordered_map<Id, Id, IdHash> local_id;
    Points local_vertices;
    std::vector<Triangle> local_tris;
    local_tris.reserve(region_tris.size());
    for (const Id t : region_tris) {
        Triangle lt{};
        const Triangle& tri = qel::at(p.triangles, t);
        for (int k = 0; k < 3; ++k) {
            const auto [it, added] = local_id.try_emplace(tri[k], local_vertices.size());
            if (added) local_vertices.push_back(qel::at(p.vertices, tri[k]));
            lt[k] = it->second;
        }
        local_tris.push_back(lt);
    }
    Polyhedron local = build_polyhedron(local_vertices, local_tris, tol);
    run_pipeline(local, tol, angle, flags);

    std::vector<Piece> pieces = region_pieces(local, region_tris, keep_planes);
    if (pieces.empty()) return std::string("no shape but planes");
    if (!assign_leftovers(p, region_tris, pieces)) return std::string("triangles the analysis left out");

    const auto planes_before = static_cast<std::uint64_t>(
        std::count_if(faces.begin(), faces.end(), [&](Id f) { return is_plane(p, f); }));
    Polyhedron copy = clone_polyhedron(p);
    const std::size_t piece_count = pieces.size();
    const double limit = std::isnan(rebuild_limit) ? kMinRebuildLimit : std::max(rebuild_limit, kMinRebuildLimit);
    auto rebuilt = rebuild(p, faces, std::move(pieces), limit, tol);
    if (auto* why = std::get_if<std::string>(&rebuilt)) return std::move(*why);
    const RebuildResult& done = std::get<RebuildResult>(rebuilt);
    const bool trace = switch_on("QF_TRACE");
    if (trace)
        trace_out("recognise: " + std::to_string(faces.size()) + " faces -> " + std::to_string(piece_count) +
                  " pieces, " + std::to_string(done.attempts) + " dropped");

    std::vector<Id> made;
    for (const Id f : done.piece_faces)
        if (f != kNoFace) made.push_back(f);
    sort_distinct(made);
    const std::uint64_t before = faces.size(), after = made.size();

    if (!((flags & kRecognitionBits) == 0 && keep_planes)) {
        const auto planes_after =
            static_cast<std::uint64_t>(std::count_if(made.begin(), made.end(), [&](Id f) { return is_plane(p, f); }));
        if (after > before || (after == before && planes_after >= planes_before)) {
            p = std::move(copy);
            if (trace)
                trace_out("recognise: " + std::to_string(before) + " -> " + std::to_string(after) +
                          " faces, not simpler");
            return std::string("no simpler result");
        }
    }
    return RecogniseDone{done.max_move, before, after};
}

}  // namespace qel::facet
