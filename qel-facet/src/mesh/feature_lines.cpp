// Feature lines. Every edge between two triangles gets its dihedral angle; the
// triangles are clustered twice: into flat clusters (nearly coplanar neighbours)
// whose area and border length give a width measure, and into smooth clusters
// (gently curved neighbours of similar size). An edge is a crease when it
// separates two large smooth clusters, when it is sharp, when it is moderately
// sharp next to flat surroundings, or when the flat clusters on its two sides
// differ much in width. Creases are then chained into polylines that run on
// through a vertex only where the line turns by less than 30 degrees.
#include "qel/facet/mesh/feature_lines.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <set>
#include <utility>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"

namespace qel::facet {
namespace {

using step::Vec3;
using VertexPair = std::pair<std::uint64_t, std::uint64_t>;

constexpr double kFlatAngle = 0.03;        // degrees: neighbours this close are one flat cluster
constexpr double kSmoothAngle = 20.0;      // degrees: gently curved neighbours of similar size join
constexpr double kSharpAngle = 35.0;       // degrees: always a crease
constexpr double kFlatSideAngle = 15.0;    // degrees: a crease beside flat surroundings
constexpr double kFlatPeak = 0.3;          // degrees: a vertex whose edges all bend less is flat
constexpr std::size_t kLargeCluster = 6;   // triangles of a smooth cluster that counts as a region
constexpr double kCreaseWidthRatio = 3.0;        // flat clusters this different in width meet at a crease
constexpr double kMinLength = 0.1;         // shorter polylines are dropped

struct UnionFind {
    std::vector<std::uint64_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::uint64_t find(std::uint64_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void join(std::uint64_t a, std::uint64_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

struct LineRecord {
    std::uint64_t a, b, t1, t2;
    double angle;
};

}  // namespace

std::vector<std::vector<std::uint64_t>> feature_lines(std::span<const step::Vec3> vertices,
                                                      std::span<const std::array<std::uint32_t, 3>> triangles) {
    const std::size_t nt = triangles.size();
    // Edge map as a sorted list of (vertex pair, triangle): each edge's triangles
    // come out together and in triangle order.
    std::vector<std::pair<VertexPair, std::uint64_t>> uses;
    uses.reserve(3 * nt);
    std::vector<Vec3> normal(nt);
    std::vector<double> area(nt);
    for (std::uint64_t t = 0; t < nt; ++t) {
        const auto& c = triangles[t];
        for (int k = 0; k < 3; ++k) {
            if (c[k] >= vertices.size()) fault("feature_lines: triangle corner beyond the vertex list");
            uses.push_back({std::minmax(c[k], c[(k + 1) % 3]), t});
        }
        const Vec3 n = step::area_vector(vertices[c[0]], vertices[c[1]], vertices[c[2]]);
        const double len = step::norm(n);
        normal[t] = len > 0 ? step::divide(n, len) : Vec3{0, 0, 0};
        area[t] = 0.5 * len;
    }
    std::sort(uses.begin(), uses.end());

    struct EdgeGroup {
        VertexPair edge;
        std::size_t begin, end;  // range in `uses`
    };
    std::vector<EdgeGroup> groups;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        while (j < uses.size() && uses[j].first == uses[i].first) ++j;
        groups.push_back({uses[i].first, i, j});
        i = j;
    }

    std::vector<LineRecord> records;
    std::vector<double> peak(vertices.size(), 0.0);
    for (const EdgeGroup& g : groups) {
        if (g.end - g.begin != 2) continue;
        const std::uint64_t t1 = uses[g.begin].second, t2 = uses[g.begin + 1].second;
        const double cosine = std::clamp(step::dot(normal[t1], normal[t2]), -1.0, 1.0);
        const double angle = std::acos(cosine) * 180.0 / kPi;
        records.push_back({g.edge.first, g.edge.second, t1, t2, angle});
        peak[g.edge.first] = std::max(peak[g.edge.first], angle);
        peak[g.edge.second] = std::max(peak[g.edge.second], angle);
    }

    UnionFind flat(nt), smooth(nt);
    for (const LineRecord& r : records) {
        const double small = std::min(area[r.t1], area[r.t2]), large = std::max(area[r.t1], area[r.t2]);
        if (r.angle < kFlatAngle) flat.join(r.t1, r.t2);
        if (r.angle < kFlatAngle || (r.angle < kSmoothAngle && 4 * small >= large)) smooth.join(r.t1, r.t2);
    }
    std::vector<double> flat_area(nt, 0.0), flat_border(nt, 0.0);
    std::vector<std::size_t> smooth_size(nt, 0);
    for (std::uint64_t t = 0; t < nt; ++t) {
        flat_area[flat.find(t)] += area[t];
        ++smooth_size[smooth.find(t)];
    }
    for (const EdgeGroup& g : groups) {
        const double length = step::norm(step::sub(vertices[g.edge.first], vertices[g.edge.second]));
        if (g.end - g.begin == 2) {
            const std::uint64_t c1 = flat.find(uses[g.begin].second), c2 = flat.find(uses[g.begin + 1].second);
            if (c1 != c2) {
                flat_border[c1] += length;
                flat_border[c2] += length;
            }
        } else {
            flat_border[flat.find(uses[g.begin].second)] += length;
        }
    }
    auto width = [&](std::uint64_t t) {
        const std::uint64_t c = flat.find(t);
        return 2 * flat_area[c] / std::max(flat_border[c], 1e-300);
    };
    auto other_corner = [&](std::uint64_t t, const LineRecord& r) {
        for (std::uint64_t v : triangles[t])
            if (v != r.a && v != r.b) return v;
        return std::uint64_t{triangles[t][0]};
    };

    std::vector<VertexPair> creases;
    for (const LineRecord& r : records) {
        const std::uint64_t s1 = smooth.find(r.t1), s2 = smooth.find(r.t2);
        bool crease;
        if (s1 != s2 && smooth_size[s1] >= kLargeCluster && smooth_size[s2] >= kLargeCluster) {
            crease = true;
        } else if (r.angle < kFlatAngle) {
            crease = false;
        } else {
            const bool flat_side = peak[other_corner(r.t1, r)] < kFlatPeak || peak[other_corner(r.t2, r)] < kFlatPeak;
            const double w1 = width(r.t1), w2 = width(r.t2);
            crease = r.angle >= kSharpAngle || (flat_side && r.angle >= kFlatSideAngle) ||
                     std::max(w1, w2) >= kCreaseWidthRatio * std::min(w1, w2);
        }
        if (crease) creases.push_back({r.a, r.b});
    }
    // Records come from the sorted edge list, so the creases are already ascending.

    std::vector<std::vector<std::uint64_t>> next(vertices.size());
    for (const auto& [a, b] : creases) {
        next[a].push_back(b);
        next[b].push_back(a);
    }
    std::set<VertexPair> used;
    auto unit_from = [&](std::uint64_t from, std::uint64_t to) {
        const Vec3 d = step::sub(vertices[to], vertices[from]);
        const double len = step::norm(d);
        return len > 0 ? step::divide(d, len) : Vec3{0, 0, 0};
    };
    // Extends the line at one end; false when the line closed.
    auto extend = [&](std::deque<std::uint64_t>& line, bool at_back) {
        for (;;) {
            const std::uint64_t v = at_back ? line.back() : line.front();
            const std::uint64_t p = at_back ? line[line.size() - 2] : line[1];
            const Vec3 d = unit_from(p, v);
            bool found = false;
            std::uint64_t pick = 0;
            double best = kCosThirtyDegrees;
            for (std::uint64_t w : next[v]) {
                if (used.count(std::minmax(v, w))) continue;
                if (next[v].size() == 2) {
                    pick = w;
                    found = true;
                    break;
                }
                const double c = step::dot(unit_from(v, w), d);
                if (c >= best) {
                    best = c;
                    pick = w;
                    found = true;
                }
            }
            if (!found) return true;
            used.insert(std::minmax(v, pick));
            const std::uint64_t other_end = at_back ? line.front() : line.back();
            if (at_back) {
                line.push_back(pick);
            } else {
                line.push_front(pick);
            }
            if (pick == other_end) return false;
        }
    };

    std::vector<std::pair<double, std::vector<std::uint64_t>>> kept;
    for (const auto& [a, b] : creases) {
        if (!used.insert({a, b}).second) continue;
        std::deque<std::uint64_t> line{a, b};
        if (extend(line, true)) extend(line, false);
        double length = 0;
        for (std::size_t i = 1; i < line.size(); ++i) length += step::norm(step::sub(vertices[line[i]], vertices[line[i - 1]]));
        if (length >= kMinLength) kept.push_back({length, {line.begin(), line.end()}});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::vector<std::uint64_t>> out;
    out.reserve(kept.size());
    for (auto& [length, line] : kept) out.push_back(std::move(line));
    return out;
}

}  // namespace qel::facet
