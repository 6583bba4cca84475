// Point chains. Clusters come out in cell-key order and every later list keeps
// that order, so a point's cluster is found again from its cell key. Orders
// along the chain sort by the total order of doubles, stably, so that no value
// (NaN included) can break a sort and equal parameters keep cluster order.
#include "qel/facet/pipe/point_chains.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <queue>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::size_t kTreeMin = 8;  // fewer clusters than this give no tree order

// The polyline length through the centres in ascending t.
double ordered_length(std::span<const Vec3> centres, const std::vector<double>& t) {
    const std::vector<std::size_t> order = chain_order(t);
    double length = 0;
    for (std::size_t j = 1; j < order.size(); ++j) length += distance(centres[order[j]], centres[order[j - 1]]);
    return length;
}

// Maps the weights linearly onto 0 to 1: weights 2, 5, 8 become 0, 0.5, 1. A NaN weight is left
// out of the range but stays NaN in t, so its cluster still takes a place in the order.
std::optional<ChainParameters> weight_parameters(std::span<const Vec3> centres, const std::vector<double>& w) {
    if (w.empty()) return std::nullopt;
    if (w.size() != centres.size()) fault("one weight per cluster");
    double lo = std::numeric_limits<double>::max();
    double hi = -lo;
    for (const double x : w) {
        if (std::isnan(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    // Fails when the weights are all equal, which would divide by zero below, and when all are
    // NaN, since lo then still exceeds hi.
    if (!(hi > lo)) return std::nullopt;
    ChainParameters out;
    out.t.reserve(w.size());
    for (const double x : w) out.t.push_back((x - lo) / (hi - lo));
    out.length = ordered_length(centres, out.t);
    return out;
}

}  // namespace

CellKey cell_key(const Vec3& p, double cell) {
    return {saturating_cast<std::int64_t>(std::floor(p[0] / cell)),
            saturating_cast<std::int64_t>(std::floor(p[1] / cell)),
            saturating_cast<std::int64_t>(std::floor(p[2] / cell))};
}

// Averages position and weight per grid cell. Two close points on either side of a cell border
// stay in separate clusters. The ordered map is what gives the clusters the key order that
// spine_corners counts on.
Clusters cluster_points(std::span<const Vec3> points, const std::vector<double>* weights, double cell) {
    if (weights && weights->size() < points.size()) fault("weights shorter than the points");
    struct Sum {
        Vec3 p{};
        double w = 0;
        std::uint64_t count = 0;
    };
    std::map<CellKey, Sum> cells;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Sum& s = cells[cell_key(points[i], cell)];
        s.p = add(s.p, points[i]);
        if (weights) s.w += (*weights)[i];
        ++s.count;
    }
    Clusters out;
    // Set even when there are no points, so callers can still tell that weights were given.
    if (weights) out.weights.emplace();
    for (const auto& [key, s] : cells) {
        const double k = 1.0 / static_cast<double>(s.count);
        out.centres.push_back(scale(s.p, k));
        if (weights) out.weights->push_back(s.w / static_cast<double>(s.count));
    }
    return out;
}

// Returns cluster numbers by chain position: t of 0.5, 0, 1 gives 1, 0, 2.
std::vector<std::size_t> chain_order(const std::vector<double>& t) {
    std::vector<std::size_t> order(t.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return total_less(t[a], t[b]); });
    return order;
}

// Given weights are decisive: if they yield no chain, the tree is not tried instead.
std::optional<ChainParameters> chain_parameters(std::span<const Vec3> centres, const std::vector<double>* weights) {
    if (weights) return weight_parameters(centres, *weights);
    return tree_parameters(centres);
}

// Shortest distances from start by Dijkstra's method; nothing when some node cannot be reached.
std::optional<TreeDistances> tree_distances(const Adjacency& adjacency, std::size_t start) {
    const std::size_t n = adjacency.size();
    std::vector<double> dist(n, kInf);
    using Entry = std::pair<double, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    qel::at(dist, start) = 0;
    heap.push({0.0, start});
    while (!heap.empty()) {
        const auto [d, node] = heap.top();
        heap.pop();
        // A node is pushed again whenever its distance improves, so older, longer entries are
        // skipped here.
        if (d > dist[node]) continue;
        for (const auto& [next, length] : adjacency[node]) {
            const double nd = d + length;
            if (nd < qel::at(dist, next)) {
                dist[next] = nd;
                heap.push({nd, next});
            }
        }
    }
    TreeDistances out;
    for (std::size_t i = 0; i < n; ++i) {
        if (dist[i] == kInf) return std::nullopt;
        // On a tie the later index wins: distances 0, 3, 3 give index 2.
        if (!total_less(dist[i], dist[out.farthest])) out.farthest = i;
    }
    out.distances = std::move(dist);
    return out;
}

// Builds a minimum spanning tree over the centres, finds one end of its longest path, and uses
// each centre's tree distance from that end, divided by the largest, as its parameter. Which end
// gets 0 follows from the tree, not from the caller.
std::optional<ChainParameters> tree_parameters(std::span<const Vec3> centres) {
    const std::size_t m = centres.size();
    if (m < kTreeMin) return std::nullopt;

    // Prim's method on the complete graph, dense form.
    Adjacency adjacency(m);
    std::vector<double> best(m, kInf);
    std::vector<std::size_t> parent(m, 0);
    std::vector<bool> visited(m, false);
    // Makes centre 0 the first one taken, so it is the root and the only one without an edge to a
    // parent.
    best[0] = 0;
    for (std::size_t round = 0; round < m; ++round) {
        std::size_t taken = m;
        // The test against m accepts the first unvisited centre whatever its distance, so taken is
        // a valid index even if the rest are infinite or NaN.
        for (std::size_t i = 0; i < m; ++i)
            if (!visited[i] && (taken == m || total_less(best[i], best[taken]))) taken = i;
        visited[taken] = true;
        if (taken != 0) {
            const double length = distance(centres[taken], centres[parent[taken]]);
            // Stored in both directions because the second walk starts at a far end, not at the
            // root.
            adjacency[taken].push_back({parent[taken], length});
            adjacency[parent[taken]].push_back({taken, length});
        }
        for (std::size_t i = 0; i < m; ++i) {
            if (visited[i]) continue;
            const double d = distance(centres[i], centres[taken]);
            // A NaN distance never passes this test. A centre with no usable distance then stays
            // unreached in tree_distances, and no chain results.
            if (d < best[i]) {
                best[i] = d;
                parent[i] = taken;
            }
        }
    }

    // In a tree, the node farthest from any start is an end of a longest path, so two walks
    // suffice. For eight centres in line at 0 to 7, the first walk finds 7 and the centre at 5
    // gets t = 2/7.
    const std::optional<TreeDistances> from_first = tree_distances(adjacency, 0);
    if (!from_first) return std::nullopt;
    const std::optional<TreeDistances> from_end = tree_distances(adjacency, from_first->farthest);
    if (!from_end) return std::nullopt;
    double span = 0;
    for (const double d : from_end->distances)
        if (d > span) span = d;
    // When all centres coincide there is no direction to order them by, and the division below
    // would be 0/0.
    if (!(span > 0)) return std::nullopt;
    ChainParameters out;
    out.t.reserve(m);
    for (const double d : from_end->distances) out.t.push_back(d / span);
    // This is the polyline through the centres in order of t, so side branches of the tree can
    // make it longer than span.
    out.length = ordered_length(centres, out.t);
    return out;
}

}  // namespace qel::facet
