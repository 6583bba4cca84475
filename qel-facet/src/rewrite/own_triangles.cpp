// Triangle ownership. A mesh triangle listed by several faces goes to the face
// whose surface carries its corners and centroid best; faces within 0.1 x tol
// of the best tie, and a tie is settled by flooding ownership across shared
// triangle sides from triangles already owned, the lowest face id taking what
// the flood does not reach. Every face's list then keeps only its own
// triangles, each once, in their old order. Loops and surfaces are untouched.
#include "qel/facet/rewrite/own_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {
namespace {

using IdMap = std::unordered_map<Id, Id, IdHash>;
using IdLists = std::unordered_map<Id, std::vector<Id>, IdHash>;

bool repeats_a_triangle(const std::vector<Id>& tris) {
    std::vector<Id> sorted = tris;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// The largest distance of the corners and centroid from the surface (at least
// 0); +infinity when one is undefined, NaN distances passed over.
double carry_score(const step::Surface& surface, const step::Vec3 (&corners)[3]) {
    const step::Vec3 centroid = step::divide(step::add(step::add(corners[0], corners[1]), corners[2]), 3);
    double worst = 0;
    for (const step::Vec3* x : {&corners[0], &corners[1], &corners[2], &centroid}) {
        const std::optional<double> d = surface_distance(surface, *x);
        if (!d) return std::numeric_limits<double>::infinity();
        if (!std::isnan(*d)) worst = std::max(worst, *d);
    }
    return worst;
}

// Whether every listed triangle is listed once in all: then no triangle is
// contested or repeated and there is nothing to do. A byte per mesh triangle,
// where the claims table below holds a list per triangle; an id beyond the
// mesh leaves the answer to that table.
bool each_listed_once(const Polyhedron& p) {
    std::vector<std::uint8_t> listed(p.triangles.size(), 0);
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id t : qel::at(p.tris, f)) {
            if (t >= listed.size() || listed[t]) return false;
            listed[t] = 1;
        }
    }
    return true;
}

}  // namespace

void own_triangles(Polyhedron& p, double tol) {
    if (each_listed_once(p)) return;
    IdLists claims;
    std::vector<Id> claim_order;  // triangles in first-claim order
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id t : qel::at(p.tris, f)) {
            auto [it, fresh] = claims.try_emplace(t);
            if (fresh) claim_order.push_back(t);
            if (it->second.empty() || it->second.back() != f) it->second.push_back(f);
        }
    }
    std::vector<Id> contested;
    for (const Id t : claim_order)
        if (claims[t].size() >= 2) contested.push_back(t);
    if (contested.empty()) {
        bool repeats = false;
        for (Id f = 0; f < p.faces.size() && !repeats; ++f)
            repeats = p.faces[f] && repeats_a_triangle(p.tris[f]);
        if (!repeats) return;
    }

    IdMap owner;
    IdLists ties;
    for (const Id t : claim_order)
        if (claims[t].size() == 1) owner[t] = claims[t].front();
    for (const Id t : contested) {
        const Triangle& tri = qel::at(p.triangles, t);
        const step::Vec3 corners[3] = {qel::at(p.vertices, tri[0]), qel::at(p.vertices, tri[1]),
                                       qel::at(p.vertices, tri[2])};
        const std::vector<Id>& claimants = claims[t];
        std::vector<double> scores;
        for (const Id f : claimants) scores.push_back(carry_score(p.faces[f]->surface, corners));
        const double best = *std::min_element(scores.begin(), scores.end());
        std::vector<Id> winners;
        for (std::size_t i = 0; i < claimants.size(); ++i)
            if (scores[i] <= best + 0.1 * tol) winners.push_back(claimants[i]);
        if (winners.size() == 1) owner[t] = winners.front();
        else ties[t] = std::move(winners);
    }

    if (!ties.empty()) {
        std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> sides;
        for (const Id t : claim_order) {
            const Triangle& tri = qel::at(p.triangles, t);
            for (int i = 0; i < 3; ++i) sides[pair_key(tri[i], tri[(i + 1) % 3])].push_back(t);
        }
        const auto for_each_neighbour = [&](Id t, auto&& visit) {
            const Triangle& tri = p.triangles[t];
            for (int i = 0; i < 3; ++i)
                for (const Id n : sides[pair_key(tri[i], tri[(i + 1) % 3])])
                    if (n != t) visit(n);
        };
        std::deque<Id> queue;
        for (const Id t : claim_order) {
            if (!owner.contains(t)) continue;
            bool seed = false;
            for_each_neighbour(t, [&](Id n) { seed = seed || ties.contains(n); });
            if (seed) queue.push_back(t);
        }
        while (!queue.empty()) {
            const Id t = queue.front();
            queue.pop_front();
            const Id f = owner[t];
            for_each_neighbour(t, [&](Id n) {
                const auto it = ties.find(n);
                if (it == ties.end() || std::find(it->second.begin(), it->second.end(), f) == it->second.end()) return;
                ties.erase(it);
                owner[n] = f;
                queue.push_back(n);
            });
        }
        for (const auto& [t, candidates] : ties) owner[t] = candidates.front();
    }

    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        std::vector<Id> kept;
        std::unordered_set<Id, IdHash> seen;
        for (const Id t : p.tris[f]) {
            const auto it = owner.find(t);
            if (it != owner.end() && it->second == f && seen.insert(t).second) kept.push_back(t);
        }
        p.tris[f] = std::move(kept);
    }
}

}  // namespace qel::facet
