// Same planes: first each plane face is refitted to the flat part of its mesh
// (the densest thin slab of its nodes, so a few nodes of a neighbouring round do
// not tilt it), then planes that nearly coincide are made to coincide exactly,
// the face with the most triangles giving its plane to the others.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/alignment.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kSlab = 0.004;       // of tol: the width of the slab the refit starts from
constexpr std::size_t kMinRefitNodes = 12;  // fewer mesh nodes are too few to refit
constexpr double kLeastMove = 0.01;   // of tol: a smaller refit is not worth it
constexpr double kMostMove = 0.2;     // of tol: a larger refit is not the same plane
constexpr double kParallelPlanes = 1e-6;    // 1 - |n . m| of planes taken as parallel
constexpr double kNear = 0.1;         // of tol: origin distance of planes taken as the same

// The distinct vertex ids of the face's mesh triangles, ascending.
std::vector<Id> mesh_nodes(const Polyhedron& p, Id f) {
    std::vector<Id> nodes;
    for (const Id t : qel::at(p.tris, f))
        for (const Id v : qel::at(p.triangles, t)) nodes.push_back(v);
    sort_distinct(nodes);
    return nodes;
}

// The upper end of the first window of width w over the sorted values that
// holds the most of them, and that count.
std::pair<double, std::size_t> densest_window(const std::vector<double>& sorted, double w) {
    std::size_t best = 0, start = 0;
    double end = 0;
    for (std::size_t j = 0; j < sorted.size(); ++j) {
        while (start < j && sorted[j] - sorted[start] > w) ++start;
        if (j - start + 1 > best) {
            best = j - start + 1;
            end = sorted[j];
        }
    }
    return {end, best};
}

// A face's plane refitted to its mesh, and how far that moves its nodes.
struct Refit {
    Plane plane;
    double move = 0;
};

// The refit of plane face f, where it is worth making. It reads only the
// face's own plane and mesh.
std::optional<Refit> plane_refit(const Polyhedron& p, Id f, double tol) {
    const Plane stored = std::get<Plane>(p.faces[f]->surface);
    const std::vector<Id> nodes = mesh_nodes(p, f);
    if (nodes.empty()) return std::nullopt;
    Points points;
    std::vector<double> d;
    for (const Id v : nodes) {
        points.push_back(build_position(p, v));
        d.push_back(dot(stored.normal, sub(points.back(), stored.origin)));
    }
    std::vector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end(), total_less);
    const double w = kSlab * tol;
    const auto [end, count] = densest_window(sorted, w);
    if (nodes.size() < kMinRefitNodes || 4 * count < nodes.size()) return std::nullopt;
    const auto first = slab_plane(points, stored.origin, stored.normal, end - w, end);
    if (!first) return std::nullopt;
    const auto second = slab_plane(points, first->point, first->normal, -w, w);
    if (!second) return std::nullopt;
    double move = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double change = std::abs(dot(second->normal, sub(points[i], second->point)) - d[i]);
        if (!std::isnan(change)) move = std::max(move, change);
    }
    if (!(kLeastMove * tol <= move && move <= kMostMove * tol)) return std::nullopt;
    // The normal agrees with the stored one, so the face keeps its side.
    const Vec3 normal = dot(second->normal, stored.normal) < 0 ? scale(second->normal, -1) : second->normal;
    return Refit{Plane{second->point, normal}, move};
}

struct SamePlane {
    Id face = 0;
    Vec3 origin{};
    Vec3 normal{};
    std::size_t tris = 0;
};

}  // namespace

void same_planes(Polyhedron& p, double tol) {
    std::vector<Id> planes;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<Plane>(p.faces[f]->surface)) planes.push_back(f);
    // Each refit reads only its own face's plane and mesh: they are found on
    // the workers and made in face order.
    const std::vector<std::optional<Refit>> refits =
        parallel_map(planes.size(), [&](std::uint64_t k) { return plane_refit(p, planes[k], tol); });
    const bool trace = switch_on("QF_TRACE");
    for (std::size_t k = 0; k < planes.size(); ++k) {
        if (!refits[k]) continue;
        if (trace)
            trace_out("same_planes " + std::to_string(planes[k]) + ": refit moves " +
                      fixed_text(refits[k]->move * 10000, 2) + " µm");
        face_mut(p, planes[k]).surface = refits[k]->plane;
    }

    std::vector<SamePlane> records;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* plane = std::get_if<Plane>(&p.faces[f]->surface);
        if (!plane) continue;
        records.push_back({f, plane->origin, unit_or_zero(plane->normal), qel::at(p.tris, f).size()});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const SamePlane& a, const SamePlane& b) { return a.tris > b.tris; });
    std::vector<char> taken(records.size(), 0);
    for (std::size_t m = 0; m < records.size(); ++m) {
        if (taken[m]) continue;
        const SamePlane& master = records[m];
        for (std::size_t k = m + 1; k < records.size(); ++k) {
            if (taken[k]) continue;
            const double c = dot(master.normal, records[k].normal);
            if (!(1 - std::abs(c) <= kParallelPlanes)) continue;
            if (!(std::abs(dot(master.normal, sub(records[k].origin, master.origin))) <= kNear * tol)) continue;
            taken[k] = 1;
            face_mut(p, records[k].face).surface = Plane{master.origin, scale(master.normal, std::copysign(1.0, c))};
        }
    }
}

}  // namespace qel::facet
