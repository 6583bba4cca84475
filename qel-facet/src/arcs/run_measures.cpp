// Measures of a run replacement: faulty faces around it, and how far edges and
// nodes stray from the surfaces of their faces. Each edge is judged by its
// points at a quarter, a half and three quarters of its parameter range.
#include "qel/facet/arcs/run_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::uint64_t kEdgePieces = 4;  // an edge is judged at its three inner quarter points

// The weight of the checks' edge uses (a curved edge, which the checks
// sample at some 50 to 100 points at the usual tolerances, counts as
// kCurvedUse straight ones) from which the checks go to the workers: below
// it, waking them costs more than the checks (a face of a few hundred
// straight uses takes tens of microseconds). A plate's cap with its hole
// loops, of segments or of circles, is far above.
constexpr std::size_t kParallelUses = 2048;
constexpr std::size_t kCurvedUse = 64;

// A face of this weight or more spreads its own STEP check over the workers
// (check_face with a spread): its checks run on the calling thread, not as
// items of a run, where the workers it would spread to are taken and the
// loop check's large buffers would grow the workers' heaps.
constexpr std::size_t kSpreadUses = 4096;

std::size_t face_uses(const Polyhedron& p, Id f) {
    std::size_t uses = 0;
    if (const auto& face = qel::at(p.faces, f))
        for (const Loop& loop : face->loops)
            for (const EdgeUse& u : loop) uses += holds_alternative<Line>(qel::at(p.edges, u.edge).curve) ? 1 : kCurvedUse;
    return uses;
}

bool check_fails(const Polyhedron& p, double tol, const Fault& check) {
    const auto& [f, kind] = check;
    return kind == FaultKind::step_face ? face_valid(p, f, tol) : check_face_loops(p, f).has_value();
}

}  // namespace

std::optional<double> edge_offset(const Polyhedron& p, Id e, const FaceUses& uses) {
    if (uses.size() == 2 && uses[0].face == uses[1].face) return std::nullopt;
    double worst = 0;
    for (const Vec3& q : sample_edge(p, e, kEdgePieces))
        for (const FaceUse& use : uses) {
            const auto& face = qel::at(p.faces, use.face);
            if (!face) continue;
            const auto d = surface_distance(face->surface, q);
            if (d && !std::isnan(*d)) worst = std::max(worst, *d);
        }
    return worst;
}

DeviationMap edge_offsets(const Polyhedron& p, const EdgeFaces& edge_faces) {
    DeviationMap out;
    for (const auto& [e, uses] : edge_faces) {
        if (!holds_alternative<step::Line>(qel::at(p.edges, e).curve)) continue;
        if (const auto offset = edge_offset(p, e, uses)) out.emplace(e, *offset);
    }
    return out;
}

double node_edges_offset(const Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v1,
                         Id v2, const EdgeSet& skip) {
    double worst = 0;
    for (const Id v : {v1, v2}) {
        const auto listed = node_edges.find(v);
        if (listed == node_edges.end()) continue;
        for (const Id e : listed->second) {
            if (!skip.empty() && skip.contains(e)) continue;
            const auto uses = edge_faces.find(e);
            if (uses == edge_faces.end()) continue;
            const auto offset = edge_offset(p, e, uses->second);
            if (offset && !std::isnan(*offset)) worst = std::max(worst, *offset);
        }
    }
    return worst;
}

std::vector<double> node_offsets(const Polyhedron& p, const std::vector<NodeRecord>& nodes) {
    constexpr double none = std::numeric_limits<double>::infinity();
    std::vector<double> out;
    for (const NodeRecord& node : nodes) {
        const Vec3& q = qel::at(p.vertices, node.vertex);
        for (const Id f : node.faces) {
            const auto& face = qel::at(p.faces, f);
            const auto d = face ? surface_distance(face->surface, q) : std::nullopt;
            out.push_back(d ? *d : none);
        }
    }
    return out;
}

std::vector<char> checks_failed(const Polyhedron& p, double tol, std::span<const Fault> checks) {
    std::vector<char> out(checks.size(), 0);
    // The checks of large faces run on this thread (the STEP check spreads
    // itself); the rest run as items on the workers when they weigh enough
    // together.
    std::vector<std::size_t> spread, items;
    std::size_t weight = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const std::size_t uses = face_uses(p, checks[i].first);
        if (uses >= kSpreadUses) {
            spread.push_back(i);
        } else {
            items.push_back(i);
            weight += uses;
        }
    }
    if (items.size() >= 2 && weight >= kParallelUses) {
        const std::vector<char> failed =
            parallel_map(items.size(), [&](std::uint64_t k) -> char { return check_fails(p, tol, checks[items[k]]); });
        for (std::size_t k = 0; k < items.size(); ++k) out[items[k]] = failed[k];
    } else {
        for (const std::size_t i : items) out[i] = check_fails(p, tol, checks[i]);
    }
    for (const std::size_t i : spread) out[i] = check_fails(p, tol, checks[i]);
    return out;
}

std::uint64_t count_faulty_faces(const Polyhedron& p, const FaceSet& faces, double tol, FaultCache& cache) {
    // The faces not in the cache, both checks of each: on the workers when
    // they are large. Both checks run then, where the loop below skips the
    // loop check of a face the STEP check already failed: the verdicts agree.
    std::vector<Fault> checks;
    for (const Id f : faces)
        if (!cache.contains(f) && qel::at(p.faces, f))
            checks.insert(checks.end(), {{f, FaultKind::step_face}, {f, FaultKind::loops}});
    std::size_t weight = 0;
    for (std::size_t i = 0; i < checks.size(); i += 2) weight += 2 * face_uses(p, checks[i].first);
    if (weight >= kParallelUses) {
        const std::vector<char> failed = checks_failed(p, tol, checks);
        for (std::size_t i = 0; i < checks.size(); i += 2) cache.emplace(checks[i].first, failed[i] || failed[i + 1]);
    }
    std::uint64_t count = 0;
    for (const Id f : faces) {
        const auto cached = cache.find(f);
        bool faulty = false;
        if (cached != cache.end()) {
            faulty = cached->second;
        } else {
            // face_valid is true when the face fails; the loop check runs only on faces that pass it.
            faulty = qel::at(p.faces, f) && (face_valid(p, f, tol) || check_face_loops(p, f).has_value());
            cache.emplace(f, faulty);
        }
        if (faulty) ++count;
    }
    return count;
}

}  // namespace qel::facet
