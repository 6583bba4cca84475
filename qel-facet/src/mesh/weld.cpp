// Vertex welding. Corners are keyed on an integer grid so that identical corners
// share one vertex; then one cluster pass finds knots of tiny edges, and the
// triangles that collapse, repeat or form empty closed shells are dropped.
// Every step is one or two linear passes; edges and vertex triples are grouped by
// their lowest vertex, so no result depends on the order of a hash table.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "mesh/grid_index.hpp"

namespace qel::facet {
namespace {

using step::Vec3;
using Tri = std::array<std::uint64_t, 3>;
using Key = GridIndex::Key;

constexpr double grid = 1'000'000.0;   // key units per internal length unit
constexpr double join_edge = 0.0012;   // edges shorter than this may join clusters
constexpr double join_box = 0.0024;    // a cluster's box diagonal stays below this
constexpr double tiny_edge = 0.0002;   // an edge inside a cluster this short marks a knot
constexpr double flat_shell = 1e-5;    // |volume| at most this times the area is flat

double distance(const Vec3& a, const Vec3& b) { return step::norm(step::sub(a, b)); }

bool finite(const stl::Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Keying: one vertex per distinct key; a triangle with a corner that is not finite
// is dropped here, so it never becomes a vertex at a saturated or zero key.
FacetMesh key_corners(std::span<const stl::StlTriangle> input) {
    FacetMesh mesh;
    GridIndex index(input.size() / 2 + 16);
    mesh.vertices.reserve(input.size() / 2 + 16);
    mesh.triangles.reserve(input.size());
    mesh.origin.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const stl::StlTriangle& t = input[i];
        if (!finite(t.p1) || !finite(t.p2) || !finite(t.p3)) continue;
        Tri tri{};
        const stl::Vec3f* corners[3] = {&t.p1, &t.p2, &t.p3};
        for (int c = 0; c < 3; ++c) {
            Key key{};
            for (int k = 0; k < 3; ++k) key[k] = qel::saturating_cast<std::int64_t>(
                    qel::round_half_away(static_cast<double>((*corners[c])[k]) * 0.1 * grid));
            const auto [id, fresh] = index.find_or_add(key);
            if (fresh)
                mesh.vertices.push_back({static_cast<double>(key[0]) / grid, static_cast<double>(key[1]) / grid,
                                         static_cast<double>(key[2]) / grid});
            tri[c] = id;
        }
        mesh.triangles.push_back(tri);
        mesh.origin.push_back(i);
    }
    return mesh;
}

struct Box {
    Vec3 lo{};
    Vec3 hi{};
};

// Union-find over vertices whose root is always the smallest member.
class Clusters {
public:
    explicit Clusters(const std::vector<Vec3>& vertices) : vertices_(vertices), parent_(vertices.size()) {
        std::iota(parent_.begin(), parent_.end(), std::uint64_t{0});
    }

    std::uint64_t find(std::uint64_t v) {
        while (qel::at(parent_, v) != v) {
            parent_[v] = parent_[parent_[v]];
            v = parent_[v];
        }
        return v;
    }

    // Joins the clusters of a and b when their common box stays small enough.
    bool try_join(std::uint64_t a, std::uint64_t b) {
        const std::uint64_t ra = find(a), rb = find(b);
        if (ra == rb) return false;
        const Box ba = box(ra), bb = box(rb);
        Box joined;
        for (int k = 0; k < 3; ++k) {
            joined.lo[k] = std::min(ba.lo[k], bb.lo[k]);
            joined.hi[k] = std::max(ba.hi[k], bb.hi[k]);
        }
        if (!(distance(joined.lo, joined.hi) < join_box)) return false;
        const std::uint64_t lo = std::min(ra, rb), hi = std::max(ra, rb);
        parent_[hi] = lo;
        boxes_[lo] = joined;
        boxes_.erase(hi);
        return true;
    }

private:
    Box box(std::uint64_t root) const {
        const auto it = boxes_.find(root);
        if (it != boxes_.end()) return it->second;
        return Box{vertices_[root], vertices_[root]};
    }

    const std::vector<Vec3>& vertices_;
    std::vector<std::uint64_t> parent_;
    std::unordered_map<std::uint64_t, Box> boxes_;  // only clusters of two or more
};

constexpr int edge_ends[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// Knots: one cluster pass joins vertices along short edges, then collapses the clusters that
// are knots of tiny edges joined to another knot by three or more edges.
void collapse_knots(FacetMesh& mesh) {
    Clusters clusters(mesh.vertices);
    bool joined = false;
    for (const Tri& t : mesh.triangles) {
        for (const auto& e : edge_ends) {
            const std::uint64_t a = t[e[0]], b = t[e[1]];
            if (a == b || !(distance(mesh.vertices[a], mesh.vertices[b]) < join_edge)) continue;
            joined = clusters.try_join(a, b) || joined;
        }
    }
    if (!joined) return;

    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> size(n, 0);
    for (std::uint64_t v = 0; v < n; ++v) ++size[clusters.find(v)];

    enum : std::uint8_t { swallows = 1, tiny = 2, collapses = 4 };
    std::vector<std::uint8_t> marks(n, 0);
    for (const Tri& t : mesh.triangles) {
        const Tri roots{clusters.find(t[0]), clusters.find(t[1]), clusters.find(t[2])};
        if (roots[0] == roots[1] && roots[1] == roots[2]) marks[roots[0]] |= swallows;
        for (const auto& e : edge_ends) {
            const std::uint64_t a = t[e[0]], b = t[e[1]];
            if (a != b && roots[e[0]] == roots[e[1]] && distance(mesh.vertices[a], mesh.vertices[b]) < tiny_edge)
                marks[roots[e[0]]] |= tiny;
        }
    }
    auto knot = [&](std::uint64_t root) { return size[root] >= 3 && (marks[root] & (swallows | tiny)) == tiny; };

    // (smaller root, larger root, smaller vertex, larger vertex) of each edge between knots.
    std::vector<std::array<std::uint64_t, 4>> links;
    for (const Tri& t : mesh.triangles) {
        for (const auto& e : edge_ends) {
            const std::uint64_t a = t[e[0]], b = t[e[1]];
            const std::uint64_t ra = clusters.find(a), rb = clusters.find(b);
            if (ra == rb || !knot(ra) || !knot(rb)) continue;
            links.push_back({std::min(ra, rb), std::max(ra, rb), std::min(a, b), std::max(a, b)});
        }
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    bool any = false;
    for (std::size_t i = 0; i < links.size();) {
        std::size_t j = i;
        while (j < links.size() && links[j][0] == links[i][0] && links[j][1] == links[i][1]) ++j;
        if (j - i >= 3) {
            marks[links[i][0]] |= collapses;
            marks[links[i][1]] |= collapses;
            any = true;
        }
        i = j;
    }
    if (!any) return;
    for (Tri& t : mesh.triangles) {
        for (std::uint64_t& c : t) {
            const std::uint64_t root = clusters.find(c);
            if (marks[root] & collapses) c = root;
        }
    }
}

// Keeps the triangles (and their origin entries) for which keep(i) holds.
template <class Keep>
void keep_triangles(FacetMesh& mesh, Keep keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        if (!keep(i)) continue;
        mesh.triangles[out] = mesh.triangles[i];
        mesh.origin[out] = mesh.origin[i];
        ++out;
    }
    mesh.triangles.resize(out);
    mesh.origin.resize(out);
}

// Groups items by a vertex: `order` lists item ids bucketed by vertex (offsets in
// `begin`), each bucket sorted by `less`. Linear apart from the small bucket sorts.
struct Buckets {
    std::vector<std::uint64_t> begin;
    std::vector<std::uint64_t> order;
};

template <class VertexOf, class Less>
Buckets bucket_by_vertex(std::size_t vertex_count, std::size_t items, VertexOf vertex_of, Less less) {
    Buckets b;
    b.begin.assign(vertex_count + 1, 0);
    for (std::size_t i = 0; i < items; ++i) ++b.begin[vertex_of(i) + 1];
    std::partial_sum(b.begin.begin(), b.begin.end(), b.begin.begin());
    b.order.resize(items);
    std::vector<std::uint64_t> fill(b.begin.begin(), b.begin.end() - 1);
    for (std::size_t i = 0; i < items; ++i) b.order[fill[vertex_of(i)]++] = i;
    for (std::size_t v = 0; v < vertex_count; ++v)
        std::sort(b.order.begin() + static_cast<std::ptrdiff_t>(b.begin[v]),
                  b.order.begin() + static_cast<std::ptrdiff_t>(b.begin[v + 1]), less);
    return b;
}

Tri sorted(Tri t) {
    std::sort(t.begin(), t.end());
    return t;
}

// Repeats: a vertex triple that occurs an even number of times goes entirely; of an
// odd number of copies only the first stays. Orientation plays no part.
void drop_repeats(FacetMesh& mesh) {
    const std::size_t n = mesh.triangles.size();
    std::vector<Tri> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = sorted(mesh.triangles[i]);
    const Buckets b = bucket_by_vertex(
        mesh.vertices.size(), n, [&](std::size_t i) { return keys[i][0]; },
        [&](std::uint64_t x, std::uint64_t y) { return std::tie(keys[x], x) < std::tie(keys[y], y); });
    std::vector<std::uint8_t> keep(n, 1);
    bool repeated = false;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && keys[b.order[j]] == keys[b.order[i]]) ++j;
        const std::size_t copies = j - i;
        if (copies > 1) {
            repeated = true;
            for (std::size_t k = i; k < j; ++k) keep[b.order[k]] = copies % 2 == 1 && k == i;
        }
        i = j;
    }
    if (repeated) keep_triangles(mesh, [&](std::size_t i) { return keep[i] != 0; });
}

// Flat shells: closed components beside the rest of the mesh that enclose no volume.
void drop_flat_shells(FacetMesh& mesh) {
    const std::size_t n = mesh.triangles.size();
    if (n == 0) return;
    // Half-edges 3t+k as (lower vertex, upper vertex). The half-edges of one edge form
    // a run of equal pairs in `b.order`; `next` links each run into a ring, so the
    // triangles on an edge are found by walking the ring from any of its half-edges.
    std::vector<std::uint64_t> lower(3 * n), upper(3 * n);
    for (std::size_t h = 0; h < 3 * n; ++h) {
        const Tri& t = mesh.triangles[h / 3];
        const std::uint64_t a = t[edge_ends[h % 3][0]], c = t[edge_ends[h % 3][1]];
        lower[h] = std::min(a, c);
        upper[h] = std::max(a, c);
    }
    std::vector<std::uint64_t> next(3 * n);
    {
        const Buckets b = bucket_by_vertex(
            mesh.vertices.size(), 3 * n, [&](std::size_t h) { return lower[h]; },
            [&](std::uint64_t x, std::uint64_t y) { return std::pair{upper[x], x} < std::pair{upper[y], y}; });
        for (std::size_t i = 0; i < 3 * n;) {
            const std::uint64_t first = b.order[i];
            std::size_t j = i + 1;
            while (j < 3 * n && lower[b.order[j]] == lower[first] && upper[b.order[j]] == upper[first]) ++j;
            for (std::size_t k = i; k + 1 < j; ++k) next[b.order[k]] = b.order[k + 1];
            next[b.order[j - 1]] = first;
            i = j;
        }
    }
    lower = {};
    upper = {};

    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> label(n, none);
    std::vector<std::uint64_t> component_size;
    std::vector<std::uint64_t> stack;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (label[seed] != none) continue;
        const std::uint64_t c = component_size.size();
        component_size.push_back(0);
        label[seed] = c;
        stack.push_back(seed);
        while (!stack.empty()) {
            const std::uint64_t t = stack.back();
            stack.pop_back();
            ++component_size[c];
            for (std::uint64_t h = 3 * t; h < 3 * t + 3; ++h) {
                for (std::uint64_t g = next[h]; g != h; g = next[g]) {
                    const std::uint64_t u = g / 3;
                    if (label[u] == none) label[u] = c, stack.push_back(u);
                }
            }
        }
    }

    const std::size_t components = component_size.size();
    std::vector<std::uint8_t> closed(components, 1);
    std::vector<double> volume(components, 0.0), area(components, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint64_t c = label[t];
        for (std::uint64_t h = 3 * t; h < 3 * t + 3; ++h) {
            if (next[h] == h || next[next[h]] != h) closed[c] = 0;  // used by other than two
        }
        const Vec3 &a = mesh.vertices[mesh.triangles[t][0]], &p = mesh.vertices[mesh.triangles[t][1]],
                   &q = mesh.vertices[mesh.triangles[t][2]];
        volume[c] += step::dot(a, step::cross(p, q)) / 6.0;
        area[c] += step::norm(step::cross(step::sub(p, a), step::sub(q, a))) / 2.0;
    }
    std::vector<std::uint8_t> drop(components, 0);
    bool any = false;
    for (std::size_t c = 0; c < components; ++c) {
        drop[c] = closed[c] && component_size[c] != n && flat_shell * area[c] >= std::abs(volume[c]);
        any = any || drop[c];
    }
    if (any) keep_triangles(mesh, [&](std::size_t t) { return !drop[label[t]]; });
}

}  // namespace

FacetMesh weld_facets(std::span<const stl::StlTriangle> triangles) {
    FacetMesh mesh = key_corners(triangles);
    collapse_knots(mesh);
    keep_triangles(mesh, [&](std::size_t i) {
        const Tri& t = mesh.triangles[i];
        return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    });
    drop_repeats(mesh);
    drop_flat_shells(mesh);
    return mesh;
}

}  // namespace qel::facet
