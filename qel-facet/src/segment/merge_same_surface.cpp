// Merge of same-surface faces. Neighbouring faces of one curved kind (cylinder,
// cone, torus, sphere) are joined pairwise when each one's triangle corners lie
// within tol of the other's surface and they do not both border one thread
// face; the pairs are tested on the unchanged model, and joined faces form
// groups transitively. Each group then goes over to the surface of its member
// with most triangles, unchanged, when that surface carries every corner of
// every member; the face rewrite keeps or refuses the merge as a whole.
#include "qel/facet/segment/merge_same_surface.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_groups.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/thread/thread_faces.hpp"

namespace qel::facet {
namespace {

bool curved(const step::Surface& s) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Cylinder:
    case step::SurfaceKind::Cone:
    case step::SurfaceKind::Torus:
    case step::SurfaceKind::Sphere: return true;
    default: return false;
    }
}

std::uint64_t& counter_of(RecognitionResult& r, const step::Surface& s) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Cylinder: return r.cylinders;
    case step::SurfaceKind::Cone: return r.cones;
    case step::SurfaceKind::Torus: return r.tori;
    default: return r.spheres;
    }
}

constexpr std::size_t kWorkerCorners = 1 << 16;   // corner lists this long are judged on the workers
constexpr std::size_t kCornerStretch = 1 << 14;   // ... in stretches of this many corners

// Every corner within tol of the surface; a NaN or undefined distance fails.
// A large face's corners (a torus of a million triangles, once per pair and
// once per group it joins) are judged in stretches on the workers; the answer
// is the same conjunction.
bool corners_within(const Polyhedron& p, const std::vector<Id>& corners, const step::Surface& surface, double tol) {
    const auto on = [&](std::size_t i) {
        const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, corners[i]));
        return d && *d <= tol;
    };
    if (corners.size() >= kWorkerCorners) return parallel_all_of(corners.size(), kCornerStretch, on);
    for (std::size_t i = 0; i < corners.size(); ++i)
        if (!on(i)) return false;
    return true;
}

using CornerCache = std::unordered_map<Id, std::vector<Id>, IdHash>;

bool corners_on_surface(CornerCache& cache, double tol, const Polyhedron& p, const step::Surface& surface, Id f) {
    auto it = cache.find(f);
    if (it == cache.end()) it = cache.emplace(f, face_tri_corners(p, f)).first;
    return corners_within(p, it->second, surface, tol);
}

}  // namespace

std::vector<Id> face_tri_corners(const Polyhedron& p, Id f) { return tri_vertex_ids(p, qel::at(p.tris, f)); }

void merge_same_surface(Polyhedron& p, double tol, RecognitionResult& result) {
    EdgeFaces incidence = edge_faces(p.faces);
    FaceUnion joined;
    CornerCache cache;
    for (const auto& [g, h] : neighbour_pairs(incidence)) {
        const auto& fg = qel::at(p.faces, g);
        const auto& fh = qel::at(p.faces, h);
        if (!fg || !fh || !curved(fg->surface) || !curved(fh->surface)) continue;
        if (share_thread_face(p, incidence, g, h)) continue;
        if (fg->surface.index() != fh->surface.index()) continue;
        if (!corners_on_surface(cache, tol, p, fg->surface, h) || !corners_on_surface(cache, tol, p, fh->surface, g))
            continue;
        joined.join(g, h);
    }
    const std::map<Id, FaceSet> groups = joined.groups();
    if (groups.empty()) return;
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    for (const auto& [root, members] : groups) {
        Id chosen = *members.begin();
        for (const Id f : members)
            if (qel::at(p.tris, f).size() >= p.tris[chosen].size()) chosen = f;
        const auto& slot = qel::at(p.faces, chosen);
        if (!slot) fault("merge_same_surface: chosen face removed");
        const step::Surface surface = slot->surface;
        const bool carried = std::all_of(members.begin(), members.end(), [&](Id f) {
            return corners_within(p, face_tri_corners(p, f), surface, tol);
        });
        if (!carried) continue;
        const RewriteResult outcome = rewrite_faces(p, members, surface, known_bad, tol, &incidence);
        if (switch_on("QF_TRACE"))
            trace_out("  same-surface merge: " + std::to_string(members.size()) + " faces -> " +
                      (outcome ? "\trejected " + outcome->message : std::string("one")));
        if (outcome) continue;
        std::uint64_t& counter = counter_of(result, surface);
        counter -= std::min<std::uint64_t>(counter, members.size() - 1);
    }
}

}  // namespace qel::facet
