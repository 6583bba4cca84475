// Dissolving slivers. Thin one-loop faces on planes (and, in the pipeline's
// own run, on height fields) are found first, all at once, from their node
// polygons alone. Each is then dissolved into one neighbour: a straight-edge
// sliver of the stage-B run into the face across its longest straight edge
// when that face borders it only there, otherwise into the face of one of its
// two runs of neighbours (or the single neighbour of an island). The rest of
// its border must lie within 4 tol of the receiver's surface; the receiver's
// loop is then routed round the sliver's far side, the receiver takes the
// triangles and the sliver is removed. A plane ring between two circles that
// lie within tol of each other (a step narrower than the tolerance between two
// coaxial bores) is dissolved the same way into the face across one circle,
// which then ends at the other: left alone, its two loops would be written
// closer than the uncertainty, or on top of each other.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/facet/passes/splices.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr double kLineThin = 0.2;    // 2A below this x tol x longest side: thin along a line
constexpr double kPerimThin = 0.2;   // 2A below this x tol x perimeter: thin all round
constexpr double kVeryThin = 0.01;   // 2A below this x tol x perimeter: very thin
constexpr double kReceiverReach = 4.0;       // the rest must lie within this x tol of the receiver
constexpr std::uint64_t kEdgeSamples = 8;

struct Sliver {
    Id face = 0;
    bool line = false;
    bool very_thin = false;
};

std::optional<Sliver> sliver_of(const Polyhedron& p, Id f, double tol, bool freeform) {
    const auto& slot = p.faces[f];
    if (!slot || slot->loops.size() != 1 || slot->loops[0].size() < 3) return std::nullopt;
    const bool plane = std::holds_alternative<step::Plane>(slot->surface);
    const bool field = std::holds_alternative<step::HeightField>(slot->surface);
    if (!plane && !(field && freeform)) return std::nullopt;
    Points nodes;
    for (const Id v : loop_nodes(p.edges, slot->loops[0])) nodes.push_back(qel::at(p.vertices, v));
    double perimeter = 0, longest = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const double side = step::norm(step::sub(nodes[(i + 1) % nodes.size()], nodes[i]));
        perimeter += side;
        longest = std::max(longest, side);
    }
    const double area2 = step::norm(newell_accumulate(nodes.size(), [&](std::size_t i) { return nodes[i]; }));
    if (field) {
        if (tol * perimeter > area2) return Sliver{f, false, false};
        return std::nullopt;
    }
    const bool very_thin = kVeryThin * tol * perimeter > area2;
    if (kLineThin * tol * longest > area2) return Sliver{f, true, very_thin};
    if (nodes.size() >= 4 && kPerimThin * tol * perimeter > area2) return Sliver{f, false, very_thin};
    return std::nullopt;
}

std::optional<Id> first_other(const EdgeFaces& incidence, Id edge, Id f) {
    for (const FaceUse& u : edge_uses(incidence, edge))
        if (u.face != f) return u.face;
    return std::nullopt;
}

bool uses_face(const EdgeFaces& incidence, Id edge, Id g) {
    const auto& uses = edge_uses(incidence, edge);
    return std::any_of(uses.begin(), uses.end(), [&](const FaceUse& u) { return u.face == g; });
}

struct SliverRun {
    Id receiver = 0;
    std::size_t start = 0;
    std::size_t length = 0;
};

// Step 5: the single position of the longest straight edge, when its far face
// borders the sliver nowhere else.
std::optional<SliverRun> direct_run(const Polyhedron& p, const EdgeFaces& incidence, const Sliver& s,
                              const step::Loop& loop, bool freeform) {
    std::optional<std::size_t> best;
    double best_length = -1;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const step::Edge& e = qel::at(p.edges, loop[i].edge);
        if (!holds_alternative<step::Line>(e.curve)) continue;
        const double length = step::norm(step::sub(qel::at(p.vertices, e.b), qel::at(p.vertices, e.a)));
        if (length >= best_length) best = i, best_length = length;
    }
    if (!best) return std::nullopt;
    const std::optional<Id> g = first_other(incidence, loop[*best].edge, s.face);
    if (!g) return std::nullopt;
    const auto count = std::count_if(loop.begin(), loop.end(),
                                     [&](const step::EdgeUse& u) { return uses_face(incidence, u.edge, *g); });
    if (count != 1 || !s.line || freeform) return std::nullopt;
    return SliverRun{*g, *best, 1};
}

bool nodes_on_plane(const Polyhedron& p, Id sliver, Id g, double tol) {
    const auto& slot = qel::at(p.faces, g);
    if (!slot || !std::holds_alternative<step::Plane>(slot->surface)) return false;
    const std::vector<Id> nodes = face_nodes(p, sliver);
    return std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
        const std::optional<double> d = surface_distance(slot->surface, qel::at(p.vertices, v));
        return d && *d <= tol;
    });
}

// Step 6: the run of one of the two neighbours, or the island's neighbour.
std::optional<SliverRun> general_run(const Polyhedron& p, const EdgeFaces& incidence, const Sliver& s,
                               const step::Loop& loop, bool plane, double tol, bool freeform) {
    const std::size_t n = loop.size();
    std::vector<Id> nb(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<Id> g = first_other(incidence, loop[i].edge, s.face);
        if (!g) return std::nullopt;
        nb[i] = *g;
    }
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < n; ++i)
        if (nb[i] != nb[(i + n - 1) % n]) starts.push_back(i);
    if (starts.empty() && plane) return SliverRun{nb[0], 0, n};
    if (starts.size() != 2) return std::nullopt;
    if (freeform && plane && !s.very_thin) return std::nullopt;
    std::optional<std::size_t> start;
    if (plane) {
        start = starts[0];
    } else {
        for (const std::size_t st : starts)
            if (nodes_on_plane(p, s.face, nb[st], tol)) {
                start = st;
                break;
            }
    }
    if (!start) return std::nullopt;
    std::size_t length = 0;
    while (length < n && nb[(*start + length) % n] == nb[*start]) ++length;
    return SliverRun{nb[*start], *start, length};
}

bool within_reach(const Polyhedron& p, const step::Surface& surface, const step::Loop& rest, double tol) {
    const auto near = [&](const step::Vec3& x) {
        const std::optional<double> d = surface_distance(surface, x);
        return d && *d <= kReceiverReach * tol;
    };
    for (const auto& use : rest) {
        const step::Edge& e = qel::at(p.edges, use.edge);
        if (!near(qel::at(p.vertices, e.a)) || !near(qel::at(p.vertices, e.b))) return false;
        for (const step::Vec3& x : sample_edge(p, use.edge, kEdgeSamples))
            if (!near(x)) return false;
    }
    return true;
}

// The receiver's loops with the run replaced by the rest, or nothing.
std::optional<std::vector<step::Loop>> rerouted(const step::Face& receiver, const step::Loop& loop, const SliverRun& run,
                                                const step::Loop& rest) {
    const std::size_t n = loop.size();
    const Id e = loop[(run.start + run.length - 1) % n].edge;
    std::vector<step::Loop> loops = receiver.loops;
    for (std::size_t li = 0; li < loops.size(); ++li) {
        step::Loop& l = loops[li];
        const auto at_e = std::find_if(l.begin(), l.end(), [&](const step::EdgeUse& u) { return u.edge == e; });
        if (at_e == l.end()) continue;
        const std::size_t q = static_cast<std::size_t>(at_e - l.begin());
        const std::size_t m = l.size();
        for (std::size_t j = 0; j < run.length; ++j)
            if (l[(q + j) % m].edge != loop[(run.start + run.length - 1 - j) % n].edge) return std::nullopt;
        if (m == run.length) {
            if (li == 0) return std::nullopt;
            loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(li));
            return loops;
        }
        if (q + run.length > m) {
            std::rotate(l.begin(), at_e, l.end());
            l.erase(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(run.length));
            l.insert(l.begin(), rest.begin(), rest.end());
        } else {
            const auto first = l.begin() + static_cast<std::ptrdiff_t>(q);
            l.erase(first, first + static_cast<std::ptrdiff_t>(run.length));
            l.insert(l.begin() + static_cast<std::ptrdiff_t>(q), rest.begin(), rest.end());
        }
        return loops;
    }
    return std::nullopt;
}

std::string point_mm(const step::Vec3& x) {
    return "[" + real_text(x[0] * 10) + ", " + real_text(x[1] * 10) + ", " + real_text(x[2] * 10) + "]";
}

// The circle of a loop of one closed circle edge, or nothing.
const step::Circle* lone_circle(const Polyhedron& p, const step::Loop& loop) {
    if (loop.size() != 1) return nullptr;
    const step::Edge& e = qel::at(p.edges, loop[0].edge);
    return e.a == e.b ? get_if<step::Circle>(&e.curve) : nullptr;
}

// Whether a plane face is a ring between two circles whose points all lie
// within tol of each other: parallel axes, and centres and radii that differ
// by less than tol together.
bool thin_ring(const Polyhedron& p, const step::Face& face, double tol) {
    if (!std::holds_alternative<step::Plane>(face.surface) || face.loops.size() != 2) return false;
    const step::Circle* a = lone_circle(p, face.loops[0]);
    const step::Circle* b = lone_circle(p, face.loops[1]);
    if (!a || !b) return false;
    const double along = std::fabs(step::dot(step::normalized(a->axis), step::normalized(b->axis)));
    return along > 1 - 1e-6 && step::distance(a->center, b->center) + std::fabs(a->r - b->r) < tol;
}

// Dissolves thin rings into the face across one of their circles; that face's
// loop of the circle becomes the ring's other circle, run as the ring ran it.
void dissolve_thin_rings(Polyhedron& p, EdgeFaces& incidence, double tol) {
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || !thin_ring(p, *p.faces[f], tol)) continue;
        const step::Face ring = *p.faces[f];
        for (std::size_t k = 0; k < 2; ++k) {
            const step::EdgeUse gone = ring.loops[k][0];
            const step::EdgeUse kept = ring.loops[1 - k][0];
            const std::optional<Id> g = first_other(incidence, gone.edge, f);
            if (!g || !p.faces[*g] || first_other(incidence, kept.edge, f) == g) continue;
            const step::Face& receiver = *p.faces[*g];
            const auto at = std::find_if(receiver.loops.begin(), receiver.loops.end(), [&](const step::Loop& l) {
                return l.size() == 1 && l[0].edge == gone.edge;
            });
            if (at == receiver.loops.end() || !within_reach(p, receiver.surface, {kept}, tol)) continue;
            if (switch_on("QF_TRACE"))
                trace_out("DISSOLVE ring " + std::to_string(f) + " into " + std::to_string(*g) + " at " +
                          point_mm(qel::at(p.vertices, qel::at(p.edges, kept.edge).a)));
            const std::size_t li = static_cast<std::size_t>(at - receiver.loops.begin());
            face_mut(p, *g).loops[li] = {kept};
            auto& into = qel::at(p.tris, *g);
            auto& from = qel::at(p.tris, f);
            into.insert(into.end(), from.begin(), from.end());
            from.clear();
            remove_face(p, f);
            refresh_edge_faces(p.faces, incidence, {*g, f}, {gone.edge, kept.edge});
            break;
        }
    }
}


}  // namespace

void dissolve_slivers(Polyhedron& p, double tol, bool freeform) {
    std::vector<Sliver> slivers;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (const auto s = sliver_of(p, f, tol, freeform)) slivers.push_back(*s);
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Sliver& s : slivers) {
        if (!p.faces[s.face]) continue;
        const step::Face face = *p.faces[s.face];
        const step::Loop& loop = qel::at(face.loops, 0);
        const std::size_t n = loop.size();
        const bool plane = std::holds_alternative<step::Plane>(face.surface);
        std::optional<SliverRun> run = direct_run(p, incidence, s, loop, freeform);
        if (!run) run = general_run(p, incidence, s, loop, plane, tol, freeform);
        if (!run || !qel::at(p.faces, run->receiver)) continue;
        step::Loop rest;
        for (std::size_t j = 0; j < n - run->length; ++j) rest.push_back(loop[(run->start + run->length + j) % n]);
        const step::Face& receiver = *p.faces[run->receiver];
        if (!within_reach(p, receiver.surface, rest, tol)) continue;
        std::vector<Id> edges;
        for (const auto& use : loop) edges.push_back(use.edge);
        for (const auto& l : receiver.loops)
            for (const auto& use : l) edges.push_back(use.edge);
        std::optional<std::vector<step::Loop>> loops = rerouted(receiver, loop, *run, rest);
        if (!loops) continue;
        if (switch_on("QF_TRACE"))
            trace_out("DISSOLVE sliver " + std::to_string(s.face) + " (" + (plane ? "false" : "true") + ") into " +
                      std::to_string(run->receiver) + " run " + std::to_string(run->length) + "/" +
                      std::to_string(n) + " line " + (s.line ? "true" : "false") + " at " +
                      point_mm(qel::at(p.vertices, qel::at(p.edges, loop[0].edge).a)));
        face_mut(p, run->receiver).loops = std::move(*loops);
        auto& into = qel::at(p.tris, run->receiver);
        auto& from = qel::at(p.tris, s.face);
        into.insert(into.end(), from.begin(), from.end());
        from.clear();
        remove_face(p, s.face);
        refresh_edge_faces(p.faces, incidence, {run->receiver, s.face}, std::move(edges));
    }
    dissolve_thin_rings(p, incidence, tol);
}

}  // namespace qel::facet
