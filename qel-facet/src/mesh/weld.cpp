// Vertex welding. Corners are keyed on an integer grid so that identical corners
// share one vertex; then one cluster pass finds knots of tiny edges, and the
// triangles that collapse, repeat or form empty closed shells are dropped.
// Every step is one or two linear passes. Repeats and shells both work on the
// triangles' sides linked into one ring per edge; the sides are grouped by their
// lowest vertex, so no result depends on the order of a hash table.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "mesh/upper_half_sort.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/mesh/part_scale.hpp"
#include "qel/facet/mesh/weld.hpp"

namespace qel::facet {
namespace {

using step::Vec3;
using Tri = std::array<std::uint32_t, 3>;
using Key = std::array<std::int64_t, 3>;

constexpr double grid = 1'000'000.0;   // key units per internal length unit
constexpr double join_edge = 0.0012;   // edges shorter than this may join clusters
constexpr double join_box = 0.0024;    // a cluster's box diagonal stays below this
constexpr double tiny_edge = 0.0002;   // an edge inside a cluster this short marks a knot
constexpr double flat_shell = 1e-5;    // |volume| at most this times the area is flat

// One coordinate of a key: widened, scaled to the internal length and then to key
// units, rounded half away from zero and saturated. Below 2^62 in magnitude the
// rounding is truncation plus a test of the exact remainder (no library call);
// beyond that, and for NaN, the general rounding and saturation apply.
std::int64_t key_unit(float v) {
    const double x = static_cast<double>(v) * 0.1 * grid;
    if (std::abs(x) < 0x1p62) {
        const auto whole = static_cast<std::int64_t>(x);  // toward zero
        const double rest = x - static_cast<double>(whole);  // exact
        return whole + (rest >= 0.5) - (rest <= -0.5);
    }
    return qel::saturating_cast<std::int64_t>(qel::round_half_away(x));
}

// The grid key of the corner whose three floats start at `p`.
Key key_of(const unsigned char* p) {
    float v[3];
    std::memcpy(v, p, sizeof v);
    return {key_unit(v[0]), key_unit(v[1]), key_unit(v[2])};
}

// Whether two vertices are closer than `limit`, exactly as step::distance(a, b) < limit:
// pairs whose squared distance is far above limit^2 are settled without the root.
bool closer_than(const Vec3& a, const Vec3& b, double limit) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    if (dx * dx + dy * dy + dz * dz > 4 * limit * limit) return false;
    return step::distance(a, b) < limit;
}

// Four floats: a corner's three coordinates and the float stored after them.
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = std::int32_t __attribute__((vector_size(16)));

// What keying needs to know of a triangle's coordinates, tested on all three corners
// at once; the fourth lane's outcome is dropped.
struct Corners {
    Float4 p1, p2, p3;

    // The nine floats of the corners start at `bytes`; four more bytes after them
    // must be readable (the fourth lane of p3).
    explicit Corners(const unsigned char* bytes) {
        std::memcpy(&p1, bytes, sizeof p1);
        std::memcpy(&p2, bytes + 12, sizeof p2);
        std::memcpy(&p3, bytes + 24, sizeof p3);
    }

    static Float4 abs(Float4 v) { return std::bit_cast<Float4>(std::bit_cast<Mask4>(v) & 0x7FFFFFFF); }
    static bool all_three(Mask4 m) {
#if defined(__SSE__)
        return (__builtin_ia32_movmskps(std::bit_cast<Float4>(m)) & 7) == 7;
#else
        return (m[0] & m[1] & m[2]) != 0;
#endif
    }
    static Float4 splat(float x) { return Float4{x, x, x, x}; }

    // Whether every coordinate is below `limit` in magnitude (NaN is not).
    bool below(float limit) const {
        const Float4 most = splat(limit);
        return all_three((abs(p1) < most) & (abs(p2) < most) & (abs(p3) < most));
    }

    // Whether every coordinate is finite (not infinite, not NaN).
    bool finite() const {
        const Float4 most = splat(std::numeric_limits<float>::max());
        return all_three((abs(p1) <= most) & (abs(p2) <= most) & (abs(p3) <= most));
    }

    // Whether two corners are closer than `limit` in every coordinate.
    bool some_pair_closer(float limit) const {
        const Float4 most = splat(limit);
        return all_three(abs(p1 - p2) < most) || all_three(abs(p2 - p3) < most) || all_three(abs(p3 - p1) < most);
    }
};

// In input units: a difference of 0.0125 is 0.00125 > join_edge plus twice the key's
// rounding (1e-6) plus the float difference's own rounding. Far from the origin the
// keys lose the precision this bound relies on.
constexpr float short_input = 0.0125f, far_input = 1e6f;

// Corners met lately, by their exact float bits. A file written strip by strip
// meets a corner again within a few thousand corners, so most corners find their
// candidate vertex here without a key. Equal bits always give the same key.
//
// Each set holds the four corners last put into it, newest first, so a corner is
// forgotten only when four newer corners land in its set: a whole strip's corners
// stay while they are still to be met again, and the first corner that starts a
// second candidate for its key comes late (or never), which spares renumbering.
class RecentCorners {
public:
    using Words = std::uint32_t __attribute__((vector_size(16)));

    // The x, y and z bits and the candidate of each of the four ways. An empty way
    // holds NaN bits, which no corner looked up here has: only finite triangles are
    // keyed.
    struct Set {
        Words x, y, z, candidate;
    };

    RecentCorners() : sets_(make_large_buffer<Set>(std::size_t{1} << log_sets)) {
        const Words none{~0u, ~0u, ~0u, ~0u};
        std::fill(sets_.get(), sets_.get() + (std::size_t{1} << log_sets), Set{none, none, none, Words{}});
    }

    // The set a corner's bits belong to.
    Set& set(std::uint64_t xy, std::uint32_t z) {
        const std::uint64_t h = xy * 0x9E3779B97F4A7C15ULL ^ z * 0xC2B2AE3D27D4EB4FULL;
        return sets_[static_cast<std::size_t>(h >> (64 - log_sets))];
    }

    // The way of `set` that holds the bits of the corner in lanes 0 to 2 of `p`, or -1.
    static int find(const Set& set, Words p) {
        const Mask4 same = (set.x == __builtin_shufflevector(p, p, 0, 0, 0, 0)) &
                           (set.y == __builtin_shufflevector(p, p, 1, 1, 1, 1)) &
                           (set.z == __builtin_shufflevector(p, p, 2, 2, 2, 2));
#if defined(__SSE__)
        const int ways = __builtin_ia32_movmskps(std::bit_cast<Float4>(same));
#else
        const int ways = (same[0] & 1) | (same[1] & 2) | (same[2] & 4) | (same[3] & 8);
#endif
        return ways == 0 ? -1 : std::countr_zero(static_cast<unsigned>(ways));
    }

    // Puts the corner in lanes 0 to 2 of `p` first in `set`; the oldest way is forgotten.
    static void put(Set& set, Words p, std::uint32_t candidate) {
        set.x = Words{p[0], set.x[0], set.x[1], set.x[2]};
        set.y = Words{p[1], set.y[0], set.y[1], set.y[2]};
        set.z = Words{p[2], set.z[0], set.z[1], set.z[2]};
        set.candidate = Words{candidate, set.candidate[0], set.candidate[1], set.candidate[2]};
    }

private:
    static constexpr int log_sets = 13;  // 8,192 sets of four, 512 KiB
    large_buffer<Set> sets_;
};

// The hash that groups candidate keys; its upper half is sorted on.
std::uint64_t key_hash(const Key& key) {
    std::uint64_t h = static_cast<std::uint64_t>(key[0]) * 0x9E3779B97F4A7C15ULL;
    h = (std::rotl(h, 23) ^ static_cast<std::uint64_t>(key[1])) * 0xC2B2AE3D27D4EB4FULL;
    return (std::rotl(h, 23) ^ static_cast<std::uint64_t>(key[2])) * 0x165667B19E3779F9ULL;
}

// Keying: one vertex per distinct key, numbered in order of first appearance; a
// triangle with a corner that is not finite is dropped here, so it never becomes a
// vertex at a saturated or zero key.
//
// Corners are first named by candidates: a corner whose float bits the recent
// corners remember takes that candidate, any other starts a new one and appends its
// key's position to the vertices. Candidates with equal keys are then found by
// sorting them on their keys' hashes (sequential passes, where a hash table would
// cost a cache miss per corner), and each candidate becomes the vertex of the first
// candidate with its key. The first corner with a given key always starts a
// candidate, so candidates in order meet the keys in order of first appearance:
// every candidate before the first one whose key came earlier is its own vertex, and
// only the triangles from the one that started that candidate on are renumbered.
//
// `short_edges` is set when some kept triangle may have an edge shorter than
// join_edge; when it stays false there is nothing for the cluster pass to join.
// `input` holds `count` triangles, Stride bytes apart, each its three corners' nine
// floats. `scratch` holds 3 * (count + 16) words. Kept out of line: its loop has
// registers of its own.
template <std::size_t Stride>
[[gnu::noinline]] FacetMesh key_corners(const unsigned char* input, std::size_t count, std::uint64_t* scratch,
                                        bool& short_edges) {
    static_assert(Stride >= 36);
    short_edges = false;
    FacetMesh mesh;
    reserve_to_fill(mesh.triangles, count);
    reserve_to_fill(mesh.origin, count);
    // Per candidate: the hash of its key << 32 | candidate, 3 * triangle + corner in
    // `input`, and its vertex position; and room to sort the first list. Room for one
    // candidate per triangle to begin with, in `scratch`: a closed mesh has about half
    // as many vertices, and pages never written cost nothing.
    std::size_t candidates = 0, room = count + 16;
    std::uint64_t* by_hash = scratch;
    std::uint64_t* spare = scratch + room;
    std::uint64_t* first_corner = scratch + 2 * room;
    large_buffer<std::uint64_t> grown;  // the lists once they outgrow `scratch`
    reserve_large(mesh.vertices, room);
    {
        RecentCorners recent;
        // `bits` holds p's coordinates in its lanes 0 to 2.
        auto candidate_of = [&](const unsigned char* p, Float4 bits,
                                std::size_t corner) __attribute__((always_inline)) -> std::uint32_t {
            std::uint64_t xy;  // the bits of x and y, as they lie in memory
            std::uint32_t z;
            std::memcpy(&xy, p, sizeof xy);
            std::memcpy(&z, p + sizeof xy, sizeof z);
            RecentCorners::Set& seen = recent.set(xy, z);
            const auto words = std::bit_cast<RecentCorners::Words>(bits);
            if (const int way = RecentCorners::find(seen, words); way >= 0) return seen.candidate[way];
            const auto candidate = static_cast<std::uint32_t>(candidates);
            if (candidates == room) {
                room *= 2;
                large_buffer<std::uint64_t> lists = make_large_buffer<std::uint64_t>(3 * room);
                std::copy(by_hash, by_hash + candidates, lists.get());
                std::copy(first_corner, first_corner + candidates, lists.get() + 2 * room);
                grown = std::move(lists);
                by_hash = grown.get();
                spare = by_hash + room;
                first_corner = by_hash + 2 * room;
                reserve_large(mesh.vertices, room);
            }
            const Key key = key_of(p);
            first_corner[candidates] = corner;
            by_hash[candidates++] = key_hash(key) >> 32 << 32 | candidate;
            mesh.vertices.push_back({static_cast<double>(key[0]) / grid, static_cast<double>(key[1]) / grid,
                                     static_cast<double>(key[2]) / grid});
            RecentCorners::put(seen, words, candidate);
            return candidate;
        };
        // Packed triangles leave no room after the last one for Corners' fourth
        // lane: that one is read from a copy.
        alignas(16) unsigned char last[48] = {};
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* t = input + Stride * i;
            if constexpr (Stride < 40) {
                if (i + 1 == count) t = static_cast<const unsigned char*>(std::memcpy(last, t, 36));
            }
            // A triangle may have an edge shorter than join_edge once its corners are
            // welded unless that is certain not to be: when it is near the origin
            // and no two corners are close.
            const Corners corners(t);
            if (!corners.below(far_input)) {
                if (!corners.finite()) continue;
                short_edges = true;
            } else if (!short_edges) {
                short_edges = corners.some_pair_closer(short_input);
            }
            mesh.triangles.push_back(
                {candidate_of(t, corners.p1, 3 * i), candidate_of(t + 12, corners.p2, 3 * i + 1),
                 candidate_of(t + 24, corners.p3, 3 * i + 2)});
            mesh.origin.push_back(static_cast<std::uint32_t>(i));  // below 2^32 / 3: checked on entry
        }
    }
    auto candidate_key = [&](std::uint64_t candidate) {
        const std::uint64_t corner = first_corner[candidate];
        return key_of(input + Stride * (corner / 3) + 12 * (corner % 3));
    };

    // vertex_of[c]: the first candidate with c's key; made at the first pair of
    // candidates that share a key.
    sort_by_upper_half(by_hash, candidates, spare);
    std::uint64_t* vertex_of = nullptr;  // in `spare`
    std::size_t first_repeat = candidates;  // the first candidate that is not its own vertex
    for_each_equal_key(
        by_hash, candidates, [&](std::uint32_t c) { return std::optional<Key>(candidate_key(c)); },
        [&](std::uint32_t later, std::uint32_t earlier) {
            if (!vertex_of) {
                vertex_of = spare;
                std::iota(vertex_of, vertex_of + candidates, std::uint64_t{0});
            }
            vertex_of[later] = vertex_of[earlier];
            first_repeat = std::min<std::size_t>(first_repeat, later);
        });
    if (vertex_of) {
        // Numbers the first candidate of each key in order, keeping its position.
        std::size_t distinct = first_repeat;
        for (std::size_t c = first_repeat; c < candidates; ++c) {
            if (vertex_of[c] != c) {
                vertex_of[c] = vertex_of[vertex_of[c]];  // an earlier candidate: numbered already
                continue;
            }
            vertex_of[c] = distinct;
            mesh.vertices[distinct++] = mesh.vertices[c];
        }
        mesh.vertices.resize(distinct);
        // Earlier triangles name earlier candidates only.
        const auto from = std::lower_bound(mesh.origin.begin(), mesh.origin.end(), first_corner[first_repeat] / 3);
        for (auto k = static_cast<std::size_t>(from - mesh.origin.begin()); k < mesh.triangles.size(); ++k)
            for (std::uint32_t& c : mesh.triangles[k]) c = static_cast<std::uint32_t>(vertex_of[c]);
    }
    return mesh;
}

struct Box {
    Vec3 lo{};
    Vec3 hi{};
};

// Union-find over vertices whose root is always the smallest member.
class VertexUnion {
public:
    VertexUnion(const std::vector<Vec3>& vertices, double box_limit)
        : vertices_(vertices), box_limit_(box_limit), parent_(vertices.size()) {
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
        if (!(step::distance(joined.lo, joined.hi) < box_limit_)) return false;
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
    double box_limit_;
    std::vector<std::uint64_t> parent_;
    std::unordered_map<std::uint64_t, Box> boxes_;  // only clusters of two or more
};

constexpr int edge_ends[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// Knots: one cluster pass joins vertices along short edges, then collapses the clusters that
// are knots of tiny edges joined to another knot by three or more edges.
void collapse_knots(FacetMesh& mesh) {
    // Slivers are small against the part: on a chip the lengths shrink with it.
    const double scale = small_part_scale(mesh.vertices);
    const double join_limit = join_edge * scale, tiny_limit = tiny_edge * scale;
    std::optional<VertexUnion> made;  // made at the first short edge
    bool joined = false;
    for (const Tri& t : mesh.triangles) {
        for (const auto& e : edge_ends) {
            const std::uint64_t a = t[e[0]], b = t[e[1]];
            if (a == b || !closer_than(mesh.vertices[a], mesh.vertices[b], join_limit)) continue;
            if (!made) made.emplace(mesh.vertices, join_box * scale);
            joined = made->try_join(a, b) || joined;
        }
    }
    if (!joined) return;
    VertexUnion& clusters = *made;

    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> size(n, 0);
    for (std::uint64_t v = 0; v < n; ++v) ++size[clusters.find(v)];

    enum : std::uint8_t { swallows = 1, tiny = 2, collapses = 4 };
    std::vector<std::uint8_t> marks(n, 0);
    for (const Tri& t : mesh.triangles) {
        const std::array<std::uint64_t, 3> roots{clusters.find(t[0]), clusters.find(t[1]), clusters.find(t[2])};
        if (roots[0] == roots[1] && roots[1] == roots[2]) marks[roots[0]] |= swallows;
        for (const auto& e : edge_ends) {
            const std::uint64_t a = t[e[0]], b = t[e[1]];
            if (a != b && roots[e[0]] == roots[e[1]] && closer_than(mesh.vertices[a], mesh.vertices[b], tiny_limit))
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
    sort_distinct(links);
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
        for (std::uint32_t& c : t) {
            const std::uint64_t root = clusters.find(c);
            if (marks[root] & collapses) c = static_cast<std::uint32_t>(root);
        }
    }
}

// Keeps the triangles (and their origin entries) for which keep(i) holds; those
// before `from` are known to stay. The prefix that stays whole is only read.
template <class Keep>
void keep_triangles(FacetMesh& mesh, Keep keep, std::size_t from = 0) {
    const std::size_t n = mesh.triangles.size();
    std::size_t i = from;
    while (i < n && keep(i)) ++i;
    std::size_t out = i;
    for (++i; i < n; ++i) {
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

struct Rings {
    std::size_t degenerate;  // the first triangle with two equal corners, or the count when none
    bool paired;             // every edge is used exactly twice
};

// The sides linked into one ring per undirected edge: next[h] is the next side on
// the same edge (h itself for an edge used once), in ascending order round the ring.
// Sides are bucketed by their lower vertex, each as its upper vertex << 32 | side, so
// that a bucket holds its sides in ascending order and is matched without looking
// at the triangles again. `next` holds 3 sides and `work` 3 words per triangle.
// Nothing is linked when some triangle has two equal corners: the first is named.
Rings edge_rings(const FacetMesh& mesh, Side* next, std::uint64_t* work) {
    const std::size_t n = mesh.triangles.size();
    const std::size_t sides = 3 * n;
    if (sides >= no_side) fault("mesh too large to weld");
    const std::size_t nv = mesh.vertices.size();
    const Tri* const tris = mesh.triangles.data();
    // start[v] counts, then begins, the bucket of the sides whose lower vertex is v.
    const large_buffer<Side> start = make_large_buffer<Side>(nv + 1);
    std::fill(start.get(), start.get() + nv + 1, Side{0});
    for (std::size_t i = 0; i < n; ++i) {
        const Tri& t = tris[i];
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return {i, false};
        ++start[std::min(t[0], t[1]) + 1];
        ++start[std::min(t[1], t[2]) + 1];
        ++start[std::min(t[2], t[0]) + 1];
    }
    std::partial_sum(start.get(), start.get() + nv + 1, start.get());
    for (std::size_t i = 0; i < n; ++i) {
        const Tri& t = tris[i];
        const std::uint64_t h = 3 * i;
        work[start[std::min(t[0], t[1])]++] = std::uint64_t{std::max(t[0], t[1])} << 32 | h;
        work[start[std::min(t[1], t[2])]++] = std::uint64_t{std::max(t[1], t[2])} << 32 | (h + 1);
        work[start[std::min(t[2], t[0])]++] = std::uint64_t{std::max(t[2], t[0])} << 32 | (h + 2);
    }
    // Each start[v] is now the end of v's bucket.

    // Links each bucket's sides into rings in ascending side order, the last side of
    // a ring back to its first: last[w] is one past the position of the latest side
    // seen with upper vertex w. No branch depends on the mesh.
    const large_buffer<Side> last = make_large_buffer<Side>(nv);
    std::fill(last.get(), last.get() + nv, Side{0});
    std::size_t appended = 0;  // sides that joined a ring begun before them
    Side crowded = 0;          // not 0 when some edge is used three times or more
    Side begin = 0;
    for (std::size_t v = 0; v < nv; ++v) {
        const Side end = start[v];
        for (Side i = begin; i < end; ++i) {
            const std::uint64_t upper = work[i] >> 32;
            const auto h = static_cast<Side>(work[i]);
            const Side p = last[upper];
            const Side joins = p > begin;  // an earlier side of this bucket has the same edge
            const auto tail = static_cast<Side>(work[i ^ ((i ^ (p - 1)) & (0 - joins))]);  // h itself when not
            next[h] = h;
            const Side first = next[tail];
            next[h] = first;
            next[tail] = h;
            crowded |= joins & (first != tail);
            appended += joins;
            last[upper] = i + 1;
        }
        begin = end;
    }
    return {n, crowded == 0 && 2 * appended == sides};
}

// Whether the triangles joined across these rings make one component: a search from
// the first triangle reaches them all. Every ring is a pair here, so each side has
// one neighbour. `queue` has room for a word per triangle and one more.
bool one_component(std::size_t n, const Side* next, std::uint64_t* queue) {
    const large_buffer<std::uint8_t> seen = make_large_buffer<std::uint8_t>(n);
    std::fill(seen.get(), seen.get() + n, std::uint8_t{0});
    seen[0] = 1;
    queue[0] = 0;
    std::size_t head = 0, tail = 1;
    while (head < tail) {
        const Side* const sides = next + 3 * queue[head++];
        const std::uint32_t across[3] = {sides[0] / 3, sides[1] / 3, sides[2] / 3};
#pragma GCC unroll 3
        for (const std::uint32_t u : across) {
            queue[tail] = u;  // kept only when u is new
            tail += seen[u] ^ 1;
            seen[u] = 1;
        }
    }
    return tail == n;
}

Tri sorted(Tri t) {
    if (t[0] > t[1]) std::swap(t[0], t[1]);
    if (t[1] > t[2]) std::swap(t[1], t[2]);
    if (t[0] > t[1]) std::swap(t[0], t[1]);
    return t;
}

// Repeats: a vertex triple that occurs an even number of times goes entirely; of an
// odd number of copies only the first stays. Orientation plays no part. Copies share
// all three edges, so the shortest of a triangle's three rings holds every copy; a
// triangle whose rings are all long goes to a sorted list instead. True when some
// triangle was dropped.
bool drop_repeats(FacetMesh& mesh, const Side* next) {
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

// Components: triangles joined across shared edges. Labels each triangle with its
// component, numbered from the lowest triangle up, and returns the components' sizes.
// `work` holds 2 words per triangle: the labels, then the queue of the search.
std::vector<std::uint64_t> label_components(std::size_t n, const Side* next, std::uint32_t* work) {
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t* const label = work;
    std::uint32_t* const queue = work + n;  // each triangle enters once
    std::fill(label, label + n, none);
    std::vector<std::uint64_t> component_size;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (label[seed] != none) continue;
        const auto c = static_cast<std::uint32_t>(component_size.size());
        label[seed] = c;
        std::size_t head = 0, tail = 0;
        queue[tail++] = static_cast<std::uint32_t>(seed);
        while (head < tail) {
            const std::uint32_t t = queue[head++];
            for (Side h = 3 * t; h < 3 * t + 3; ++h) {
                for (Side g = next[h]; g != h; g = next[g]) {
                    const std::uint32_t u = g / 3;
                    if (label[u] == none) label[u] = c, queue[tail++] = u;
                }
            }
        }
        component_size.push_back(tail);
    }
    return component_size;
}

// Flat shells: closed components beside the rest of the mesh that enclose no volume.
// `label` and `component_size` are label_components' result for these rings.
void drop_flat_shells(FacetMesh& mesh, const Side* next, const std::uint32_t* label,
                      const std::vector<std::uint64_t>& component_size) {
    const std::size_t n = mesh.triangles.size();
    const std::size_t components = component_size.size();
    if (components <= 1) return;  // the whole mesh stays, whatever its volume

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
        area[c] += step::norm(step::area_vector(a, p, q)) / 2.0;
    }
    std::vector<std::uint8_t> drop(components, 0);
    bool any = false;
    for (std::size_t c = 0; c < components; ++c) {
        drop[c] = closed[c] && component_size[c] != n && flat_shell * area[c] >= std::abs(volume[c]);
        any = any || drop[c];
    }
    if (any) keep_triangles(mesh, [&](std::size_t t) { return !drop[label[t]]; });
}

// Welds `count` triangles read as key_corners reads them.
template <std::size_t Stride>
FacetMesh weld_triangles(const unsigned char* input, std::size_t count) {
    if (3 * count >= std::numeric_limits<std::uint32_t>::max()) fault("weld input too large");
    // Working words for keying's lists and then for the edge rings' sides: pages made
    // present once serve both.
    large_buffer<std::uint64_t> work = make_large_buffer<std::uint64_t>(3 * (count + 16));
    bool short_edges = false;
    FacetMesh mesh = key_corners<Stride>(input, count, work.get(), short_edges);
    if (short_edges) collapse_knots(mesh);
    const large_buffer<Side> rings = make_large_buffer<Side>(3 * mesh.triangles.size());
    // Collapsed triangles go first; linking the rings stops at the first one.
    Rings r = edge_rings(mesh, rings.get(), work.get());
    if (r.degenerate != mesh.triangles.size()) {
        keep_triangles(
            mesh,
            [&](std::size_t i) {
                const Tri& t = mesh.triangles[i];
                return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
            },
            r.degenerate);
        r = edge_rings(mesh, rings.get(), work.get());
    }
    if (mesh.triangles.empty()) return mesh;
    // When every edge is used exactly twice, the copies of a triangle share their
    // edges with each other alone and so make a component of their own: a single
    // component of more than two triangles holds no repeat and no shell beside it.
    if (r.paired && mesh.triangles.size() > 2 && one_component(mesh.triangles.size(), rings.get(), work.get()))
        return mesh;
    if (drop_repeats(mesh, rings.get())) edge_rings(mesh, rings.get(), work.get());  // no triangle collapses here
    work.reset();
    const large_buffer<std::uint32_t> labels = make_large_buffer<std::uint32_t>(2 * mesh.triangles.size());
    const std::vector<std::uint64_t> components = label_components(mesh.triangles.size(), rings.get(), labels.get());
    drop_flat_shells(mesh, rings.get(), labels.get(), components);
    return mesh;
}

}  // namespace

FacetMesh weld_facets(std::span<const stl::StlTriangle> triangles) {
    static_assert(std::is_standard_layout_v<stl::StlTriangle> && offsetof(stl::StlTriangle, p1) == 0 &&
                  offsetof(stl::StlTriangle, p2) == 12 && offsetof(stl::StlTriangle, p3) == 24 &&
                  sizeof(stl::StlTriangle) >= 40);
    return weld_triangles<sizeof(stl::StlTriangle)>(reinterpret_cast<const unsigned char*>(triangles.data()),
                                                    triangles.size());
}

FacetMesh weld_positions(std::span<const float> positions) {
    if (positions.size() % 9 != 0) fault("weld input is not nine floats per triangle");
    return weld_triangles<9 * sizeof(float)>(reinterpret_cast<const unsigned char*>(positions.data()),
                                             positions.size() / 9);
}

}  // namespace qel::facet
