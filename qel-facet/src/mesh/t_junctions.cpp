// T-junction repair. Each pass recomputes which faces use which edge, collects
// the ends of edges used once (the open vertices) and the straight edges used
// once or three times, and repairs the first (edge, vertex) pair, in increasing
// edge then vertex id, whose vertex lies strictly inside the edge.
#include "qel/facet/mesh/t_junctions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "mesh/triangle_sides.hpp"
#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr int kMaxPasses = 64;
constexpr double kOnEdge = 1e-5;  // a vertex this close to an edge's line lies on it
constexpr double kSlabMargin = 2 * kOnEdge;

bool is_line(const step::Edge& e) { return holds_alternative<step::Line>(e.curve); }

std::size_t use_count(const EdgeFaces& ef, Id e) {
    const auto it = ef.find(e);
    return it == ef.end() ? 0 : it->second.size();
}

// The open vertices sorted along each axis, so that an edge only tests the
// vertices inside one slab of its box (widened a little).
class OpenVertices {
public:
    OpenVertices(const Points& vertices, const std::set<Id>& open) : vertices_(vertices) {
        for (int axis = 0; axis < 3; ++axis) {
            auto& order = sorted_[axis];
            order.assign(open.begin(), open.end());
            std::sort(order.begin(), order.end(), [&](Id x, Id y) {
                const auto c = total_cmp(vertices[x][axis], vertices[y][axis]);
                return c != 0 ? c < 0 : x < y;
            });
        }
    }

    // The smallest open vertex that lies strictly inside the segment a-b.
    std::optional<Id> first_inside(const Vec3& a, const Vec3& b) const {
        // Of the three slabs around the edge's box, the one holding the fewest
        // open vertices is walked.
        using Range = std::pair<std::vector<Id>::const_iterator, std::vector<Id>::const_iterator>;
        std::optional<Range> slab;
        for (int axis = 0; axis < 3; ++axis) {
            const double lo = std::min(a[axis], b[axis]) - kSlabMargin;
            const double hi = std::max(a[axis], b[axis]) + kSlabMargin;
            if (!(lo <= hi)) return std::nullopt;  // a corner that is not a number lies on no line
            const auto& order = sorted_[axis];
            const auto first = std::lower_bound(order.begin(), order.end(), lo, [&](Id x, double value) {
                return total_less(vertices_[x][axis], value);
            });
            const auto last = std::upper_bound(first, order.end(), hi, [&](double value, Id x) {
                return total_less(value, vertices_[x][axis]);
            });
            if (!slab || last - first < slab->second - slab->first) slab = Range{first, last};
        }
        std::optional<Id> best;
        for (auto it = slab->first; it != slab->second; ++it)
            if ((!best || *it < *best) && point_on_segment(vertices_[*it], a, b, 1e-9, 0.999999999, kOnEdge))
                best = *it;
        return best;
    }

private:
    const Points& vertices_;
    std::array<std::vector<Id>, 3> sorted_;
};

// Replaces the first use of edge e in face f by the two uses start -> v -> end.
void split_use_in_face(Polyhedron& p, Id f, Id e, Id v) {
    const auto& face = qel::at(p.faces, f);
    if (!face || face->loops.empty()) return;
    for (std::size_t l = 0; l < face->loops.size(); ++l) {
        const auto& loop = face->loops[l];
        for (std::size_t i = 0; i < loop.size(); ++i) {
            if (loop[i].edge != e) continue;
            const step::Edge edge = qel::at(p.edges, e);
            const step::EdgeUse first = edge_between(p, step::use_start(edge, loop[i]), v);
            const step::EdgeUse second = edge_between(p, v, step::use_end(edge, loop[i]));
            save_face(p, f);
            auto& uses = p.faces[f]->loops[l];
            uses[i] = first;
            uses.insert(uses.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return;
        }
    }
}

// The repair of an edge used three times: the use running against the two
// single-use edges a-v and v-b is split at v. False when those edges are
// missing or not single-use straight edges.
bool repair_triple(Polyhedron& p, const EdgeFaces& ef, Id e, Id v) {
    const step::Edge edge = qel::at(p.edges, e);
    const Id a = edge.a, b = edge.b;
    std::array<Id, 2> halves{};
    const std::array<PairKey, 2> keys{pair_key(a, v), pair_key(v, b)};
    for (int i = 0; i < 2; ++i) {
        const auto it = p.edge_map.find(keys[i]);
        if (it == p.edge_map.end()) return false;
        halves[i] = it->second;
        if (!is_line(qel::at(p.edges, halves[i])) || use_count(ef, halves[i]) != 1) return false;
    }
    const FaceUse& half_use = edge_uses(ef, halves[0]).front();
    const Id half_start = step::use_start(qel::at(p.edges, halves[0]), {id32(halves[0]), half_use.forward});
    const bool w = half_start == a;
    for (const FaceUse& use : edge_uses(ef, e)) {
        if (use.forward == w) continue;
        split_use_in_face(p, use.face, e, v);
        break;
    }
    note_edge_key(p, std::min(a, b), std::max(a, b));
    p.edge_map.insert_or_assign(pair_key(a, b), e);
    return true;
}

// The number of live-face uses of every edge in the table, by edge id: a flat
// count is all a pass needs until it finds a junction to repair.
std::vector<std::uint32_t> use_counts(const Polyhedron& p) {
    std::vector<std::uint32_t> counts(p.edges.size(), 0);
    for (const auto& face : p.faces)
        if (face)
            for (const auto& loop : face->loops)
                for (const auto& use : loop)
                    if (use.edge < counts.size()) ++counts[use.edge];
    return counts;
}

}  // namespace

void repair_t_junctions(Polyhedron& p) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const std::vector<std::uint32_t> counts = use_counts(p);
        std::set<Id> open;
        std::vector<Id> candidates;
        for (Id e = 0; e < p.edges.size(); ++e) {
            const step::Edge& edge = p.edges[e];
            if (!is_line(edge)) continue;
            const std::size_t uses = counts[e];
            if (uses == 1) {
                open.insert(edge.a);
                open.insert(edge.b);
            }
            if (uses == 1 || uses == 3) candidates.push_back(e);
        }
        if (candidates.empty()) return;
        for (const Id v : open) (void)qel::at(p.vertices, v);

        const OpenVertices index(p.vertices, open);
        std::optional<std::pair<Id, Id>> found;
        for (const Id e : candidates) {
            const step::Edge& edge = p.edges[e];
            if (const auto v = index.first_inside(qel::at(p.vertices, edge.a), qel::at(p.vertices, edge.b))) {
                found = {e, *v};
                break;
            }
        }
        if (!found) return;
        const auto [e, v] = *found;
        if (counts[e] == 1) {
            split_edge(p, e, v);
        } else if (!repair_triple(p, edge_faces(p.faces), e, v)) {
            return;
        }
    }
}

}  // namespace qel::facet
