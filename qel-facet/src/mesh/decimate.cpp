// Decimation by quadric edge collapses. Every vertex carries the sum of the plane
// quadrics of the input triangles around it; collapsing an edge merges the two
// quadrics and puts the survivor where the merged quadric is least (tried among
// both ends, the midpoint and the optimum). Candidates wait in a min-heap and are
// invalidated lazily by per-vertex stamps. A collapse is refused when it would
// pinch the surface (link test), gather too many triangles on one vertex, fold a
// triangle over or leave one too thin; border vertices never move.
#include "qel/core/sorting.hpp"
#include "qel/facet/mesh/decimate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/linalg.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr std::size_t kMaxListEntries = 26;  // combined triangle lists beyond this keep high-valence vertices
constexpr double kQualityFloor = 0.05;       // a collapse may not push the worst triangle below this

// Upper triangle of the symmetric 4x4 matrix: xx xy xz xw yy yz yw zz zw ww.
using Quadric = std::array<double, 10>;

Quadric plane_quadric(const Vec3& u, double d) {
    const double q[4] = {u[0], u[1], u[2], d};
    Quadric k{};
    int n = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j) k[n++] = q[i] * q[j];
    return k;
}

void add_to(Quadric& a, const Quadric& b) {
    for (int i = 0; i < 10; ++i) a[i] += b[i];
}

double cost_at(const Quadric& q, const Vec3& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double c = q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
                     2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
    return c > 0 ? c : 0.0;
}

// Heap entry; its order is (cost, a, b, stamp a, stamp b, x, y, z) with every
// double compared by its bits as an unsigned integer (costs are never negative).
struct DecimateCandidate {
    double cost;
    std::uint64_t a, b;
    std::uint32_t stamp_a, stamp_b;
    Vec3 pos;
    auto key() const {
        auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
        return std::make_tuple(bits(cost), a, b, stamp_a, stamp_b, bits(pos[0]), bits(pos[1]), bits(pos[2]));
    }
    bool operator>(const DecimateCandidate& o) const { return key() > o.key(); }
};

double quality(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& n) {
    auto sq = [](const Vec3& v) { return step::dot(v, v); };
    const double sum = sq(step::sub(p1, p0)) + sq(step::sub(p2, p1)) + sq(step::sub(p0, p2));
    if (!(sum > 0)) return 0.0;
    return 2.0 * std::sqrt(3.0) * step::norm(n) / sum;
}

struct Decimator {
    std::vector<Vec3> pos;
    std::vector<std::array<std::uint64_t, 3>> tris;
    std::vector<Quadric> quadric;
    std::vector<std::vector<std::uint64_t>> lists;  // live triangles per vertex
    std::vector<bool> border;
    std::vector<std::uint32_t> stamp;
    std::vector<bool> alive;
    std::uint64_t live = 0;
    std::priority_queue<DecimateCandidate, std::vector<DecimateCandidate>, std::greater<>> heap;

    void queue_edge(std::uint64_t a, std::uint64_t b) {
        Quadric q = quadric[a];
        add_to(q, quadric[b]);
        const Vec3 pa = pos[a], pb = pos[b];
        const Vec3 mid = step::scale(step::add(pa, pb), 0.5);
        Vec3 trials[4] = {pa, pb, mid, {}};
        int count = 3;
        const Mat3 block{{{q[0], q[1], q[2]}, {q[1], q[4], q[5]}, {q[2], q[5], q[7]}}};
        if (auto x = solve3(block, {-q[3], -q[6], -q[8]})) {
            const Vec3 v{(*x)[0], (*x)[1], (*x)[2]};
            if (step::norm(step::sub(v, mid)) <= step::norm(step::sub(pa, pb))) trials[count++] = v;
        }
        int best = 0;
        double best_cost = cost_at(q, trials[0]);
        for (int i = 1; i < count; ++i) {
            const double c = cost_at(q, trials[i]);
            if (c < best_cost) {
                best = i;
                best_cost = c;
            }
        }
        heap.push(DecimateCandidate{best_cost, a, b, stamp[a], stamp[b], trials[best]});
    }

    bool has(std::uint64_t t, std::uint64_t v) const {
        const auto& c = tris[t];
        return c[0] == v || c[1] == v || c[2] == v;
    }

    std::vector<std::uint64_t> neighbours(std::uint64_t v) const {
        std::vector<std::uint64_t> out;
        for (std::uint64_t t : lists[v])
            for (std::uint64_t c : tris[t])
                if (c != v) out.push_back(c);
        sort_distinct(out);
        return out;
    }

    bool link_ok(std::uint64_t a, std::uint64_t b) const {
        const auto na = neighbours(a);
        const auto nb = neighbours(b);
        std::size_t common = 0;
        for (std::uint64_t v : na)
            if (std::binary_search(nb.begin(), nb.end(), v)) ++common;
        std::size_t shared = 0;
        for (std::uint64_t t : lists[a])
            if (has(t, b)) ++shared;
        return common == shared;
    }

    // Fold and quality test over the triangles that survive the collapse.
    bool shape_ok(std::uint64_t a, std::uint64_t b, const Vec3& target) const {
        double worst_before = std::numeric_limits<double>::infinity();
        double worst_after = worst_before;
        for (std::uint64_t v : {a, b}) {
            for (std::uint64_t t : lists[v]) {
                if (has(t, a) && has(t, b)) continue;
                Vec3 before[3], after[3];
                for (int k = 0; k < 3; ++k) {
                    const std::uint64_t c = tris[t][k];
                    before[k] = pos[c];
                    after[k] = (c == a || c == b) ? target : pos[c];
                }
                const Vec3 n = step::area_vector(before[0], before[1], before[2]);
                const Vec3 m = step::area_vector(after[0], after[1], after[2]);
                if (0.5 * step::norm(n) * step::norm(m) >= step::dot(n, m)) return false;
                worst_before = std::min(worst_before, quality(before[0], before[1], before[2], n));
                worst_after = std::min(worst_after, quality(after[0], after[1], after[2], m));
            }
        }
        return !(worst_after < std::min(worst_before, kQualityFloor));
    }

    static void erase_one(std::vector<std::uint64_t>& list, std::uint64_t t) {
        auto it = std::find(list.begin(), list.end(), t);
        if (it != list.end()) list.erase(it);
    }

    void collapse(const DecimateCandidate& c) {
        const std::uint64_t a = c.a, b = c.b;
        const std::vector<std::uint64_t> moved = lists[b];
        for (std::uint64_t t : moved) {
            if (has(t, a)) {
                alive[t] = false;
                --live;
                for (std::uint64_t v : tris[t])
                    if (v != a && v != b) erase_one(lists[v], t);
                erase_one(lists[a], t);
            } else {
                for (auto& v : tris[t])
                    if (v == b) v = a;
                lists[a].push_back(t);
            }
        }
        lists[b].clear();
        pos[a] = c.pos;
        add_to(quadric[a], quadric[b]);
        ++stamp[a];
        ++stamp[b];
        std::vector<std::uint64_t> ring = neighbours(a);
        for (std::uint64_t v : ring)
            if (!border[v]) queue_edge(std::min(a, v), std::max(a, v));
    }
};

}  // namespace

DecimatedMesh decimate_mesh(std::span<const step::Vec3> vertices,
                            std::span<const std::array<std::uint32_t, 3>> triangles, std::uint64_t target,
                            double max_error) {
    Decimator d;
    d.pos.assign(vertices.begin(), vertices.end());
    d.tris.reserve(triangles.size());
    for (const auto& t : triangles) d.tris.push_back({t[0], t[1], t[2]});
    const std::size_t nv = d.pos.size();
    d.quadric.assign(nv, Quadric{});
    d.lists.assign(nv, {});
    d.border.assign(nv, false);
    d.stamp.assign(nv, 0);
    d.alive.assign(d.tris.size(), true);
    d.live = d.tris.size();

    // Set-up: triangle lists, edge uses and plane quadrics.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
    edges.reserve(3 * d.tris.size());
    for (std::uint64_t t = 0; t < d.tris.size(); ++t) {
        const auto& c = d.tris[t];
        for (int k = 0; k < 3; ++k) {
            if (c[k] >= nv) fault("decimate: triangle corner beyond the vertex list");
            d.lists[c[k]].push_back(t);
            const std::uint64_t u = c[k], w = c[(k + 1) % 3];
            edges.emplace_back(std::min(u, w), std::max(u, w));
        }
        const Vec3 n = step::area_vector(d.pos[c[0]], d.pos[c[1]], d.pos[c[2]]);
        if (step::dot(n, n) > 0) {
            const Vec3 u = step::divide(n, step::norm(n));
            const Quadric k = plane_quadric(u, -step::dot(u, d.pos[c[0]]));
            for (std::uint64_t v : c) add_to(d.quadric[v], k);
        }
    }
    std::sort(edges.begin(), edges.end());
    // Border: ends of every edge not used exactly twice.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unique_edges;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i != 2) d.border[edges[i].first] = d.border[edges[i].second] = true;
        unique_edges.push_back(edges[i]);
        i = j;
    }
    for (const auto& [a, b] : unique_edges)
        if (!d.border[a] && !d.border[b]) d.queue_edge(a, b);

    const double bound = max_error * max_error;
    while (d.live > target && !d.heap.empty()) {
        const DecimateCandidate c = d.heap.top();
        if (c.cost > bound) break;
        d.heap.pop();
        if (c.stamp_a != d.stamp[c.a] || c.stamp_b != d.stamp[c.b]) continue;
        if (d.lists[c.a].empty() || d.lists[c.b].empty()) continue;
        if (d.lists[c.a].size() + d.lists[c.b].size() > kMaxListEntries) continue;
        if (!d.link_ok(c.a, c.b)) continue;
        if (!d.shape_ok(c.a, c.b, c.pos)) continue;
        d.collapse(c);
    }

    // Output: live triangles in input order, vertices numbered by first use.
    DecimatedMesh out;
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> renumber(nv, none);
    for (std::uint64_t t = 0; t < d.tris.size(); ++t) {
        if (!d.alive[t]) continue;
        std::array<std::uint64_t, 3> tri{};
        for (int k = 0; k < 3; ++k) {
            std::uint64_t& r = renumber[d.tris[t][k]];
            if (r == none) {
                r = out.vertices.size();
                out.vertices.push_back(d.pos[d.tris[t][k]]);
            }
            tri[k] = r;
        }
        out.triangles.push_back(tri);
    }
    return out;
}

}  // namespace qel::facet
