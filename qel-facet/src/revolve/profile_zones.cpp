// Profile zones of a set of faces about an axis, in the order of the work:
//  1. every node of the faces goes to a ring: nodes whose (r, z) fall into
//     neighbouring cells of a 0.2 tol grid share a ring (looked up in the nine
//     cells around a node, so the work stays linear);
//  2. a face spanning exactly two big rings (6 nodes or more) links them; open
//     chains are traced from their ends, closed loops from their sharpest corner;
//  3. each chain's ring centres are cut into the fewest runs that fit a line or
//     a circle within tol / 4, the runs merged into zones while they continue
//     each other smoothly, and a run that joins neither neighbour becomes an
//     isolated element;
//  4. each face gets the isolated element and the zones that hold all its rings.
#include "qel/core/sorting.hpp"
#include "qel/facet/revolve/profile_zones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kCellShare = 0.2;      // ring grid cell, as a share of tol
constexpr std::uint64_t kBigRing = 6;   // nodes a ring needs to count
constexpr double kElementShare = 0.25;  // elements fit within this share of tol
constexpr std::size_t kCarry = 3;       // points a zone or element is carried on to test smoothness

struct Ring {
    double sum_r = 0;
    double sum_z = 0;
    std::uint64_t count = 0;
};

using RingGraph = std::map<std::size_t, std::set<std::size_t>>;
using RingPair = std::pair<std::size_t, std::size_t>;
using Visited = std::unordered_set<RingPair, IntHash>;

RingPair ring_pair(std::size_t a, std::size_t b) { return a < b ? RingPair{a, b} : RingPair{b, a}; }

// A run of a chain lies within t of its principal line or of its circle (the
// circle only when its radius is finite and above tol).
std::optional<ProfileElement> run_element(std::span<const Vec2> run, double t, double tol) {
    if (const auto line = point_stats_2d(run)) {
        const bool all = std::all_of(run.begin(), run.end(), [&](const Vec2& q) {
            return std::fabs((q[0] - line->p[0]) * line->n[0] + (q[1] - line->p[1]) * line->n[1]) <= t;
        });
        if (all) return *line;
    }
    if (const auto circle = fit_circle(run); circle && std::isfinite(circle->r) && circle->r > tol) {
        const bool all = std::all_of(run.begin(), run.end(), [&](const Vec2& q) {
            return std::fabs(std::hypot(q[0] - circle->center[0], q[1] - circle->center[1]) - circle->r) <= t;
        });
        if (all) return ProfileCircle{circle->r, circle->center};
    }
    return std::nullopt;
}

class Chains {
public:
    explicit Chains(const RingGraph& graph, const std::vector<Vec2>& centres) : graph_(graph), centres_(centres) {}

    std::vector<std::vector<std::size_t>> trace_all() {
        std::vector<std::vector<std::size_t>> chains;
        Visited visited;
        // Open chains, from every ring that is not a plain link.
        for (const auto& [r, nbrs] : graph_)
            if (nbrs.size() != 2)
                for (const std::size_t n : nbrs)
                    if (!visited.contains(ring_pair(r, n))) chains.push_back(trace(r, n, visited));
        // Closed loops, started again at their sharpest corner.
        for (const auto& [r, nbrs] : graph_) {
            if (nbrs.empty() || visited.contains(ring_pair(r, *nbrs.begin()))) continue;
            Visited trial = visited;
            const auto loop = trace(r, *nbrs.begin(), trial);
            std::size_t sharpest = loop.front();
            double best = -1;
            for (const std::size_t s : loop) {
                const double turn = turn_angle(s);
                if (turn > best || (turn == best && s < sharpest)) {
                    best = turn;
                    sharpest = s;
                }
            }
            chains.push_back(trace(sharpest, *entry(graph_, sharpest).begin(), visited));
        }
        return chains;
    }

private:
    const RingGraph& graph_;
    const std::vector<Vec2>& centres_;

    std::vector<std::size_t> trace(std::size_t a, std::size_t b, Visited& visited) const {
        std::vector<std::size_t> chain{a};
        std::size_t prev = a, cur = b;
        for (;;) {
            visited.insert(ring_pair(prev, cur));
            chain.push_back(cur);
            const auto& nbrs = entry(graph_, cur);
            if (cur == a || nbrs.size() != 2) break;
            const std::size_t next = *nbrs.begin() != prev ? *nbrs.begin() : *nbrs.rbegin();
            if (visited.contains(ring_pair(cur, next))) break;
            prev = cur;
            cur = next;
        }
        return chain;
    }

    // 0 for a straight continuation through the ring, pi for a reversal.
    double turn_angle(std::size_t r) const {
        const auto& nbrs = entry(graph_, r);
        if (nbrs.size() < 2) return 0;
        const Vec2& c = qel::at(centres_, r);
        const Vec2& n1 = qel::at(centres_, *nbrs.begin());
        const Vec2& n2 = qel::at(centres_, *std::next(nbrs.begin()));
        const Vec2 u{c[0] - n1[0], c[1] - n1[1]};
        const Vec2 v{n2[0] - c[0], n2[1] - c[1]};
        return std::fabs(std::atan2(u[0] * v[1] - u[1] * v[0], u[0] * v[0] + u[1] * v[1]));
    }
};

struct ElementRecord {
    std::set<std::size_t> rings;
    ProfileElement element;
};

struct ZoneRecord {
    std::uint64_t chain = 0;
    std::set<std::size_t> rings;
};

// Cuts one chain into elements, zones and isolated elements.
class ChainCut {
public:
    ChainCut(const std::vector<std::size_t>& chain, const std::vector<Vec2>& centres, double tol)
        : chain_(chain), tol_(tol) {
        for (const std::size_t r : chain) points_.push_back(qel::at(centres, r));
    }

    void run(std::uint64_t index, std::vector<ElementRecord>& elements, std::vector<ZoneRecord>& zones) const {
        const std::vector<std::size_t> b = breakpoints();
        const std::size_t m = b.size() - 1;  // elements [b[q], b[q + 1]]

        std::vector<std::pair<std::size_t, std::size_t>> zone_ranges{{b[0], b[1]}};
        for (std::size_t q = 1; q < m; ++q) {
            const std::size_t s = b[q], e = b[q + 1];
            auto& [zs, ze] = zone_ranges.back();
            const bool smooth = ze - zs < kCarry || e - s < kCarry || fits(zs, e, tol_) ||
                                fits(zs, s + kCarry, tol_) || fits(ze - kCarry, e, tol_);
            if (smooth) ze = e;
            else zone_ranges.push_back({s, e});
        }

        for (std::size_t q = 0; q < m; ++q) {
            const std::size_t s = b[q], e = b[q + 1];
            if (e - s < kCarry) continue;
            bool joins = false;
            if (q > 0) {
                const std::size_t ps = b[q - 1];
                joins = fits(ps, e, tol_) || fits(ps, s + kCarry, tol_) ||
                        fits(s >= ps + kCarry ? s - kCarry : ps, e, tol_);
            }
            if (!joins && q + 1 < m && b[q + 2] - e >= kCarry) {
                const std::size_t e2 = b[q + 2];
                joins = fits(s, e2, tol_) || fits(s, e + kCarry, tol_) ||
                        fits(std::max(e - kCarry, s), e2, tol_);
            }
            if (joins) continue;
            if (auto element = run_element(run(s, e), kElementShare * tol_, tol_))
                elements.push_back({rings(s, e), *element});
        }

        for (const auto& [zs, ze] : zone_ranges) zones.push_back({index, rings(zs, ze)});
    }

private:
    const std::vector<std::size_t>& chain_;
    std::vector<Vec2> points_;
    double tol_;

    std::span<const Vec2> run(std::size_t i, std::size_t j) const {
        return std::span<const Vec2>(points_).subspan(i, j - i + 1);
    }
    bool fits(std::size_t i, std::size_t j, double t) const { return run_element(run(i, j), t, tol_).has_value(); }
    std::set<std::size_t> rings(std::size_t i, std::size_t j) const {
        return {chain_.begin() + static_cast<std::ptrdiff_t>(i), chain_.begin() + static_cast<std::ptrdiff_t>(j) + 1};
    }

    // Positions 0 = b_0 < ... < b_m = n - 1 of the fewest runs that each fit
    // within tol / 4 (two points always do); each position keeps the smallest
    // start that reaches it with the fewest runs.
    std::vector<std::size_t> breakpoints() const {
        const std::size_t n = points_.size();
        std::vector<std::optional<std::size_t>> best(n);
        std::vector<std::size_t> pred(n, 0);
        best[0] = 0;
        for (std::size_t j = 1; j < n; ++j)
            for (std::size_t i = 0; i < j; ++i) {
                if (!best[i] || (best[j] && *best[j] <= *best[i] + 1)) continue;
                if (j - i <= 1 || fits(i, j, kElementShare * tol_)) {
                    best[j] = *best[i] + 1;
                    pred[j] = i;
                }
            }
        std::vector<std::size_t> b{n - 1};
        while (b.back() != 0) b.push_back(pred[b.back()]);
        std::reverse(b.begin(), b.end());
        return b;
    }
};

bool contains_all(const std::set<std::size_t>& set, const std::vector<std::size_t>& items) {
    return std::all_of(items.begin(), items.end(), [&](std::size_t r) { return set.contains(r); });
}

void trace_zone(const ZoneRecord& z, const std::vector<Vec2>& centres) {
    const Vec2& lo = qel::at(centres, *z.rings.begin());
    const Vec2& hi = qel::at(centres, *z.rings.rbegin());
    std::string line = "profile zone: " + std::to_string(z.rings.size()) + " rings (";
    append_fixed(line, lo[0] * 10, 2);
    line += ", ";
    append_fixed(line, lo[1] * 10, 2);
    line += ") .. (";
    append_fixed(line, hi[0] * 10, 2);
    line += ", ";
    append_fixed(line, hi[1] * 10, 2);
    line += ')';
    trace_out(line);
}

}  // namespace

ProfileZones profile_zones(const Polyhedron& model, std::span<const Id> faces, const Vec3& p, const Vec3& a,
                           double tol) {
    ProfileZones out;
    std::vector<Id> nodes;
    for (const Id f : faces) {
        const auto fn = face_nodes(model, f);
        nodes.insert(nodes.end(), fn.begin(), fn.end());
    }
    sort_distinct(nodes);
    if (nodes.empty()) return out;

    // Rings: a node joins the first ring found in the nine cells around its own.
    const double cell = kCellShare * tol;
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::size_t, IntHash> cells;
    std::unordered_map<Id, std::size_t, IdHash> node_ring;
    std::vector<Ring> rings;
    for (const Id v : nodes) {
        const Vec2 q = profile_point(p, a, qel::at(model.vertices, v));
        // One short of the ends of the range, so the neighbouring cells exist too.
        constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min() + 1;
        constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max() - 1;
        const auto i = std::clamp(saturating_cast<std::int64_t>(round_half_away(q[0] / cell)), lo, hi);
        const auto k = std::clamp(saturating_cast<std::int64_t>(round_half_away(q[1] / cell)), lo, hi);
        std::optional<std::size_t> ring;
        for (std::int64_t di = -1; di <= 1 && !ring; ++di)
            for (std::int64_t dk = -1; dk <= 1 && !ring; ++dk)
                if (const auto it = cells.find({i + di, k + dk}); it != cells.end()) ring = it->second;
        if (!ring) {
            ring = rings.size();
            rings.emplace_back();
        }
        cells.try_emplace({i, k}, *ring);
        Ring& rg = rings[*ring];
        rg.sum_r += q[0];
        rg.sum_z += q[1];
        ++rg.count;
        node_ring[v] = *ring;
    }
    std::vector<Vec2> centres;
    centres.reserve(rings.size());
    for (const Ring& rg : rings) {
        const double n = static_cast<double>(rg.count);
        centres.push_back({rg.sum_r / n, rg.sum_z / n});
    }

    const auto face_rings = [&](Id f) {
        std::vector<std::size_t> out_rings;
        for (const Id v : face_nodes(model, f)) {
            const std::size_t r = entry(node_ring, v);
            if (rings[r].count >= kBigRing) out_rings.push_back(r);
        }
        sort_distinct(out_rings);
        return out_rings;
    };

    RingGraph graph;
    for (const Id f : faces) {
        const auto fr = face_rings(f);
        if (fr.size() != 2) continue;
        graph[fr[0]].insert(fr[1]);
        graph[fr[1]].insert(fr[0]);
    }

    std::vector<ElementRecord> elements;
    std::vector<ZoneRecord> zones;
    const auto chains = Chains(graph, centres).trace_all();
    for (std::size_t k = 0; k < chains.size(); ++k) ChainCut(chains[k], centres, tol).run(k, elements, zones);

    if (switch_on("QF_TRACE"))
        for (const ZoneRecord& z : zones)
            if (z.rings.size() > 3) trace_zone(z, centres);

    // A chain that forms a single zone tells nothing about where to cut.
    std::unordered_map<std::uint64_t, std::size_t, IdHash> per_chain;
    for (const ZoneRecord& z : zones) ++per_chain[z.chain];
    std::vector<ZoneRecord> kept;
    for (ZoneRecord& z : zones)
        if (per_chain[z.chain] >= 2) kept.push_back(std::move(z));

    for (const Id f : faces) {
        const auto fr = face_rings(f);
        if (fr.size() >= 2)
            for (const ElementRecord& e : elements)
                if (contains_all(e.rings, fr)) {
                    out.elements.insert_or_assign(f, e.element);
                    break;
                }
        if (fr.empty()) continue;
        const auto first = std::find_if(kept.begin(), kept.end(), [&](const ZoneRecord& z) {
            return std::any_of(fr.begin(), fr.end(), [&](std::size_t r) { return z.rings.contains(r); });
        });
        if (first == kept.end()) continue;
        FaceZones fz{first->chain, {}};
        for (std::size_t zi = 0; zi < kept.size(); ++zi)
            if (kept[zi].chain == fz.chain && contains_all(kept[zi].rings, fr)) fz.zones.insert(zi);
        out.zones.insert_or_assign(f, std::move(fz));
    }
    return out;
}

}  // namespace qel::facet
