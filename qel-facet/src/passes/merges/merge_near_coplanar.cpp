// Merging nearly coplanar planes. Neighbouring plane faces whose nodes lie a
// little off each other's plane (more than a tenth of tol, at most tol) are
// joined by forcing one onto the other's plane. Each round pairs the faces
// across shared edges, picks for each pair the face to move (the less flat one
// when either way works), gathers the moved faces per target and forces each
// group in one attempt; a refused group is halved, and a single refused face is
// tried the other way round once and then remembered, so that it is not offered
// onto that target again. Rounds repeat while something joined; a budget of 500
// force attempts bounds the whole call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/face_groups.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr int kForceAttempts = 500;  // force attempts of one call

const step::Plane* plane_surface_of(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    return slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
}

// The largest distance of face f's nodes from the plane (0 without nodes).
double node_offset(const Polyhedron& p, Id f, const step::Plane& plane) {
    double d = 0;
    for (const Id v : face_nodes(p, f))
        d = std::max(d, std::abs(step::dot(plane.normal, step::sub(qel::at(p.vertices, v), plane.origin))));
    return d;
}

struct Pass {
    Polyhedron& p;
    double tol;
    EdgeFaces incidence;
    std::set<std::pair<Id, Id>> refused;  // (moved, target) joins that failed both ways
    int budget = kForceAttempts;

    // j can go onto plane face i.
    bool onto(Id j, Id i, const step::Plane& plane) const {
        if (refused.count({j, i})) return false;
        const double d = node_offset(p, j, plane);
        return 0.1 * tol < d && d <= tol;
    }

    bool join(const FaceSet& faces, Id target) {
        return forced(force_retry(p, faces, ForceKind::Face, target, tol, incidence));
    }

    // Target id -> faces to force onto it, in the order they were assigned.
    std::map<Id, std::vector<Id>> groups() const {
        std::map<Id, std::vector<Id>> out;
        std::set<Id> moved;
        for (const auto& [i, j] : neighbour_pairs(incidence)) {
            const step::Plane* pi = plane_surface_of(p, i);
            const step::Plane* pj = plane_surface_of(p, j);
            if (!pi || !pj) continue;
            const bool j_onto_i = onto(j, i, *pi);
            const bool i_onto_j = onto(i, j, *pj);
            Id m = 0, target = 0;
            if (j_onto_i && i_onto_j) {
                const bool i_less_flat = node_offset(p, i, *pi) > node_offset(p, j, *pj);
                m = i_less_flat ? i : j;
                target = i_less_flat ? j : i;
            } else if (j_onto_i) {
                m = j, target = i;
            } else if (i_onto_j) {
                m = i, target = j;
            } else {
                continue;
            }
            if (!moved.insert(m).second) continue;
            out[target].push_back(m);
        }
        return out;
    }

    // One round; the faces it joined.
    std::set<Id> round() {
        const auto groups_of_round = groups();
        const bool timed = switch_on("QF_TIME");
        const auto start = std::chrono::steady_clock::now();
        std::size_t pieces = 0, joins = 0, refusals = 0;
        for (const auto& [target, list] : groups_of_round) pieces += list.size();
        std::set<Id> touched;
        for (const auto& [target, list] : groups_of_round) {
            if (touched.count(target) || !p.faces[target]) continue;
            std::vector<Id> first;
            for (const Id f : list)
                if (!touched.count(f) && f != target && qel::at(p.faces, f)) first.push_back(f);
            if (first.empty()) continue;
            std::vector<std::vector<Id>> stack{first};
            while (!stack.empty()) {
                std::vector<Id> part = std::move(stack.back());
                stack.pop_back();
                if (!p.faces[target] || budget == 0) break;
                std::erase_if(part, [&](Id f) { return !p.faces[f]; });
                --budget;
                if (part.empty()) continue;
                if (join(FaceSet(part.begin(), part.end()), target)) {
                    ++joins;
                    if (switch_on("QF_TRACE"))
                        trace_out("  near-coplanar " + id_list_text(part) + " -> " + std::to_string(target) + ": one");
                    touched.insert(part.begin(), part.end());
                    touched.insert(target);
                    continue;
                }
                ++refusals;
                if (part.size() >= 2) {
                    const auto half = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
                    stack.emplace_back(half, part.end());
                    stack.emplace_back(part.begin(), half);
                    continue;
                }
                const Id m = part.front();
                const step::Plane* pm = plane_surface_of(p, m);
                const bool reversed = pm && node_offset(p, target, *pm) <= tol && join({target}, m);
                if (switch_on("QF_TRACE"))
                    trace_out("  near-coplanar " + std::to_string(m) + " <-> " + std::to_string(target) + ": " +
                              (reversed ? "one" : "refused"));
                if (reversed) {
                    touched.insert(m);
                    touched.insert(target);
                } else {
                    refused.insert({m, target});
                }
            }
        }
        if (timed) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            trace_err("  near-coplanar round: " + std::to_string(groups_of_round.size()) + " groups, " +
                      std::to_string(pieces) + " pieces, " + std::to_string(joins) + " joins, " +
                      std::to_string(refusals) + " refusals, " + fixed_text(spent.count(), 1) + "s");
        }
        return touched;
    }
};

}  // namespace

void merge_near_coplanar(Polyhedron& p, double tol) {
    Pass pass{p, tol, edge_faces(p.faces), {}};
    while (!pass.round().empty() && pass.budget > 0) {
    }
}

}  // namespace qel::facet
