// The first polyhedron build. Before the mesh is cut into planar faces it is
// cleaned of what would break the face loops: vertices on one 1e-6 grid point
// are joined, closed bodies that touch another get their own copies of the
// vertices they share (so that no face grows from one body into another),
// sides shorter than 1e-4 are merged away, and flat triangles whose
// corner lies on their opposite side are flipped against their neighbour. After
// the first cut, edges that stand upright on their face's plane (slivers the
// growing took in) are collapsed and the faces cut again; last, T-junctions
// between faces are repaired. The faces are built from the cleaned triangles,
// but the polyhedron keeps the merged input triangles, one per input triangle.
#include "qel/facet/mesh/first_polyhedron.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>

#include "mesh/touching_bodies.hpp"
#include "mesh/triangle_sides.hpp"
#include "mesh/upper_half_sort.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/mesh/part_scale.hpp"
#include "qel/facet/mesh/region_faces.hpp"
#include "qel/facet/mesh/t_junctions.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kKeyGrid = 1e6;       // vertex keys: positions on a 1e-6 grid
constexpr double kShortSide = 1e-4;    // sides shorter than this are merged away
constexpr double kOnSide = 1e-5;       // a corner this close to the opposite side makes a flat triangle
constexpr double kUpright = 1e-5;      // an edge with less extent within its face's plane stands upright
constexpr int kFlipRounds = 8;
constexpr std::size_t kSpreadFrom = 65536;     // meshes of this many vertices or triangles hash the vertices
                                               // and look for flat triangles on the workers
constexpr std::size_t kVertexStretch = 16384;  // ... the vertices in stretches of this many
constexpr std::size_t kFlatStretch = 16384;    // ... and the triangles in stretches of this many
constexpr std::uint64_t kLowHalf = 0xFFFFFFFF;  // a vertex index below its key's hash in one word

bool has_corner(const Triangle& t, Id v) { return t[0] == v || t[1] == v || t[2] == v; }

Triangle with_corner(Triangle t, Id from, Id to) {
    for (std::uint32_t& c : t)
        if (c == from) c = corner_of(to);
    return t;
}

// A vertex's point on the 1e-6 grid.
using GridPoint = std::array<std::int64_t, 3>;

GridPoint grid_point(const Vec3& p) {
    GridPoint key{};
    for (int k = 0; k < 3; ++k) key[k] = saturating_cast<std::int64_t>(round_half_away(p[k] * kKeyGrid));
    return key;
}

bool has_nan_coordinate(const Vec3& p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// Joins the input vertices that fall on one 1e-6 grid point; each keeps the
// unrounded position of the first of them, in order of first appearance, and
// the corners are renumbered to them. The tables are rewritten in place:
// a vertex moves only to a lower index, after it has been read.
//
// Equal points are found by sorting the vertices on their keys' hashes, each
// hash above its vertex's index: sequential passes, where a hash table would
// cost a cache miss per vertex. The hashes of a large mesh are made on the
// workers, each into its vertex's place. Only vertices of one hash have their
// keys compared; a welded mesh has no two vertices on one point, so it mostly
// has none to compare and keeps its tables as they are.
void key_vertices(Points& vertices, std::vector<Triangle>& triangles) {
    const std::size_t n = vertices.size();
    if (n > kLowHalf) fault("index out of range");  // indices are kept in a word's lower half
    const large_buffer<std::uint64_t> words = make_large_buffer<std::uint64_t>(2 * n);
    const auto hash = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            words[i] = static_cast<std::uint64_t>(IntHash{}(grid_point(vertices[i]))) >> 32 << 32 | i;
        return true;
    };
    if (n < kSpreadFrom)
        hash(0, n);
    else
        parallel_stretches(n, kVertexStretch, hash);
    sort_by_upper_half(words.get(), n, words.get() + n);

    // first[i]: the first vertex with i's key; made at the first pair of
    // vertices that share a key. A coordinate that is not a number would key
    // as 0 and hand its NaN to a real vertex on that grid point: such a vertex
    // is compared with none and keeps an id of its own.
    std::vector<Id> first;
    for_each_equal_key(
        words.get(), n,
        [&](std::uint32_t v) {
            return has_nan_coordinate(vertices[v]) ? std::nullopt : std::optional(grid_point(vertices[v]));
        },
        [&](std::uint32_t later, std::uint32_t earlier) {
            if (first.empty()) {
                first = large_vector<Id>(n, 0);
                std::iota(first.begin(), first.end(), Id{0});
            }
            first[later] = first[earlier];
        });
    if (first.empty()) {
        // Every vertex keeps its place, so the corners stay as they are.
        for (const Triangle& t : triangles)
            for (const std::uint32_t c : t)
                if (c >= n) fault("index out of range");
        return;
    }
    // Each vertex first on its point takes the next kept place; the others
    // take the new id of that first vertex, which comes before them. `first`
    // becomes the new ids as it is read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] != i) {
            first[i] = first[first[i]];
            continue;
        }
        first[i] = kept;
        vertices[kept++] = vertices[i];
    }
    vertices.resize(kept);
    for (Triangle& t : triangles)
        t = {corner_of(qel::at(first, t[0])), corner_of(qel::at(first, t[1])), corner_of(qel::at(first, t[2]))};
}

// Merges the ends of every side shorter than kShortSide, less on a small part
// (measured between the corners themselves); each group of merged vertices is named
// by its smallest id. Returns whether any vertices were merged.
bool merge_short_sides(const Points& vertices, std::vector<Triangle>& triangles) {
    const double short_side = kShortSide * small_part_scale(vertices);
    std::vector<Id> parent(vertices.size());
    std::iota(parent.begin(), parent.end(), Id{0});
    bool merged = false;
    auto root = [&](Id x) {
        while (parent[x] != x) {
            const Id up = parent[x];
            parent[x] = parent[up];
            x = up;
        }
        return x;
    };
    for (const Triangle& t : triangles)
        for (const auto& [a, b] : sides_of(t)) {
            // A side whose length is not a number is not short: merging along it
            // would hand a NaN corner to the vertices of sound triangles.
            if (a == b || !(step::distance(vertices[a], vertices[b]) < short_side)) continue;
            const Id ra = root(a), rb = root(b);
            if (ra != rb) {
                parent[std::max(ra, rb)] = std::min(ra, rb);
                merged = true;
            }
        }
    if (!merged) return false;
    for (Triangle& t : triangles)
        for (std::uint32_t& c : t) c = corner_of(root(c));
    return true;
}

// Whether a corner P of t (three distinct corners) lies on its opposite side
// S-E; `hit` is then (P, S, E), tried in the order of the corners.
bool flat_at(const Points& vertices, const Triangle& t, std::array<Id, 3>& hit) {
    if (!distinct_corners(t)) return false;
    const auto [a, b, c] = t;
    const std::array<std::array<Id, 3>, 3> tests{{{c, a, b}, {a, b, c}, {b, c, a}}};  // P on (S, E)
    for (const auto& x : tests)
        if (point_on_segment(vertices[x[0]], vertices[x[1]], vertices[x[2]], 0, 1, kOnSide)) {
            hit = x;
            return true;
        }
    return false;
}

// Whether any triangle is flat. Each triangle is judged alone, so a large
// mesh is searched in stretches on the workers.
bool has_flat_triangle(const Points& vertices, const std::vector<Triangle>& triangles) {
    const auto any_flat = [&](std::size_t from, std::size_t to) {
        std::array<Id, 3> hit{};
        return std::any_of(triangles.begin() + static_cast<std::ptrdiff_t>(from),
                           triangles.begin() + static_cast<std::ptrdiff_t>(to),
                           [&](const Triangle& t) { return flat_at(vertices, t, hit); });
    };
    const std::size_t n = triangles.size();
    if (n < kSpreadFrom) return any_flat(0, n);
    const std::vector<bool> found = parallel_stretches(n, kFlatStretch, any_flat);
    return std::find(found.begin(), found.end(), true) != found.end();
}

// One round of flat-triangle flips; returns the number of flips. A triangle
// whose corner P lies on its side S-E takes, with the neighbour across S-E,
// the quadrilateral S, P, E, Q cut along P-Q instead.
int flip_round(const Points& vertices, std::vector<Triangle>& w) {
    // The side map holds the triangles as they are at the start of the round. No
    // triangle changes before the first flat one is found, so the map is built
    // only then: a mesh without flat triangles never pays for it.
    std::optional<SideMap> side_map;
    std::vector<bool> done;
    int flips = 0;
    for (Id t = 0; t < w.size(); ++t) {
        std::array<Id, 3> hit{};
        if ((side_map && done[t]) || !flat_at(vertices, w[t], hit)) continue;
        if (!side_map) {
            std::vector<bool> listed(w.size());
            for (Id u = 0; u < w.size(); ++u) listed[u] = distinct_corners(w[u]);
            side_map.emplace(w, listed, vertices.size());
            done.assign(w.size(), false);
        }
        SideMap& sides = *side_map;
        const auto [p, s, e] = hit;
        const auto across = sides.at(s, e);
        const auto nb_it = std::find_if(across.begin(), across.end(), [&](Id u) { return u != t; });
        if (nb_it == across.end()) continue;
        const Id nb = *nb_it;
        if (done[nb] || has_corner(w[nb], p)) continue;
        Id q = 0;
        for (const Id x : w[nb])
            if (x != s && x != e) q = x;
        const Triangle n1 = with_corner(w[nb], e, p);
        const Triangle n2 = with_corner(w[nb], s, p);
        if (sides.contains(p, q) || !mesh_triangle_normal(vertices, n1).normal ||
            !mesh_triangle_normal(vertices, n2).normal)
            continue;
        w[nb] = n1;
        w[t] = n2;
        sides.add(p, q, {static_cast<std::uint32_t>(std::min(t, nb)), static_cast<std::uint32_t>(std::max(t, nb))});
        done[t] = done[nb] = true;
        ++flips;
    }
    return flips;
}

// The vertex pairs of edges that have (almost) no extent within the plane of a
// face that uses them.
std::set<std::pair<Id, Id>> upright_edges(const Polyhedron& p) {
    std::set<std::pair<Id, Id>> out;
    for (const auto& face : p.faces) {
        if (!face) continue;
        const auto* plane = std::get_if<step::Plane>(&face->surface);
        if (!plane) fault("first polyhedron face without a plane");
        for (const auto& loop : face->loops)
            for (const auto& use : loop) {
                const step::Edge& edge = qel::at(p.edges, use.edge);
                const Vec3 d = step::sub(qel::at(p.vertices, edge.b), qel::at(p.vertices, edge.a));
                const double along = step::dot(plane->normal, d);
                if (std::sqrt(std::max(step::dot(d, d) - along * along, 0.0)) < kUpright)
                    out.emplace(std::min(edge.a, edge.b), std::max(edge.a, edge.b));
            }
    }
    return out;
}

// Collapses each upright edge a-b (a < b) by moving b onto a in the triangles,
// where exactly two triangles share the edge, the two fans meet only at the
// edge's opposite corners, and no other triangle of b turns over. Returns the
// number of collapses.
int collapse_upright(const Points& vertices, std::vector<Triangle>& w, const std::set<std::pair<Id, Id>>& pairs) {
    std::vector<std::vector<Id>> around(vertices.size());
    for (Id t = 0; t < w.size(); ++t)
        if (distinct_corners(w[t]))
            for (const Id c : w[t]) qel::at(around, c).push_back(t);
    auto fan = [&](Id v) {
        std::vector<Id> out;
        for (const Id t : qel::at(around, v))
            if (distinct_corners(w[t]) && has_corner(w[t], v)) out.push_back(t);
        return out;
    };
    int count = 0;
    for (const auto& [a, b] : pairs) {
        const std::vector<Id> ta = fan(a);
        const std::vector<Id> tb = fan(b);
        std::vector<Id> edge_tris, rest;
        for (const Id t : tb) (has_corner(w[t], a) ? edge_tris : rest).push_back(t);
        if (edge_tris.size() != 2) continue;
        std::set<Id> opposite;
        for (const Id t : edge_tris)
            for (const Id c : w[t])
                if (c != a && c != b) opposite.insert(c);
        std::set<Id> corners_a;
        for (const Id t : ta) corners_a.insert(w[t].begin(), w[t].end());
        bool ok = true;
        for (const Id t : tb)
            for (const Id c : w[t])
                if (c != a && c != b && corners_a.contains(c) && !opposite.contains(c)) ok = false;
        for (const Id t : rest) {
            if (!ok) break;
            const auto before = mesh_triangle_normal(vertices, w[t]).normal;
            const auto after = mesh_triangle_normal(vertices, with_corner(w[t], b, a)).normal;
            ok = before && after && step::dot(*before, *after) > 0;
        }
        if (!ok) continue;
        for (const Id t : tb) w[t] = with_corner(w[t], b, a);
        around[a].insert(around[a].end(), rest.begin(), rest.end());
        ++count;
    }
    return count;
}

}  // namespace

Polyhedron build_polyhedron(std::span<const Vec3> vertices, std::span<const Triangle> triangles, double tol,
                            const Labels* labels) {
    Points v;
    reserve_large(v, vertices.size());
    v.assign(vertices.begin(), vertices.end());
    std::vector<Triangle> t;
    reserve_large(t, triangles.size());
    t.assign(triangles.begin(), triangles.end());
    return build_polyhedron(std::move(v), std::move(t), tol, labels);
}

Polyhedron build_polyhedron(Points&& vertices, std::vector<Triangle>&& triangles, double tol, const Labels* labels) {
    Points keyed = std::move(vertices);
    std::vector<Triangle> merged = std::move(triangles);
    key_vertices(keyed, merged);
    // The side map that judged the bodies serves the first cut as well, as
    // long as the triangles stay as they were.
    std::optional<KnownSides> sides;
    part_touching_bodies(keyed, merged, &sides);
    // The build positions, copied into pages made present at once.
    auto copy = std::make_shared<Points>();
    reserve_to_fill(*copy, keyed.size());
    copy->assign(keyed.begin(), keyed.end());
    std::shared_ptr<const Points> built = std::move(copy);
    if (merge_short_sides(keyed, merged)) sides.reset();

    // The working triangles are copied from the merged ones only once they must
    // differ: a mesh without flat triangles or upright edges is cut as merged.
    std::vector<Triangle> w;
    const auto working = [&]() -> std::vector<Triangle>& {
        if (w.empty()) {
            reserve_large(w, merged.size());
            w.assign(merged.begin(), merged.end());
        }
        return w;
    };
    if (has_flat_triangle(keyed, merged))
        for (int round = 0; round < kFlipRounds; ++round)
            if (flip_round(keyed, working()) == 0) break;

    Polyhedron p = faces_from_regions(std::move(keyed), w.empty() ? merged : w, tol, labels,
                                      w.empty() && sides ? &*sides : nullptr);
    sides.reset();
    if (const auto upright = upright_edges(p); !upright.empty())
        if (collapse_upright(p.vertices, working(), upright) > 0)
            p = faces_from_regions(std::move(p.vertices), w, tol, labels);
    repair_t_junctions(p);

    p.triangles = std::move(merged);
    p.orig = std::move(built);
    return p;
}

}  // namespace qel::facet
