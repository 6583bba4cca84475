// Plane alignment and tooth hand-over. The plane faces are sorted by area, the
// largest first; each one not yet placed gathers the later planes that lie
// within 1 degree and tol of it, flipped ones with sign -1. A group of two or
// more gets one common plane, fitted to the nodes of all its members around
// their densest band of heights. Each member that has a few nodes beyond tol but
// mostly lies on that plane first hands its off triangles to the neighbour that
// carries them best (a rebuild of both faces through regroup_n, undone from a
// full copy when refused, and the whole hand-over undone when a node still lies
// beyond tol). Then every member lying within tol of the common plane, with
// most of its area on it, takes it, with its own orientation. No vertex moves.
// Area rather than node count decides: on a coarse mesh a plane face's flat
// part has a few corners while a round it took in has many, so counting nodes
// would let a face a small step away from the common plane (the electrode
// faces of a chip a hundredth of a millimetre proud of its body) move onto it.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/align_teeth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr int kFits = 3;  // accepted refits before the plane is final

double triangle_area(const Polyhedron& p, Id t) {
    const Triangle& c = qel::at(p.triangles, t);
    const Vec3& a = qel::at(p.vertices, c[0]);
    const Vec3 x = step::area_vector(a, qel::at(p.vertices, c[1]), qel::at(p.vertices, c[2]));
    const double sq = step::dot(x, x);
    return sq < 1e-30 ? 0.0 : 0.5 * std::sqrt(sq);
}

std::string mm(double model) { return fixed_text(10 * model, 4); }

struct Member {
    std::size_t record;
    double sign;
};

// What one member is measured against.
struct ToothTarget {
    Vec3 n;
    double c;
    double dist(const Vec3& x) const { return std::abs(step::dot(n, x) - c); }
    double worst(const Polyhedron& p, const std::vector<Id>& nodes) const {
        double w = 0;
        for (Id v : nodes) w = std::max(w, dist(p.vertices[v]));
        return w;
    }
    // The area of the triangles whose corners all lie within `limit`.
    double area_within(const Polyhedron& p, const std::vector<Id>& tris, double limit) const;
    // Nodes within `limit`.
    std::size_t within(const Polyhedron& p, const std::vector<Id>& nodes, double limit) const {
        return static_cast<std::size_t>(
            std::count_if(nodes.begin(), nodes.end(), [&](Id v) { return dist(p.vertices[v]) <= limit; }));
    }
};

double ToothTarget::area_within(const Polyhedron& p, const std::vector<Id>& tris, double limit) const {
    double area = 0;
    for (const Id t : tris) {
        const Triangle& c = qel::at(p.triangles, t);
        if (std::all_of(c.begin(), c.end(), [&](Id v) { return dist(qel::at(p.vertices, v)) <= limit; }))
            area += triangle_area(p, t);
    }
    return area;
}

// The neighbour that takes tooth t of F, or nothing.
std::optional<Id> taker(const Polyhedron& p, const ToothTarget& plane, const std::vector<Id>& neighbours, Id t,
                        double a, double h) {
    double u = 0;
    for (Id v : p.triangles[t]) u = std::max(u, plane.dist(p.vertices[v]));
    if (neighbours.empty() || u <= a) return std::nullopt;
    std::optional<Id> best;
    double best_w = 0;
    for (Id g : neighbours) {
        if (!p.faces[g]) continue;
        const double w = triangle_distance(p, p.faces[g]->surface, t);
        if (w < u && w <= h && (!best || w < best_w)) {
            best = g;
            best_w = w;
        }
    }
    return best;
}

// Hands the teeth of face f to its neighbours; returns the face the member is
// after the hand-over.
Id hand_over(Polyhedron& p, Id f, const ToothTarget& plane, const step::Surface& surface, double a, double h) {
    const EdgeFaces map = edge_faces(p.faces);
    std::vector<Id> neighbours = edge_neighbours(p, f, map);
    sort_distinct(neighbours);
    std::map<Id, std::vector<Id>> give;
    for (Id t : p.tris[f])
        if (const auto g = taker(p, plane, neighbours, t, a, h)) give[*g].push_back(t);
    for (auto& [g, teeth] : give) {
        if (!qel::at(p.faces, g)) continue;
        const step::Surface other = p.faces[g]->surface;
        const std::unordered_set<Id, IdHash> out(teeth.begin(), teeth.end());
        std::vector<Id> rest;
        for (Id t : p.tris[f])
            if (!out.contains(t)) rest.push_back(t);
        triangle_components(p, teeth, rest);
        if (teeth.empty() || rest.empty()) continue;
        std::vector<Id> grown = p.tris[g];
        grown.insert(grown.end(), teeth.begin(), teeth.end());
        Polyhedron trial = clone_polyhedron(p);
        auto r = regroup_n(p, {f, g}, {Piece{std::move(rest), surface}, Piece{std::move(grown), other}});
        if (const auto* text = std::get_if<std::string>(&r)) {
            p = std::move(trial);
            if (switch_on("QF_TRACE")) trace_out("  tooth " + std::to_string(f) + "|" + std::to_string(g) + ": " + *text);
            continue;
        }
        const auto& ids = std::get<std::vector<Id>>(r);
        if (ids.empty()) fault("regroup_n gave no face");
        f = ids.front();
    }
    return f;
}

void align_group(Polyhedron& p, const std::vector<PlaneRecord>& records, const std::vector<Member>& group, double tol) {
    const double a = 0.1 * tol, h = 0.5 * tol;
    Vec3 sum{};
    for (const Member& m : group)
        sum = step::add(sum, step::scale(records[m.record].normal, m.sign * records[m.record].area));
    // Members without triangles sum to no direction: no plane to give them.
    if (step::dot(sum, sum) == 0) return;
    std::vector<Id> ids;
    for (const Member& m : group) {
        const Id f = records[m.record].face;
        if (!qel::at(p.faces, f)) continue;
        const auto nodes = face_vertex_ids(p, f);
        ids.insert(ids.end(), nodes.begin(), nodes.end());
    }
    sort_distinct(ids);
    Points points;
    for (Id v : ids) points.push_back(qel::at(p.vertices, v));
    const CommonPlane common = common_plane(points, step::divide(sum, step::norm(sum)), tol);
    const ToothTarget plane{common.normal, common.offset};

    for (const Member& m : group) {
        const PlaneRecord& rec = records[m.record];
        Id f = rec.face;
        if (!qel::at(p.faces, f)) continue;
        const Vec3 normal = step::scale(plane.n, m.sign);
        const step::Surface surface = step::Plane{step::scale(plane.n, plane.c), normal};
        std::vector<Id> nodes = face_vertex_ids(p, f);
        if (plane.worst(p, nodes) > tol && 2 * plane.within(p, nodes, a) >= nodes.size()) {
            Polyhedron backup = clone_polyhedron(p);
            f = hand_over(p, f, plane, surface, a, h);
            nodes = face_vertex_ids(p, f);
            if (switch_on("QF_TRACE")) trace_out("align teeth " + std::to_string(f) + ": max " + mm(plane.worst(p, nodes)) + " mm");
            if (plane.worst(p, nodes) > tol) {
                p = std::move(backup);
                f = rec.face;
                nodes = face_vertex_ids(p, f);
            }
        }
        if (plane.worst(p, nodes) > tol || 2 * plane.within(p, nodes, a) < nodes.size() ||
            2 * plane.area_within(p, p.tris[f], a) < face_mesh_area(p, f))
            continue;
        if (const auto* own = std::get_if<step::Plane>(&p.faces[f]->surface)) {
            const bool on = std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
                const Vec3& x = p.vertices[v];
                return std::abs(std::abs(step::dot(own->normal, step::sub(x, own->origin))) - plane.dist(x)) <= a;
            });
            if (on) continue;
        }
        if (switch_on("QF_TRACE")) {
            const double turned = std::acos(std::clamp(step::dot(rec.normal, normal), -1.0, 1.0)) * kDegreesPerRadian;
            trace_out("align plane " + std::to_string(f) + ": d " + mm(rec.offset) + " -> " + mm(m.sign * plane.c) +
                      " mm, turned " + fixed_text(turned, 4) + "\u00b0, nodes moved up to " + mm(plane.worst(p, nodes)) +
                      " mm");
        }
        face_mut(p, f).surface = surface;
    }
}

}  // namespace

std::vector<PlaneRecord> plane_records(const Polyhedron& p) {
    std::vector<PlaneRecord> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* plane = std::get_if<step::Plane>(&p.faces[f]->surface);
        if (!plane) continue;
        double area = 0;
        for (Id t : qel::at(p.tris, f)) area += triangle_area(p, t);
        out.push_back({f, plane->normal, step::dot(plane->normal, plane->origin), area});
    }
    return out;
}

CommonPlane common_plane(const Points& points, Vec3 q, double tol) {
    const double a = 0.1 * tol, b = 0.2 * tol;
    for (int fits = 0;;) {
        std::vector<double> h;
        for (const Vec3& x : points) h.push_back(step::dot(q, x));
        std::sort(h.begin(), h.end());
        std::size_t best_r = 0, best_e = 0;
        for (std::size_t e = 1, r = 0; e <= h.size(); ++e) {
            while (h[e - 1] - h[r] > b) ++r;
            if (e - r > best_e - best_r) {
                best_r = r;
                best_e = e;
            }
        }
        const double z = h.empty() ? 0.0 : h[(best_r + best_e) / 2];
        Points close;
        for (const Vec3& x : points)
            if (std::abs(step::dot(q, x) - z) <= a) close.push_back(x);
        if (close.size() < 3) return {q, z};
        const PlaneFit fit = fit_plane(close);
        const Vec3& m = fit.origin;
        Vec3 n = fit.normal;
        if (step::dot(n, q) < 0) n = step::scale(n, -1.0);
        if (step::dot(n, q) < kCosOneDegree) return {q, z};
        q = n;
        if (++fits == kFits) return {n, step::dot(n, m)};
    }
}

void align_teeth(Polyhedron& p, double tol) {
    std::vector<PlaneRecord> records = plane_records(p);
    std::stable_sort(records.begin(), records.end(), [](const PlaneRecord& x, const PlaneRecord& y) {
        return x.area != y.area ? x.area > y.area : x.face < y.face;
    });
    std::vector<bool> done(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (done[i]) continue;
        std::vector<Member> group;
        for (std::size_t j = i; j < records.size(); ++j) {
            if (done[j]) continue;
            if (j == i) {
                group.push_back({i, 1.0});
                continue;
            }
            const double x = step::dot(records[i].normal, records[j].normal);
            const double s = x > 0 ? 1.0 : -1.0;
            if (std::abs(x) >= kCosOneDegree && std::abs(s * records[j].offset - records[i].offset) <= tol)
                group.push_back({j, s});
        }
        for (const Member& m : group) done[m.record] = true;
        if (group.size() >= 2) align_group(p, records, group, tol);
    }
}

}  // namespace qel::facet
