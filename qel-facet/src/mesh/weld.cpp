// Vertex welding. Corners are keyed on an integer grid so that identical corners
// share one vertex; then one cluster pass finds knots of tiny edges, and the
// triangles that collapse, repeat or form empty closed shells are dropped.
// Every step is one or two linear passes. Repeats and shells both work on the
// triangles' sides linked into one ring per edge; the sides are grouped by their
// lowest vertex, so no result depends on the order of a hash table.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/mesh/weld.hpp"

namespace qel::facet {
namespace {

using step::Vec3;
using Tri = std::array<std::uint64_t, 3>;
using Key = std::array<std::int64_t, 3>;

constexpr double grid = 1'000'000.0;   // key units per internal length unit
constexpr double join_edge = 0.0012;   // edges shorter than this may join clusters
constexpr double join_box = 0.0024;    // a cluster's box diagonal stays below this
constexpr double tiny_edge = 0.0002;   // an edge inside a cluster this short marks a knot
constexpr double flat_shell = 1e-5;    // |volume| at most this times the area is flat

double distance(const Vec3& a, const Vec3& b) { return step::norm(step::sub(a, b)); }

bool finite(const stl::Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// A corner's grid key: each coordinate widened, scaled to the internal length and
// then to key units, rounded half away from zero and saturated.
Key key_of(const stl::Vec3f& p) {
    Key key{};
    for (int k = 0; k < 3; ++k)
        key[k] = qel::saturating_cast<std::int64_t>(qel::round_half_away(static_cast<double>(p[k]) * 0.1 * grid));
    return key;
}

// Corners met lately, by their exact float bits. A file written strip by strip
// meets a corner again within a few hundred triangles, so most corners find their
// candidate vertex here without a key. Equal bits always give the same key.
class RecentCorners {
public:
    struct Slot {
        std::array<std::uint32_t, 3> bits{};
        std::uint32_t candidate_plus_one = 0;  // 0: empty
        bool holds(const std::array<std::uint32_t, 3>& b) const {
            return candidate_plus_one != 0 && bits[0] == b[0] && bits[1] == b[1] && bits[2] == b[2];
        }
    };

    RecentCorners() : slots_(std::size_t{1} << log_size) {}

    static std::array<std::uint32_t, 3> bits_of(const stl::Vec3f& p) {
        return {std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
                std::bit_cast<std::uint32_t>(p[2])};
    }

    Slot& slot(const std::array<std::uint32_t, 3>& bits) {
        WordHash h;
        h.add(static_cast<std::uint64_t>(bits[0]) | static_cast<std::uint64_t>(bits[1]) << 32);
        h.add(bits[2]);
        return slots_[static_cast<std::size_t>(h.value() >> (64 - log_size))];
    }

private:
    static constexpr int log_size = 14;  // 16,384 slots, 256 KiB
    std::vector<Slot> slots_;
};

// Sorts words by their upper half and keeps the order of equal upper halves: a
// stable least-significant-digit radix sort, one pass per byte of the upper half.
void sort_by_upper_half(std::vector<std::uint64_t>& words) {
    std::vector<std::uint64_t> other = large_vector<std::uint64_t>(words.size(), 0);
    for (int shift = 32; shift < 64; shift += 8) {
        std::array<std::size_t, 256> start{};
        for (const std::uint64_t w : words) ++start[(w >> shift) & 0xFF];
        std::size_t sum = 0;
        for (std::size_t& s : start) sum += std::exchange(s, sum);
        for (const std::uint64_t w : words) other[start[(w >> shift) & 0xFF]++] = w;
        words.swap(other);
    }
}

// Keying: one vertex per distinct key, numbered in order of first appearance; a
// triangle with a corner that is not finite is dropped here, so it never becomes a
// vertex at a saturated or zero key.
//
// Corners are first named by candidates: a corner whose float bits the recent
// corners remember takes that candidate, any other starts a new one. Candidates
// with equal keys are then found by sorting them on their keys' hashes (sequential
// passes, where a hash table would cost a cache miss per corner), and each
// candidate becomes the vertex of the first candidate with its key. The first
// corner with a given key always starts a candidate, so candidates in order meet
// the keys in order of first appearance.
FacetMesh key_corners(std::span<const stl::StlTriangle> input) {
    FacetMesh mesh;
    if (3 * input.size() >= std::numeric_limits<std::uint32_t>::max()) fault("weld input too large");
    reserve_large(mesh.triangles, input.size());
    reserve_large(mesh.origin, input.size());
    std::vector<std::uint32_t> first_corner;  // per candidate: 3 * triangle + corner in `input`
    std::vector<std::uint64_t> by_hash;       // per candidate: hash of its key << 32 | candidate
    reserve_large(first_corner, input.size() / 2 + 16);
    reserve_large(by_hash, input.size() / 2 + 16);
    {
        RecentCorners recent;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const stl::StlTriangle& t = input[i];
            if (!finite(t.p1) || !finite(t.p2) || !finite(t.p3)) continue;
            Tri tri{};
            const stl::Vec3f* corners[3] = {&t.p1, &t.p2, &t.p3};
            for (int c = 0; c < 3; ++c) {
                const auto bits = RecentCorners::bits_of(*corners[c]);
                RecentCorners::Slot& seen = recent.slot(bits);
                if (!seen.holds(bits)) {
                    const auto candidate = static_cast<std::uint32_t>(first_corner.size());
                    first_corner.push_back(static_cast<std::uint32_t>(3 * i + c));
                    by_hash.push_back(IntHash{}(key_of(*corners[c])) >> 32 << 32 | candidate);
                    seen = {bits, candidate + 1};
                }
                tri[c] = seen.candidate_plus_one - 1;
            }
            mesh.triangles.push_back(tri);
            mesh.origin.push_back(i);
        }
    }
    auto candidate_key = [&](std::uint64_t candidate) {
        const std::uint32_t corner = first_corner[candidate];
        const stl::StlTriangle& t = input[corner / 3];
        return key_of(corner % 3 == 0 ? t.p1 : corner % 3 == 1 ? t.p2 : t.p3);
    };

    // vertex_of[c]: first the first candidate with c's key, then c's vertex index.
    sort_by_upper_half(by_hash);
    std::vector<std::uint32_t> vertex_of = large_vector<std::uint32_t>(first_corner.size(), 0);
    std::vector<std::pair<Key, std::uint32_t>> run;  // (key, candidate) of one hash
    for (std::size_t i = 0; i < by_hash.size();) {
        std::size_t j = i + 1;
        while (j < by_hash.size() && by_hash[j] >> 32 == by_hash[i] >> 32) ++j;
        if (j == i + 1) {
            const auto c = static_cast<std::uint32_t>(by_hash[i]);
            vertex_of[c] = c;
        } else {
            run.clear();
            for (std::size_t a = i; a < j; ++a) {
                const auto c = static_cast<std::uint32_t>(by_hash[a]);
                run.emplace_back(candidate_key(c), c);
            }
            std::sort(run.begin(), run.end());
            for (std::size_t a = 0; a < run.size(); ++a)
                vertex_of[run[a].second] = a > 0 && run[a - 1].first == run[a].first ? vertex_of[run[a - 1].second]
                                                                                      : run[a].second;
        }
        i = j;
    }
    by_hash = {};

    std::size_t distinct = 0;
    for (std::size_t c = 0; c < vertex_of.size(); ++c) distinct += vertex_of[c] == c;
    reserve_large(mesh.vertices, distinct);
    for (std::size_t c = 0; c < vertex_of.size(); ++c) {
        if (vertex_of[c] != c) {
            vertex_of[c] = vertex_of[vertex_of[c]];  // an earlier candidate: numbered already
            continue;
        }
        const Key key = candidate_key(c);
        vertex_of[c] = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back({static_cast<double>(key[0]) / grid, static_cast<double>(key[1]) / grid,
                                 static_cast<double>(key[2]) / grid});
    }
    for (Tri& t : mesh.triangles)
        for (std::uint64_t& c : t) c = vertex_of[c];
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

// Sides: side 3t+k of triangle t joins its corners k and k+1.
using Side = std::uint32_t;
constexpr Side no_side = std::numeric_limits<Side>::max();

std::pair<std::uint64_t, std::uint64_t> side_ends(const FacetMesh& mesh, Side h) {
    const Tri& t = mesh.triangles[h / 3];
    const std::uint64_t a = t[edge_ends[h % 3][0]], b = t[edge_ends[h % 3][1]];
    return {std::min(a, b), std::max(a, b)};
}

// The sides linked into one ring per undirected edge: next[h] is the next side on
// the same edge (h itself for an edge used once), in ascending order round the ring.
// Sides are bucketed by their lower vertex and matched on the upper one.
std::vector<Side> edge_rings(const FacetMesh& mesh) {
    const std::size_t sides = 3 * mesh.triangles.size();
    if (sides >= no_side) fault("mesh too large to weld");
    const std::size_t nv = mesh.vertices.size();
    // start[v] counts, then begins, the bucket of the sides whose lower vertex is v.
    std::vector<Side> start = large_vector<Side>(nv + 1, 0);
    for (Side h = 0; h < sides; ++h) ++qel::at(start, side_ends(mesh, h).first + 1);
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<Side> by_lower = large_vector<Side>(sides, 0);
    for (Side h = 0; h < sides; ++h) by_lower[start[side_ends(mesh, h).first]++] = h;
    // Each start[v] is now the end of v's bucket.

    std::vector<Side> next = large_vector<Side>(sides, 0);
    std::vector<std::pair<std::uint64_t, Side>> bucket;  // (upper vertex, side)
    Side begin = 0;
    for (std::size_t v = 0; v < nv; ++v) {
        const Side end = start[v];
        bucket.clear();
        for (Side i = begin; i < end; ++i) bucket.emplace_back(side_ends(mesh, by_lower[i]).second, by_lower[i]);
        begin = end;
        std::sort(bucket.begin(), bucket.end());
        for (std::size_t i = 0; i < bucket.size();) {
            std::size_t j = i + 1;
            while (j < bucket.size() && bucket[j].first == bucket[i].first) ++j;
            for (std::size_t k = i; k + 1 < j; ++k) next[bucket[k].second] = bucket[k + 1].second;
            next[bucket[j - 1].second] = bucket[i].second;
            i = j;
        }
    }
    return next;
}

Tri sorted(Tri t) {
    std::sort(t.begin(), t.end());
    return t;
}

// Repeats: a vertex triple that occurs an even number of times goes entirely; of an
// odd number of copies only the first stays. Orientation plays no part. Copies share
// all three edges, so the shortest of a triangle's three rings holds every copy; a
// triangle whose rings are all long goes to a sorted list instead. True when some
// triangle was dropped.
bool drop_repeats(FacetMesh& mesh, const std::vector<Side>& next) {
    constexpr std::size_t short_ring = 8;  // rings longer than this are not walked
    const std::size_t n = mesh.triangles.size();
    std::vector<std::uint8_t> keep;  // made at the first repeat
    auto decide = [&](std::uint64_t t, std::size_t copies, bool first) {
        if (copies < 2) return;
        if (keep.empty()) keep.assign(n, 1);
        keep[t] = copies % 2 == 1 && first;
    };
    std::vector<std::uint64_t> crowded;  // triangles whose three rings are all long
    for (std::uint64_t t = 0; t < n; ++t) {
        Side ring = no_side;
        for (Side h = static_cast<Side>(3 * t); h < 3 * t + 3 && ring == no_side; ++h) {
            std::size_t length = 1;
            for (Side g = next[h]; g != h && length <= short_ring; g = next[g]) ++length;
            if (length <= short_ring) ring = h;
        }
        if (ring == no_side) {
            crowded.push_back(t);
            continue;
        }
        if (next[ring] == ring) continue;  // an edge used once: no copy
        const Tri key = sorted(mesh.triangles[t]);
        std::size_t copies = 1;
        bool first = true;
        for (Side g = next[ring]; g != ring; g = next[g]) {
            if (sorted(mesh.triangles[g / 3]) != key) continue;
            ++copies;
            first = first && t < g / 3;
        }
        decide(t, copies, first);
    }
    if (!crowded.empty()) {
        std::vector<std::pair<Tri, std::uint64_t>> keyed;
        keyed.reserve(crowded.size());
        for (const std::uint64_t t : crowded) keyed.emplace_back(sorted(mesh.triangles[t]), t);
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < keyed.size();) {
            std::size_t j = i + 1;
            while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
            for (std::size_t k = i; k < j; ++k) decide(keyed[k].second, j - i, k == i);
            i = j;
        }
    }
    if (keep.empty()) return false;
    keep_triangles(mesh, [&](std::size_t i) { return keep[i] != 0; });
    return true;
}

// Flat shells: closed components beside the rest of the mesh that enclose no volume.
void drop_flat_shells(FacetMesh& mesh, const std::vector<Side>& next) {
    const std::size_t n = mesh.triangles.size();
    if (n == 0) return;
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> label = large_vector<std::uint32_t>(n, none);
    std::vector<std::uint64_t> component_size;
    std::vector<std::uint64_t> stack;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (label[seed] != none) continue;
        const auto c = static_cast<std::uint32_t>(component_size.size());
        component_size.push_back(0);
        label[seed] = c;
        stack.push_back(seed);
        while (!stack.empty()) {
            const std::uint64_t t = stack.back();
            stack.pop_back();
            ++component_size[c];
            for (Side h = static_cast<Side>(3 * t); h < 3 * t + 3; ++h) {
                for (Side g = next[h]; g != h; g = next[g]) {
                    const std::uint64_t u = g / 3;
                    if (label[u] == none) label[u] = c, stack.push_back(u);
                }
            }
        }
    }
    const std::size_t components = component_size.size();
    if (components == 1) return;  // the whole mesh stays, whatever its volume

    std::vector<std::uint8_t> closed(components, 1);
    for (Side h = 0; h < 3 * n; ++h)
        if (next[h] == h || next[next[h]] != h) closed[label[h / 3]] = 0;  // used by other than two
    if (std::find(closed.begin(), closed.end(), 1) == closed.end()) return;
    std::vector<double> volume(components, 0.0), area(components, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t c = label[t];
        if (!closed[c]) continue;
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
    if (mesh.triangles.empty()) return mesh;
    std::vector<Side> rings = edge_rings(mesh);
    if (drop_repeats(mesh, rings)) rings = edge_rings(mesh);
    drop_flat_shells(mesh, rings);
    return mesh;
}

}  // namespace qel::facet
