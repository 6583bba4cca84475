// Dissolving a row ring: a cylinder or cone face of two loops between two
// curved faces that carry all its triangles. The seam where the triangles of
// one carrier meet those of the other becomes the new common border of the two
// carriers; each takes its triangles and the ring goes. One trial edit, kept
// only when both grown faces and every edge of the model stay sound.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {
namespace {

using Refusal = std::optional<std::string>;

struct Across {
    Id face = 0;
    std::size_t loop = 0;
};

// The one face across each loop of f and the loop of it that runs along.
std::variant<std::vector<Across>, std::string> loops_across(const Polyhedron& p, Id f) {
    const EdgeFaces incidence = edge_faces(p.faces);
    std::vector<Across> out;
    for (const step::Loop& loop : qel::at(p.faces, f)->loops) {
        std::set<Id> faces;
        std::set<Id> edges;
        for (const step::EdgeUse& use : loop) {
            edges.insert(use.edge);
            const auto it = incidence.find(use.edge);
            if (it == incidence.end()) continue;
            for (const FaceUse& u : it->second)
                if (u.face != f) faces.insert(u.face);
        }
        if (faces.size() != 1) return std::string("a loop between several faces");
        const Id g = *faces.begin();
        const auto& gl = qel::at(p.faces, g)->loops;
        std::optional<std::size_t> k;
        for (std::size_t i = 0; i < gl.size() && !k; ++i)
            for (const step::EdgeUse& use : gl[i])
                if (edges.contains(use.edge)) {
                    k = i;
                    break;
                }
        if (!k) return std::string("no loop across");
        if (gl[*k].size() != loop.size()) return std::string("loop across runs on");
        out.push_back({g, *k});
    }
    return out;
}

// The seam between the triangles of the two carriers as one closed cycle.
std::variant<std::vector<Id>, std::string> seam_cycle(const Polyhedron& p, const CarrierList& carriers) {
    std::map<PairKey, std::vector<Id>> sides;
    for (const auto& [t, g] : carriers) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int i = 0; i < 3; ++i) sides[pair_key(tri[i], tri[(i + 1) % 3])].push_back(g);
    }
    std::map<Id, std::vector<Id>> adjacency;
    for (const auto& [key, gs] : sides)
        if (gs.size() == 2 && gs[0] != gs[1]) {
            adjacency[key.lo].push_back(key.hi);
            adjacency[key.hi].push_back(key.lo);
        }
    if (adjacency.empty()) return std::string("seam not one cycle");
    for (const auto& [v, next] : adjacency)
        if (next.size() != 2) return std::string("seam not one cycle");
    const Id s = adjacency.begin()->first;
    std::vector<Id> cycle{s};
    Id prev = s;
    Id at = adjacency[s][0];
    while (at != s) {
        if (cycle.size() >= adjacency.size()) return std::string("seam loops");
        cycle.push_back(at);
        const auto& next = adjacency[at];
        const Id step_to = next[0] != prev ? next[0] : next[1];
        prev = at;
        at = step_to;
    }
    if (cycle.size() < adjacency.size()) return std::string("seam in pieces");
    return cycle;
}

// Total turning of a closed point sequence about the axis through c.
double winding(const std::vector<step::Vec3>& points, const step::Vec3& c, const PlaneFrame& frame) {
    constexpr double pi = std::numbers::pi;
    auto angle = [&](const step::Vec3& q) {
        const step::Vec3 d = step::sub(q, c);
        return std::atan2(step::dot(d, frame.e2), step::dot(d, frame.e1));
    };
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        double d = std::fmod(angle(points[(i + 1) % points.size()]) - angle(points[i]) + pi, 2 * pi);
        if (d < 0) d += 2 * pi;
        sum += d - pi;
    }
    return sum;
}

std::vector<step::Vec3> loop_samples(const Polyhedron& p, const step::Loop& loop) {
    std::vector<step::Vec3> points;
    for (const step::EdgeUse& use : loop) {
        const step::Edge& e = qel::at(p.edges, use.edge);
        std::vector<step::Vec3> inner = sample_edge(p, use.edge, 8);
        if (!use.forward) std::reverse(inner.begin(), inner.end());
        points.push_back(qel::at(p.vertices, step::use_start(e, use)));
        points.insert(points.end(), inner.begin(), inner.end());
        points.push_back(qel::at(p.vertices, step::use_end(e, use)));
    }
    return points;
}

bool sound(const Polyhedron& p, Id g) {
    return !check_face_loops(p, g) && uv_crossings(p, *qel::at(p.faces, g)) == 0;
}

Refusal dissolve(Polyhedron& p, Id f, const step::Face& copy, const CarrierList& carriers) {
    auto across_or = loops_across(p, f);
    if (auto* why = std::get_if<std::string>(&across_or)) return *why;
    const auto across = std::get<std::vector<Across>>(across_or);
    if (across.size() != 2) fault("row ring: not two loops");
    const Id g1 = across[0].face;
    const Id g2 = across[1].face;
    if (g1 == g2) return "not between two";
    for (const auto& [t, g] : carriers)
        if (g != g1 && g != g2) return "not between two";

    auto cycle_or = seam_cycle(p, carriers);
    if (auto* why = std::get_if<std::string>(&cycle_or)) return *why;
    const auto cycle = std::get<std::vector<Id>>(cycle_or);
    const step::Vec3 axis = std::holds_alternative<step::Cylinder>(copy.surface)
                                ? std::get<step::Cylinder>(copy.surface).axis
                                : std::get<step::Cone>(copy.surface).axis;
    const PlaneFrame frame = plane_frame(axis);
    std::vector<step::Vec3> seam;
    step::Vec3 centre{};
    for (const Id v : cycle) {
        seam.push_back(qel::at(p.vertices, v));
        centre = step::add(centre, seam.back());
    }
    centre = step::scale(centre, 1.0 / static_cast<double>(seam.size()));
    const double w = winding(seam, centre, frame);
    if (!(std::abs(std::abs(w) - 2 * std::numbers::pi) <= 0.1)) return "seam not round the axis";

    const std::vector<Id> saved_f = p.tris[f];
    const std::vector<Id> saved_1 = qel::at(p.tris, g1);
    const std::vector<Id> saved_2 = qel::at(p.tris, g2);
    begin(p);
    step::Loop seam_loop;
    for (std::size_t i = 0; i < cycle.size(); ++i)
        seam_loop.push_back(edge_between(p, cycle[i], cycle[(i + 1) % cycle.size()]));
    const step::Loop reversed = reversed_loop(seam_loop);
    for (const Across& a : across) {
        const double w_old = winding(loop_samples(p, p.faces[a.face]->loops.at(a.loop)), centre, frame);
        face_mut(p, a.face).loops.at(a.loop) = (w > 0) == (w_old > 0) ? seam_loop : reversed;
        std::vector<Id>& tris = p.tris[a.face];
        for (const auto& [t, g] : carriers)
            if (g == a.face) tris.push_back(t);
        std::sort(tris.begin(), tris.end());
    }
    remove_face(p, f);
    p.tris[f].clear();
    if (sound(p, g1) && sound(p, g2) && bad_edges(p.faces).empty()) {
        commit(p);
        return std::nullopt;
    }
    rollback(p);
    p.tris[f] = saved_f;
    p.tris[g1] = saved_1;
    p.tris[g2] = saved_2;
    return "a ring would be invalid";
}

}  // namespace

std::optional<std::string> dissolve_row_ring(Polyhedron& p, Id f, const step::Face& copy,
                                             const CarrierList& carriers, const std::vector<Id>& receivers) {
    const Refusal outcome = dissolve(p, f, copy, carriers);
    if (switch_on("QF_TRACE")) {
        std::string set;
        for (const Id g : receivers) set += (set.empty() ? "" : ", ") + std::to_string(g);
        trace_out("row ring " + std::to_string(f) + " into {" + set + "}: " +
                  (outcome ? "Err(\"" + *outcome + "\")" : std::string("Ok(())")));
    }
    return outcome;
}

}  // namespace qel::facet
