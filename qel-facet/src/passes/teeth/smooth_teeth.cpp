// Tooth smoothing. The region is every pipe face with its analytic neighbours.
// Up to six sweeps hand each region triangle whose side neighbours lie in at
// least two other-face entries to the other face that most of them belong to,
// provided the triangle lies within half the tolerance of that face's surface;
// each sweep decides on the owners as they were at its start. The triangles
// that end with another owner are grouped by shared corners, and each group's
// faces are rebuilt by regroup_n on a full copy's guard. Faces renamed by a
// rebuild are followed in later groups.
#include "qel/facet/passes/smooth_teeth.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

constexpr int kTriangleSweeps = 6;  // triangle-level sweeps at most

// Kinds missing here stay out of the region, so their triangles cast no votes and those faces are
// never offered as new owners.
bool region_kind(const step::Surface& s) {
    switch (step::kind_of(s)) {
        case step::SurfaceKind::Plane:
        case step::SurfaceKind::Cylinder:
        case step::SurfaceKind::Cone:
        case step::SurfaceKind::Torus:
        case step::SurfaceKind::Sphere:
        case step::SurfaceKind::Pipe: return true;
        default: return false;
    }
}

// Takes one ring only: a neighbour's own neighbours join just when they border a pipe themselves.
std::set<Id> region_faces(const Polyhedron& p) {
    const EdgeFaces map = edge_faces(p.faces);
    std::set<Id> region;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || step::kind_of(p.faces[f]->surface) != step::SurfaceKind::Pipe) continue;
        region.insert(f);
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& u : loop) {
                const auto it = map.find(u.edge);
                if (it == map.end()) continue;
                for (const FaceUse& use : it->second)
                    if (p.faces[use.face] && region_kind(p.faces[use.face]->surface)) region.insert(use.face);
            }
    }
    return region;
}

using Owners = std::map<Id, Id>;
using SideTris = std::unordered_map<PairKey, std::vector<Id>, PairKeyHash>;

// The face triangle t goes to in this sweep, if any.
std::optional<Id> new_owner(const Polyhedron& p, const SideTris& side_tris, const Owners& owners, Id t, Id own,
                            double tol) {
    // Holds one entry per side, so at most three, and a face met across two sides stands twice;
    // the repeats are the votes.
    std::vector<Id> cands;
    for (const PairKey& k : triangle_sides(qel::at(p.triangles, t))) {
        const std::vector<Id>& list = entry(side_tris, k);
        // The side lists hold region triangles only, so a side facing a triangle outside the
        // region finds no other one and casts no vote.
        const auto n = std::find_if(list.begin(), list.end(), [t](Id u) { return u != t; });
        if (n == list.end()) continue;
        const Id g = entry(owners, *n);
        if (g != own) cands.push_back(g);
    }
    // Two foreign sides are enough even when they name different faces; then each has one vote and
    // distance decides.
    if (cands.size() < 2) return std::nullopt;
    std::optional<Id> best;
    std::size_t best_count = 0;
    double best_dist = std::numeric_limits<double>::infinity();
    for (Id g : cands) {
        const double d = triangle_distance(p, p.faces[g]->surface, t);
        // Written as a negated comparison so that a distance that is not a number is rejected too.
        if (!(d <= 0.5 * tol)) continue;
        const auto count = static_cast<std::size_t>(std::count(cands.begin(), cands.end(), g));
        // Votes outrank distance: with candidates 7, 9, 9 both within reach, 9 wins with two votes
        // even if 7 is nearer. On equal votes the nearer face wins, and on equal distance the
        // later side's.
        if (!best || count > best_count || (count == best_count && d <= best_dist)) {
            best = g;
            best_count = count;
            best_dist = d;
        }
    }
    return best;
}

// Flood fill over shared corners. `taken` puts each moved triangle in exactly one group, so no
// triangle is handed over twice by different rebuilds.
std::vector<std::vector<Id>> groups_of(const Polyhedron& p, const std::vector<Id>& moved) {
    std::unordered_map<Id, std::vector<Id>, IdHash> by_vertex;
    for (Id t : moved)
        for (Id v : p.triangles[t]) by_vertex[v].push_back(t);
    std::set<Id> taken;
    std::vector<std::vector<Id>> groups;
    for (Id t : moved) {
        if (!taken.insert(t).second) continue;
        std::vector<Id> g{t};
        // Goes by index because `g` grows inside the loop, which would invalidate the iterators of
        // a range loop.
        for (std::size_t i = 0; i < g.size(); ++i)
            for (Id v : p.triangles[g[i]])
                for (Id u : by_vertex[v])
                    if (taken.insert(u).second) g.push_back(u);
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace

// Returns the number of groups rebuilt. The sweeps work on the owner map alone; the model is first
// touched in the group loop, so a run in which nothing moves leaves it as it was.
std::uint64_t smooth_teeth(Polyhedron& p, double tol) {
    const std::set<Id> region = region_faces(p);
    Owners initial;
    for (Id f : region)
        for (Id t : p.tris[f]) initial[t] = f;
    // Built once, since the sweeps change who owns a triangle but not which triangles share a
    // side.
    SideTris side_tris;
    for (const auto& [t, f] : initial)
        for (const PairKey& k : triangle_sides(qel::at(p.triangles, t))) side_tris[k].push_back(t);
    Owners owners = initial;
    for (int sweep = 0; sweep < kTriangleSweeps && !owners.empty(); ++sweep) {
        // Collected first and applied after the scan, so that no decision sees a change from its
        // own sweep and the result does not hang on triangle order.
        std::vector<std::pair<Id, Id>> changes;
        for (const auto& [t, own] : owners)
            if (const std::optional<Id> g = new_owner(p, side_tris, owners, t, own, tol)) changes.emplace_back(t, *g);
        if (changes.empty()) break;
        for (const auto& [t, g] : changes) owners[t] = g;
    }
    std::vector<Id> moved;
    // Compares with the first owner, so a triangle that wandered off and came back in a later
    // sweep is not counted as moved.
    for (const auto& [t, f] : owners)
        if (entry(initial, t) != f) moved.push_back(t);
    if (moved.empty()) return 0;
    std::map<Id, Id> renamed;
    // Follows chains: if 4 became 9 and 9 later became 12, face 4 is now found as 12.
    const auto follow = [&](Id f) {
        for (auto it = renamed.find(f); it != renamed.end(); it = renamed.find(f)) f = it->second;
        return f;
    };
    std::uint64_t count = 0;
    for (const std::vector<Id>& group : groups_of(p, moved)) {
        std::set<Id> ids;
        // Both the faces that lose triangles and those that gain them must be rebuilt together.
        for (Id t : group) ids.insert(entry(initial, t)), ids.insert(entry(owners, t));
        const std::vector<Id> faces(ids.begin(), ids.end());
        std::vector<Id> now;
        for (Id f : faces) now.push_back(follow(f));
        if (std::any_of(now.begin(), now.end(), [&](Id f) { return !qel::at(p.faces, f); })) continue;
        const std::set<Id> in_group(group.begin(), group.end());
        std::vector<Piece> pieces;
        // `faces[i]` and `now[i]` are the same face under its id at the start and its current one.
        // The owner map knows only the former, the model only the latter, so the two lists must
        // stay in step.
        for (std::size_t i = 0; i < faces.size(); ++i) {
            Piece piece{{}, p.faces[now[i]]->surface};
            // Starts from the face's current triangles, which keeps what earlier groups gave it or
            // took from it.
            for (Id t : p.tris[now[i]])
                if (!in_group.count(t)) piece.tris.push_back(t);
            for (Id t : group)
                if (entry(owners, t) == faces[i]) piece.tris.push_back(t);
            pieces.push_back(std::move(piece));
        }
        // A group that would use up a whole face is passed over; teeth are moved, faces are not
        // removed.
        if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& q) { return q.tris.empty(); })) continue;
        // Taken before the rebuild so that a failed one can be undone whole and later groups start
        // from a sound state.
        Polyhedron backup = clone_polyhedron(p);
        const RegroupResult done = regroup_n(p, now, pieces);
        const auto* made = std::get_if<std::vector<Id>>(&done);
        if (switch_on("QF_TRACE"))
            trace_out("teeth " + std::to_string(group.size()) + " tris, faces " + id_list_text(now) + ": " +
                      (made ? "Ok(" + id_list_text(*made) + ")" : "Err(\"" + std::get<std::string>(done) + "\")"));
        if (!made) {
            p = std::move(backup);
            continue;
        }
        // Results are matched to the input faces by position. An unchanged id must not be
        // recorded, as an entry pointing to itself would keep `follow` looping forever.
        for (std::size_t i = 0; i < std::min(now.size(), made->size()); ++i)
            if ((*made)[i] != now[i]) renamed[now[i]] = (*made)[i];
        ++count;
    }
    return count;
}

}  // namespace qel::facet
