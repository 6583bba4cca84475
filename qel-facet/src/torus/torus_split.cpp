// Splitting a torus region at its equatorial plane. A torus face that runs
// round the inside of its ring would wrap once round the tube; stage B writes
// it as two faces that meet along the inner equator instead. In order: vertices
// of crossing edges that lie within tol/2 of the crossing on the inner side are
// pulled onto the plane (a face made only of such vertices keeps its place);
// the region stays whole when it does not reach both sides, or touches the
// plane on the outer side; the faces above the plane go up, every single-loop
// face that crosses it is planned as an upper and a lower half (any face whose
// boundary crosses more than twice stops the cut), the rest go by the sum of
// their heights; then the planned faces are cut, each crossed edge once, and
// the two sides are grouped into edge-connected regions.
#include "qel/facet/torus/torus_split.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <set>
#include <limits>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kOnPlane = 1e-5;   // a vertex this close to the plane lies on it
constexpr std::size_t kSmallRegion = 4;  // regions of at most this many faces are dropped after a cut

// One node of a planned half: a vertex, or the crossing of an edge.
struct SplitNode {
    Id id = 0;
    bool crossing = false;
};

struct Plan {
    Id face = 0;
    std::vector<SplitNode> upper;
    std::vector<SplitNode> lower;
};

struct Frame {
    Vec3 centre{};
    Vec3 axis{};
    double height(const Vec3& p) const { return step::dot(step::sub(p, centre), axis); }
    double rho(const Vec3& p) const {
        const Vec3 d = step::sub(p, centre);
        const double h = step::dot(d, axis);
        return std::sqrt(std::max(step::dot(d, d) - h * h, 0.0));
    }
};

// The vertex cycle of the face's first loop.
std::vector<Id> cycle_of(const Polyhedron& m, Id f) {
    const auto& slot = qel::at(m.faces, f);
    if (!slot) fault("torus split on a removed face");
    if (slot->loops.empty()) fault("torus split on a face without loops");
    std::vector<Id> cycle = loop_nodes(m.edges, slot->loops.front());
    for (const Id v : cycle) (void)qel::at(m.vertices, v);
    return cycle;
}

int side_code(double h) { return std::fabs(h) <= kOnPlane ? 0 : (h > 0 ? 1 : -1); }

// The two node lists of a face that crosses the plane, or nothing when its
// boundary does not cross exactly twice or a half would have under 3 nodes.
std::optional<Plan> plan_cut(const Polyhedron& m, const Frame& frame, Id f, const std::vector<Id>& cycle) {
    const std::size_t n = cycle.size();
    std::vector<int> code(n);
    for (std::size_t k = 0; k < n; ++k) code[k] = side_code(frame.height(m.vertices[cycle[k]]));
    std::vector<int> nonzero;
    for (const int c : code)
        if (c != 0) nonzero.push_back(c);
    std::size_t changes = 0;
    for (std::size_t i = 0; i < nonzero.size(); ++i)
        if (nonzero[i] != nonzero[(i + 1) % nonzero.size()]) ++changes;
    if (changes != 2) return std::nullopt;

    const step::Loop& loop = m.faces[f]->loops.front();
    Plan plan{f, {}, {}};
    const auto list_of = [&](int c) -> std::vector<SplitNode>& { return c > 0 ? plan.upper : plan.lower; };
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t next = (k + 1) % n;
        if (code[k] != 0) {
            list_of(code[k]).push_back({cycle[k], false});
            if (code[next] != 0 && code[next] != code[k]) {
                plan.upper.push_back({loop[k].edge, true});
                plan.lower.push_back({loop[k].edge, true});
            }
            continue;
        }
        int before = 0, after = 0;
        for (std::size_t s = 1; s < n && before == 0; ++s) before = code[(k + n - s) % n];
        for (std::size_t s = 1; s < n && after == 0; ++s) after = code[(k + s) % n];
        list_of(before).push_back({cycle[k], false});
        if (after != before && code[next] != 0) list_of(after).push_back({cycle[k], false});
    }
    if (plan.upper.size() < 3 || plan.lower.size() < 3) return std::nullopt;
    return plan;
}

// The vertex ids of a planned half, making (once per edge) the vertex at each
// crossing and splitting the edge there.
std::vector<Id> resolve(Polyhedron& m, const Frame& frame, const std::vector<SplitNode>& nodes,
                        std::unordered_map<Id, Id, IdHash>& made) {
    std::vector<Id> out;
    for (const SplitNode& node : nodes) {
        if (!node.crossing) {
            out.push_back(node.id);
            continue;
        }
        if (const auto it = made.find(node.id); it != made.end()) {
            out.push_back(it->second);
            continue;
        }
        const step::Edge& edge = qel::at(m.edges, node.id);
        const Vec3 pa = qel::at(m.vertices, edge.a);
        const Vec3 pb = qel::at(m.vertices, edge.b);
        const double ha = frame.height(pa);
        const double t = ha / (ha - frame.height(pb));
        const Id v = m.vertices.size();
        m.vertices.push_back(step::add(pa, step::scale(step::sub(pb, pa), t)));
        split_edge(m, node.id, v);
        made.emplace(node.id, v);
        out.push_back(v);
    }
    return out;
}

// The pieces of `live` (ascending, each a live face) joined by shared edges.
// The (edge, place) pairs sorted by edge put the faces of each edge side by
// side; each run joins its places in a union-find over the places, and a scan
// of the places in order gives each piece ascending and the pieces in the
// order of their smallest face.
std::vector<std::vector<Id>> components_of_live(const FaceTable& faces, const std::vector<Id>& live) {
    std::vector<std::pair<Id, std::uint32_t>> uses;  // (edge, place in `live`)
    for (std::uint32_t i = 0; i < live.size(); ++i)
        for (const step::Loop& loop : faces[live[i]]->loops)
            for (const step::EdgeUse& u : loop) uses.emplace_back(u.edge, i);
    std::sort(uses.begin(), uses.end());
    std::vector<std::uint32_t> parent(live.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto root = [&](std::uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t k = 1; k < uses.size(); ++k) {
        if (uses[k].first != uses[k - 1].first) continue;
        const std::uint32_t a = root(uses[k - 1].second), b = root(uses[k].second);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> piece_of(live.size(), kNone);  // by root place
    std::vector<std::vector<Id>> out;
    for (std::uint32_t i = 0; i < live.size(); ++i) {
        std::uint32_t& piece = piece_of[root(i)];
        if (piece == kNone) {
            piece = static_cast<std::uint32_t>(out.size());
            out.emplace_back();
        }
        out[piece].push_back(live[i]);
    }
    return out;
}

// The live faces among ascending ids.
std::vector<Id> live_faces(const FaceTable& faces, const std::vector<Id>& ids) {
    std::vector<Id> live;
    live.reserve(ids.size());
    for (const Id f : ids)
        if (qel::at(faces, f)) live.push_back(f);
    return live;
}

}  // namespace

std::vector<std::vector<Id>> face_components(const FaceTable& faces, const FaceSet& ids) {
    return components_of_live(faces, live_faces(faces, std::vector<Id>(ids.begin(), ids.end())));
}

std::vector<std::vector<Id>> split_torus_regions(Polyhedron& model, const TorusForm& candidate, double tol) {
    const Frame frame{candidate.centre, candidate.axis};
    const double R = candidate.major;
    const std::vector<std::vector<Id>> whole{candidate.faces};
    // The faces ascending, each once; the sets below are ascending lists of them.
    std::vector<Id> F = candidate.faces;
    sort_distinct(F);
    std::vector<std::vector<Id>> cycles;
    cycles.reserve(F.size());
    for (const Id f : F) cycles.push_back(cycle_of(model, f));
    const auto h_of = [&](Id v) { return frame.height(model.vertices[v]); };

    // Vertices of crossing edges close to the crossing, on the inner side.
    std::set<Id> snap;
    for (const std::vector<Id>& cycle : cycles)
        for (std::size_t k = 0; k < cycle.size(); ++k) {
            const Vec3& A = model.vertices[cycle[k]];
            const Vec3& B = model.vertices[cycle[(k + 1) % cycle.size()]];
            const double ha = frame.height(A), hb = frame.height(B);
            if (std::fabs(ha) <= kOnPlane || std::fabs(hb) <= kOnPlane) continue;
            if ((ha > 0) == (hb > 0)) continue;
            if (!(frame.rho(A) < R)) continue;
            const double d = step::norm(step::sub(A, B));
            const double t = ha / (ha - hb);
            if (d * t < tol / 2) snap.insert(cycle[k]);
            if (d * (1 - t) < tol / 2) snap.insert(cycle[(k + 1) % cycle.size()]);
        }
    // A face lying wholly on or next to the plane stays where it is.
    for (const std::vector<Id>& cycle : cycles)
        if (std::all_of(cycle.begin(), cycle.end(),
                        [&](Id v) { return snap.contains(v) || std::fabs(h_of(v)) <= kOnPlane; }))
            for (const Id v : cycle) snap.erase(v);
    for (const Id v : snap) {
        Vec3& p = model.vertices[v];
        p = step::sub(p, step::scale(frame.axis, frame.height(p)));
    }

    bool above = false, below = false;
    for (const std::vector<Id>& cycle : cycles)
        for (const Id v : cycle) {
            above = above || h_of(v) > kOnPlane;
            below = below || h_of(v) < -kOnPlane;
        }
    if (!above || !below) return whole;
    for (const std::vector<Id>& cycle : cycles)
        for (const Id v : cycle)
            if (std::fabs(h_of(v)) <= 2 * tol && frame.rho(model.vertices[v]) >= R) return whole;

    // The faces on or above the plane, by edge-connected pieces.
    std::vector<Id> upper_only;
    for (std::size_t i = 0; i < F.size(); ++i) {
        const std::vector<Id>& cycle = cycles[i];
        if (std::all_of(cycle.begin(), cycle.end(), [&](Id v) { return h_of(v) >= -kOnPlane; }))
            upper_only.push_back(F[i]);
    }
    const auto position = [&](Id f) {
        return static_cast<std::size_t>(std::lower_bound(F.begin(), F.end(), f) - F.begin());
    };
    std::vector<char> in_u(F.size(), 0);  // by place in F
    for (const std::vector<Id>& piece : components_of_live(model.faces, upper_only)) {
        double lowest = std::numeric_limits<double>::infinity();
        for (const Id f : piece)
            for (const Id v : cycles[position(f)])
                if (const double h = h_of(v); !std::isnan(h)) lowest = std::min(lowest, h);
        if (lowest > -tol)
            for (const Id f : piece) in_u[position(f)] = 1;
    }

    // Both ascending: the faces of F go in in order, the cut halves after
    // them with the larger ids they are added under.
    std::vector<Id> UP, DOWN;
    std::vector<Plan> plans;
    for (std::size_t i = 0; i < F.size(); ++i) {
        const Id f = F[i];
        const std::vector<Id>& cycle = cycles[i];
        if (in_u[i]) {
            UP.push_back(f);
            continue;
        }
        const bool has_above = std::any_of(cycle.begin(), cycle.end(), [&](Id v) { return h_of(v) > kOnPlane; });
        const bool has_below = std::any_of(cycle.begin(), cycle.end(), [&](Id v) { return h_of(v) < -kOnPlane; });
        if (model.faces[f]->loops.size() == 1 && has_above && has_below) {
            std::optional<Plan> plan = plan_cut(model, frame, f, cycle);
            if (!plan) return whole;
            plans.push_back(std::move(*plan));
            continue;
        }
        double sum = 0;
        for (const Id v : cycle) sum += h_of(v);
        (sum >= 0 ? UP : DOWN).push_back(f);
    }

    std::unordered_map<Id, Id, IdHash> made;
    for (const Plan& plan : plans) {
        const std::vector<Id> upper = resolve(model, frame, plan.upper, made);
        const std::vector<Id> lower = resolve(model, frame, plan.lower, made);
        const step::Surface surface = model.faces[plan.face]->surface;
        const std::vector<Id> tris = qel::at(model.tris, plan.face);
        remove_face(model, plan.face);
        UP.push_back(add_face_from_nodes(model, surface, {upper}, tris));
        DOWN.push_back(add_face_from_nodes(model, surface, {lower}, tris));
    }

    if (UP.empty() || DOWN.empty()) {
        std::vector<Id> one = std::move(UP);
        one.insert(one.end(), DOWN.begin(), DOWN.end());
        return {one};
    }
    std::vector<std::vector<Id>> pieces = components_of_live(model.faces, live_faces(model.faces, UP));
    for (std::vector<Id>& piece : components_of_live(model.faces, live_faces(model.faces, DOWN)))
        pieces.push_back(std::move(piece));
    std::size_t largest = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].size() >= pieces[largest].size()) largest = k;
    std::vector<std::vector<Id>> out;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].size() > kSmallRegion || k == largest) out.push_back(std::move(pieces[k]));
    return out;
}

}  // namespace qel::facet
