// Congruent-copy matching. The index buckets the triangles of recognised round
// faces by their quantised side lengths and the model's vertices by a grid of
// cell size tol. For a face still made of plane pieces, each of its triangles
// looks up triangles of the same shape; a matching corner order gives a rigid
// motion, which is accepted when most sample triangles of the face land on model
// vertices. The recognised surface is then carried back by the inverse motion,
// and kept when every node of the face fits it; neighbouring allowed faces that
// fit it too join the region. A motion whose region bends against the carried
// surface (a convex round given the surface of a concave one of its radius: a
// long thin facet matches its twin either way over) is passed over for the
// next corner order.
#include "qel/facet/mesh/twins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <type_traits>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "triangle_sides.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kStepShare = 0.05;       // side lengths are quantised in steps of this times tol
constexpr double kCornerSnapShare = 0.2;        // a moved corner must land this close (times tol) to a vertex
constexpr double kRotationSlack = 0.02;   // rows of a rotation: unit length and orthogonal within this
constexpr double kMinFrameDet = 1e-18;    // frames flatter than this are not inverted
constexpr double kMatchShare = 0.9;       // share of sample triangles that must land
constexpr std::size_t kMaxSamples = 32;
constexpr std::size_t kIndexStretch = 16384;    // triangles or vertices per worker job of the index
constexpr std::size_t kIndexSortPiece = 16384;  // the index's lists are sorted in pieces of at least this many

std::int64_t quantise(double x, double step) { return saturating_cast<std::int64_t>(std::floor(x / step)); }

// a + d for d in {-1, 0, 1}, held at the limits of the range.
std::int64_t saturating_step(std::int64_t a, int d) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, static_cast<std::int64_t>(d), &out))
        return d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Neighbour k (0..26) of a key, (−1, −1, −1) first and x varying fastest.
TwinKey neighbour(const TwinKey& key, int k) {
    return {saturating_step(key[0], k % 3 - 1), saturating_step(key[1], k / 3 % 3 - 1),
            saturating_step(key[2], k / 9 - 1)};
}

TwinKey cell_of(const Vec3& p, double tol) { return {quantise(p[0], tol), quantise(p[1], tol), quantise(p[2], tol)}; }

std::array<Vec3, 3> corners(const Polyhedron& p, Id t) {
    const Triangle& tri = at(p.triangles, t);
    return {at(p.vertices, tri[0]), at(p.vertices, tri[1]), at(p.vertices, tri[2])};
}

TwinKey signature(const std::array<Vec3, 3>& c, double step) {
    std::array<double, 3> s = {step::norm(step::sub(c[0], c[1])), step::norm(step::sub(c[1], c[2])),
                               step::norm(step::sub(c[2], c[0]))};
    std::sort(s.begin(), s.end());
    return {quantise(s[0], step), quantise(s[1], step), quantise(s[2], step)};
}

// Columns e1, e2 and the scaled unit normal of a triangle's frame.
using TwinFrame = std::array<Vec3, 3>;
TwinFrame frame(const Vec3& p0, const Vec3& p1, const Vec3& p2, double scale) {
    const Vec3 e1 = step::sub(p1, p0), e2 = step::sub(p2, p0);
    return {e1, e2, step::scale(step::normalized(step::cross(e1, e2)), scale)};
}

double det(const TwinFrame& m) { return step::dot(m[0], step::cross(m[1], m[2])); }

using Rows = std::array<Vec3, 3>;

// R with R * from[i] = to[i] for the three columns: R = To * From^-1, the rows of
// From^-1 being the cross products of From's columns over its determinant.
// Nothing when From is too flat to invert or R is no rotation.
std::optional<Rows> motion_part(const TwinFrame& from, const TwinFrame& to) {
    const double d = det(from);
    if (!(std::fabs(d) >= kMinFrameDet)) return std::nullopt;
    const Rows inverse = {step::divide(step::cross(from[1], from[2]), d), step::divide(step::cross(from[2], from[0]), d),
                          step::divide(step::cross(from[0], from[1]), d)};
    Rows r{};
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 3; ++i) r[row] = step::add(r[row], step::scale(inverse[i], to[i][row]));
    for (int a = 0; a < 3; ++a) {
        if (!(std::fabs(step::dot(r[a], r[a]) - 1) <= kRotationSlack)) return std::nullopt;
        for (int b = a + 1; b < 3; ++b)
            if (!(std::fabs(step::dot(r[a], r[b])) <= kRotationSlack)) return std::nullopt;
    }
    return r;
}

Vec3 rotate(const Rows& r, const Vec3& x) { return {step::dot(r[0], x), step::dot(r[1], x), step::dot(r[2], x)}; }
Vec3 rotate_back(const Rows& r, const Vec3& x) {
    return step::add(step::add(step::scale(r[0], x[0]), step::scale(r[1], x[1])), step::scale(r[2], x[2]));
}

// x -> R (x - from) + to.
struct Motion {
    Rows r;
    Vec3 from, to;
    Vec3 forward(const Vec3& x) const { return step::add(rotate(r, step::sub(x, from)), to); }
    Vec3 back(const Vec3& x) const { return step::add(rotate_back(r, step::sub(x, to)), from); }
    Vec3 back_dir(const Vec3& a) const { return step::normalized(rotate_back(r, a)); }
};

// Sorts the items by key, those of one key keeping their order.
template <class V>
void sort_by_key(KeyedList<V>& list) {
    parallel_stable_sort(list, [](const auto& a, const auto& b) { return a.first < b.first; }, kIndexSortPiece);
}

bool near_vertex(const TwinIndex& index, const Polyhedron& model, const Vec3& q) {
    const TwinKey cell = cell_of(q, index.tol);
    const double reach = kCornerSnapShare * index.tol;
    for (int k = 0; k < 27; ++k)
        for (const auto& [key, v] : items_of(index.cells, neighbour(cell, k)))
            if (step::norm(step::sub(at(model.vertices, v), q)) <= reach) return true;
    return false;
}

bool samples_land(const TwinIndex& index, const Polyhedron& model, const std::vector<Id>& tris, const Motion& m) {
    const std::size_t k = (tris.size() + kMaxSamples - 1) / kMaxSamples;
    std::size_t samples = 0, matches = 0;
    for (std::size_t i = 0; i < tris.size(); i += k) {
        ++samples;
        bool all = true;
        for (const Vec3& c : corners(model, tris[i]))
            if (!near_vertex(index, model, m.forward(c))) {
                all = false;
                break;
            }
        if (all) ++matches;
    }
    return static_cast<double>(matches) >= kMatchShare * static_cast<double>(samples);
}

std::optional<step::Surface> carried_back(const step::Surface& s, const Motion& m) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return step::Cylinder{m.back(c->origin), m.back_dir(c->axis), c->r};
    if (const auto* c = std::get_if<step::Cone>(&s))
        return step::Cone{m.back(c->origin), m.back_dir(c->axis), c->r, c->taper};
    if (const auto* t = std::get_if<step::Torus>(&s))
        return step::Torus{m.back(t->center), m.back_dir(t->axis), t->major, t->minor};
    if (const auto* sp = std::get_if<step::Sphere>(&s)) return step::Sphere{m.back(sp->center), sp->r};
    return std::nullopt;
}

// Every node of the face lies within `limit` of the surface (a node without a
// distance fails).
bool face_fits(const Polyhedron& model, Id face, const step::Surface& s, double limit) {
    for (Id v : face_nodes(model, face)) {
        const auto d = surface_distance(s, at(model.vertices, v));
        if (!d || !(*d <= limit)) return false;
    }
    return true;
}

FaceSet grow_region(const Polyhedron& model, Id face, const FaceSet& allowed, const EdgeFaces& edge_map,
                    const step::Surface& s, double limit) {
    FaceSet region{face};
    std::vector<Id> work{face};
    for (std::size_t i = 0; i < work.size(); ++i) {
        const auto& f = at(model.faces, work[i]);
        if (!f) continue;
        for (const step::Loop& loop : f->loops) {
            for (const step::EdgeUse& use : loop) {
                const auto it = edge_map.find(use.edge);
                if (it == edge_map.end()) continue;
                for (const FaceUse& other : it->second) {
                    const Id x = other.face;
                    if (!allowed.count(x) || region.count(x) || !face_fits(model, x, s, limit)) continue;
                    region.insert(x);
                    work.push_back(x);
                }
            }
        }
    }
    return region;
}

// Whether the region's facets bend the way the surface does. Across each mesh
// side shared by two triangles of the region, the turn of the facet normals is
// compared with the turn of the surface's normal between the two triangles'
// centres, the surface's normal taken on the side the facets face; the turns
// must agree on balance. Node distances cannot tell a strip of a convex round
// from a concave round of the same radius that it touches: the facets of the
// one turn against the normals of the other. A region without a bend says
// nothing and passes.
bool bends_with(const Polyhedron& model, const FaceSet& region, const step::Surface& s) {
    struct Facet {
        Vec3 normal, along;
    };
    std::vector<Facet> facets;
    std::map<std::pair<Id, Id>, std::vector<std::size_t>> sides;
    double facing = 0;
    for (const Id f : region)
        for (const Id t : at(model.tris, f)) {
            const Triangle& tri = at(model.triangles, t);
            const TriangleNormal tn = mesh_triangle_normal(model.vertices, tri);
            if (!tn.normal) continue;
            const auto c = corners(model, t);
            const auto ns = surface_normal(s, step::divide(step::add(step::add(c[0], c[1]), c[2]), 3.0));
            if (!ns) return true;
            facing += tn.area * step::dot(*tn.normal, *ns);
            for (int k = 0; k < 3; ++k)
                sides[std::minmax(tri[k], tri[(k + 1) % 3])].push_back(facets.size());
            facets.push_back({*tn.normal, *ns});
        }
    const double sense = facing < 0 ? -1.0 : 1.0;
    double agree = 0;
    for (const auto& [side, list] : sides) {
        if (list.size() != 2) continue;
        const Facet &a = facets[list[0]], &b = facets[list[1]];
        agree += sense * step::dot(step::sub(b.normal, a.normal), step::sub(b.along, a.along));
    }
    return agree >= 0;
}

constexpr std::array<std::array<int, 3>, 6> kOrders = {{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};

}  // namespace

TwinIndex index_twins(const Polyhedron& model, double tol, std::uint8_t kinds) {
    TwinIndex index;
    index.step = kStepShare * tol;
    index.tol = tol;
    // Every triangle of the indexed faces, face by face; their signatures and
    // the vertices' cells are worked out on the workers, each in its own
    // place, and the lists sorted there too (stably, so each key keeps its
    // items in the order made).
    const auto indexed = [&](Id f) {
        const auto& face = model.faces[f];
        if (!face) return false;
        const std::size_t kind = face->surface.index();
        return kind >= 1 && kind <= 4 && (kinds & (1u << (kind - 1))) != 0;
    };
    std::size_t count = 0;
    for (Id f = 0; f < model.faces.size(); ++f)
        if (indexed(f)) count += at(model.tris, f).size();
    KeyedList<TwinEntry> all;
    reserve_to_fill(all, count);
    for (Id f = 0; f < model.faces.size(); ++f)
        if (indexed(f))
            for (const Id t : at(model.tris, f)) all.push_back({TwinKey{}, TwinEntry{t, f}});
    parallel_stretches(all.size(), kIndexStretch, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) all[i].first = signature(corners(model, all[i].second.tri), index.step);
        return true;
    });
    sort_by_key(all);
    // One entry per face and signature: the face's first triangle of it. A
    // key's entries run face by face, so a face's repeats follow its first.
    index.shapes.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i].first != all[i - 1].first || all[i].second.face != all[i - 1].second.face)
            index.shapes.push_back(all[i]);
    reserve_to_fill(index.cells, model.vertices.size());
    index.cells.resize(model.vertices.size());
    parallel_stretches(model.vertices.size(), kIndexStretch, [&](std::size_t from, std::size_t to) {
        for (std::size_t v = from; v < to; ++v) index.cells[v] = {cell_of(model.vertices[v], tol), v};
        return true;
    });
    sort_by_key(index.cells);
    return index;
}

std::optional<Twin> find_twins(const TwinIndex& index, const Polyhedron& model, Id face, const FaceSet& allowed,
                               const EdgeFaces& edge_map, double limit) {
    const std::vector<Id>& tris = at(model.tris, face);
    if (tris.empty()) return std::nullopt;
    std::unordered_set<Id> tried;
    const double h = index.step;
    for (Id tri : tris) {
        const auto p = corners(model, tri);
        const double d01 = step::norm(step::sub(p[0], p[1])), d12 = step::norm(step::sub(p[1], p[2])),
                     d20 = step::norm(step::sub(p[2], p[0]));
        const TwinFrame own = frame(p[0], p[1], p[2], (d01 + d12 + d20) / 3);
        const TwinKey key = signature(p, h);
        for (int k = 0; k < 27; ++k) {
            for (const auto& [entry_key, entry] : items_of(index.shapes, neighbour(key, k))) {
                if (!tried.insert(entry.face).second) continue;
                const auto& twin = at(model.faces, entry.face);
                if (!twin) continue;
                const auto q = corners(model, entry.tri);
                for (const auto& o : kOrders) {
                    const Vec3 &q0 = q[o[0]], &q1 = q[o[1]], &q2 = q[o[2]];
                    if (!(std::fabs(step::norm(step::sub(q0, q1)) - d01) <= h) ||
                        !(std::fabs(step::norm(step::sub(q1, q2)) - d12) <= h) ||
                        !(std::fabs(step::norm(step::sub(q2, q0)) - d20) <= h))
                        continue;
                    const auto r = motion_part(own, frame(q0, q1, q2, (d01 + d12 + d20) / 3));
                    if (!r) continue;
                    const Motion m{*r, p[0], q0};
                    if (!samples_land(index, model, tris, m)) continue;
                    const auto carried = carried_back(twin->surface, m);
                    if (!carried || !face_fits(model, face, *carried, limit)) break;
                    // A long thin facet matches its twin also turned over about
                    // its length (its two long sides within the length step):
                    // that motion carries the surface to the wrong side of the
                    // facets, and the next order is tried.
                    FaceSet region = grow_region(model, face, allowed, edge_map, *carried, limit);
                    if (!bends_with(model, region, *carried)) continue;
                    return Twin{std::move(region), *carried};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace qel::facet
