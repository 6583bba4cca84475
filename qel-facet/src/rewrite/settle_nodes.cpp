// The closing node step: every node goes where all its surfaces meet. Earlier
// passes leave a node anywhere within tol of the surfaces of its faces (a small
// rounding of the mesh taken into two plane faces leaves their corner nodes on
// the rounding; a strip fitted beside them holds its nodes only within tol), and
// the edges through it then run off the faces they bound. A reader trims each
// face by its edges laid onto its own surface, so the trims of two faces no
// longer meet: on a thin sheet the slivers between them cost whole percents of
// the volume. The whole-model check runs this once the short edges are merged,
// before it looks for faults. Each node takes damped Gauss-Newton steps onto
// the surfaces of its faces and the circles of its arcs together, from where
// it lies; the move is kept when the walk ends within tol, reaches them or
// takes a quarter or more off the node's worst offset, shortens no edge below
// tol and makes no face around suspect or faulty.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/rewrite/sound_model.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kSettled = 1e-3;   // a node this close (x tol) to all its surfaces has reached them
constexpr double kGain = 0.75;      // a walk that does not reach them takes a quarter or more off the worst offset
constexpr double kReach = 2;        // a walk leaving this far (x tol) is given up
constexpr int kSweeps = 4;          // passes over the nodes at most, until none moves
constexpr double kFlat = 1e-8;      // directions whose share of the strongest pull is smaller are left alone
constexpr int kSteps = 32;          // Gauss-Newton steps at most
constexpr int kHalvings = 6;        // tries of each step, halved each time

// One condition on a node: its signed offset from a surface or circle and the
// unit gradient of that offset.
struct Row {
    double d = 0;
    Vec3 n{};
};

struct NodeTies {
    std::vector<Id> faces;  // ascending, each once
    std::vector<Id> edges;  // ascending, each once
};

// The ties of the nodes that live faces' edges end at. The vertex table keeps
// every node the mesh had, while the faces left at the end may use few of
// them (a torus of a million facets becomes one face), so only the nodes met
// get ties; `place` leads from a node to them.
struct NodeTable {
    static constexpr std::uint32_t kUnmet = 0xFFFFFFFFu;
    std::vector<std::uint32_t> place;  // per node: its entry in `ties`, or kUnmet
    std::vector<NodeTies> ties;
};

NodeTable node_ties(const Polyhedron& p) {
    NodeTable table;
    table.place.assign(p.vertices.size(), NodeTable::kUnmet);
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                for (const Id v : {Id{e.a}, Id{e.b}}) {
                    std::uint32_t& at = qel::at(table.place, v);
                    if (at == NodeTable::kUnmet) {
                        if (table.ties.size() >= NodeTable::kUnmet) fault("index out of range");
                        at = static_cast<std::uint32_t>(table.ties.size());
                        table.ties.emplace_back();
                    }
                    NodeTies& t = table.ties[at];
                    if (t.faces.empty() || t.faces.back() != f) t.faces.push_back(f);
                    t.edges.push_back(use.edge);
                }
            }
    }
    for (NodeTies& t : table.ties) sort_distinct(t.edges);
    return table;
}

// The circle of a Circle or Arc edge as two rows: the offset along the axis
// from the circle's plane and the radial offset from its cylinder.
bool circle_rows(const step::Edge& e, const Vec3& q, std::vector<Row>& rows) {
    Vec3 c{}, axis{};
    double r = 0;
    if (const auto* circle = get_if<step::Circle>(&e.curve)) {
        c = circle->center, axis = circle->axis, r = circle->r;
    } else if (const auto* arc = get_if<step::Arc>(&e.curve)) {
        c = arc->center, axis = arc->axis, r = arc->r;
    } else {
        return true;
    }
    const double len = step::norm(axis);
    if (!(len > 0)) return false;
    axis = step::divide(axis, len);
    const Vec3 d = step::sub(q, c);
    const double h = step::dot(d, axis);
    const Vec3 w = step::sub(d, step::scale(axis, h));
    const double rho = step::norm(w);
    if (!(rho > 0)) return false;
    rows.push_back({h, axis});
    rows.push_back({rho - std::fabs(r), step::divide(w, rho)});
    return true;
}

// Every condition on the node at q; false when one cannot be measured there
// (a sampled surface, a surface with no distance at q, a spline edge, whose
// poles would not follow).
bool node_rows(const Polyhedron& p, const NodeTies& ties, const Vec3& q, std::vector<Row>& rows) {
    rows.clear();
    for (const Id f : ties.faces) {
        // A sampled surface is written as a B-spline fitted to it, not as the
        // surface measured here: a node placed on the one is not on the other.
        if (step::is_sampled(p.faces[f]->surface)) return false;
        const auto s = signed_distance(p.faces[f]->surface, q);
        if (!s) return false;
        const double len = step::norm(s->normal);
        if (!(len > 0) || !std::isfinite(s->d)) return false;
        rows.push_back({s->d / len, step::divide(s->normal, len)});
    }
    for (const Id e : ties.edges) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (holds_alternative<step::Spline>(edge.curve)) return false;
        if (!circle_rows(edge, q, rows)) return false;
    }
    return true;
}

double worst(const std::vector<Row>& rows) {
    double w = 0;
    for (const Row& r : rows) w = std::max(w, std::fabs(r.d));
    return w;
}

// The least-squares step that zeroes the rows' linear offsets, shortest among
// them: the pseudo-inverse of the normal matrix with its flat directions left
// out, so that tangent surfaces pull only across their common tangent.
std::optional<Vec3> step_of(const std::vector<Row>& rows) {
    Mat3 m{};
    Vec3 g{};
    for (const Row& r : rows)
        for (int i = 0; i < 3; ++i) {
            g[i] -= r.n[i] * r.d;
            for (int j = 0; j < 3; ++j) m[i][j] += r.n[i] * r.n[j];
        }
    const Eigen3 eig = jacobi_eigen(m);
    const double top = std::max({eig.values[0], eig.values[1], eig.values[2]});
    if (!(top > 0)) return std::nullopt;
    Vec3 dx{};
    for (int k = 0; k < 3; ++k) {
        if (!(eig.values[k] > kFlat * top)) continue;
        const Vec3& v = eig.vectors[k];
        dx = step::add(dx, step::scale(v, step::dot(v, g) / eig.values[k]));
    }
    return dx;
}

bool any_edge_shorter(const Polyhedron& p, const NodeTies& ties, double length) {
    return std::any_of(ties.edges.begin(), ties.edges.end(),
                       [&](Id e) { return written_edge_length(p, e) < length; });
}

}  // namespace

std::uint64_t settle_nodes(Polyhedron& p, double tol) {
    const NodeTable table = node_ties(p);
    std::vector<Row> rows, trial;
    std::uint64_t moved = 0, refused = 0, unmeasured = 0;
    // A node refused beside one that moves later may pass once it has moved;
    // the sweeps end where none moves, so the check run again moves nothing.
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        std::uint64_t sweep_moved = 0;
        refused = 0, unmeasured = 0;
        for (Id v = 0; v < table.place.size(); ++v) {
            if (table.place[v] == NodeTable::kUnmet) continue;
            const NodeTies& node = table.ties[table.place[v]];
            if (node.faces.size() < 2) continue;
            const Vec3 old = qel::at(p.vertices, v);
            if (!node_rows(p, node, old, rows)) {
                ++unmeasured;
                continue;
            }
            const double before = worst(rows);
            if (!(before > kSettled * tol)) continue;
            Vec3 best = old;
            double best_worst = before;
            // Each step is halved until it lands nearer to the surfaces than
            // the step before. The walk ends where the node reaches them or no
            // step brings it nearer; a walk cut short by the step count or
            // leaving the reach is not taken, so that the check run again from
            // where it ended finds nothing to do.
            bool ended = false;
            for (int k = 0; k < kSteps && !ended; ++k) {
                if (!(best_worst > kSettled * tol)) {
                    ended = true;
                    break;
                }
                const auto dx = step_of(rows);
                bool landed = false;
                for (int h = 0; dx && h < kHalvings && !landed; ++h) {
                    const Vec3 next = step::add(best, step::scale(*dx, std::ldexp(1.0, -h)));
                    if (!node_rows(p, node, next, trial) || !(worst(trial) < best_worst)) continue;
                    rows.swap(trial);
                    best_worst = worst(rows), best = next;
                    landed = true;
                }
                if (!landed) ended = true;
                if (!(step::norm(step::sub(best, old)) <= kReach * tol)) break;
            }
            if (!ended || !(best_worst <= kSettled * tol || best_worst <= kGain * before) ||
                !(step::norm(step::sub(best, old)) <= tol)) {
                ++refused;
                continue;
            }
            const FaceSet around(node.faces.begin(), node.faces.end());
            const std::uint64_t suspect = count_suspect_faces(p, around, tol);
            const auto crossings = [&] {
                std::uint64_t n = 0;
                for (const Id f : node.faces) {
                    // A plane face's loops are checked in its plane as well, where
                    // a side may come to touch another without crossing it.
                    if (std::holds_alternative<step::Plane>(p.faces[f]->surface)) n += loop_crosses(p, f);
                    n += face_shape_faulty(p, f, tol) ? 1 : 0;
                }
                return n;
            };
            const std::uint64_t crosses = crossings();
            p.vertices[v] = best;
            const std::uint64_t crosses_now = crossings();
            if (crosses_now > crosses || any_edge_shorter(p, node, tol) ||
                count_suspect_faces(p, around, tol) > suspect) {
                p.vertices[v] = old;
                ++refused;
                continue;
            }
            ++moved, ++sweep_moved;
        }
        if (sweep_moved == 0) break;
    }
    if (switch_on("QF_TRACE"))
        trace_out("settle_nodes: " + std::to_string(moved) + " moved, " + std::to_string(refused) + " refused, " +
                  std::to_string(unmeasured) + " not measured");
    return moved;
}

}  // namespace qel::facet
