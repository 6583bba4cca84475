// The sphere trial: first a sphere face of the model whose surface carries the
// patch (a neighbour is merged with the patch), then a sphere fitted to the
// patch's nodes. A fitted sphere is trusted when it closes off a cylinder of
// the same radius, or when the patch is curved (normal spread at most 0.9),
// has at least 50 nodes and fits within a tenth of tol.
#include "qel/core/sorting.hpp"
#include "qel/facet/freeform/sphere_trial.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kMinNodes = 12;     // fewer nodes never make a sphere
constexpr std::size_t kFreeNodes = 50;    // nodes a sphere needs when it caps no cylinder
constexpr double kMaxSpread = 0.9;        // normals of a sphere piece must turn at least this much
constexpr const char* kLabel = "freeform sphere";

bool matching_cylinder_in(const FaceUses& uses, const FaceSet& patch, const Polyhedron& model,
                          const step::Vec3& centre, double r, double b) {
    for (const FaceUse& use : uses) {
        if (patch.contains(use.face)) continue;
        const auto& slot = qel::at(model.faces, use.face);
        if (!slot) continue;
        const auto* c = std::get_if<step::Cylinder>(&slot->surface);
        if (!c || !(std::fabs(c->r - r) <= b)) continue;
        const step::Vec3 d = step::sub(centre, c->origin);
        if (step::norm(step::sub(d, step::scale(c->axis, step::dot(d, c->axis)))) <= b) return true;
    }
    return false;
}

bool loop_meets_matching_cylinder(const step::Loop& loop, const FaceSet& patch, const EdgeFaces& incidence,
                                  const Polyhedron& model, const step::Vec3& centre, double r, double b) {
    for (const step::EdgeUse& use : loop) {
        const auto it = incidence.find(use.edge);
        if (it != incidence.end() && matching_cylinder_in(it->second, patch, model, centre, r, b)) return true;
    }
    return false;
}

// A copy of g's surface when g is a live sphere face within tol/2 of every vertex.
std::optional<step::Surface> carries_nodes(const Polyhedron& p, const std::vector<Id>& nodes, double tol, Id g) {
    const auto& slot = qel::at(p.faces, g);
    if (!slot || !std::holds_alternative<step::Sphere>(slot->surface)) return std::nullopt;
    for (const Id v : nodes) {
        const std::optional<double> d = surface_distance(slot->surface, qel::at(p.vertices, v));
        if (!d || !(*d <= 0.5 * tol)) return std::nullopt;
    }
    return slot->surface;
}

}  // namespace

std::optional<SphereCarrier> carrying_sphere(const Polyhedron& p, const FaceSet& faces, const EdgeFaces& incidence,
                                             double tol, bool search_all) {
    std::vector<Id> nodes;
    for (const Id t : tris_of_faces(p.tris, faces))
        for (const Id v : qel::at(p.triangles, t)) nodes.push_back(v);
    sort_distinct(nodes);

    FaceSet neighbours;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& use : loop) {
                const auto it = incidence.find(use.edge);
                if (it == incidence.end()) continue;
                for (const FaceUse& u : it->second)
                    if (!faces.contains(u.face)) neighbours.insert(u.face);
            }
    }
    for (const Id g : neighbours)
        if (auto s = carries_nodes(p, nodes, tol, g)) return SphereCarrier{std::move(*s), true, g};
    if (!search_all) return std::nullopt;
    for (Id g = 0; g < p.faces.size(); ++g) {
        if (!p.faces[g] || faces.contains(g)) continue;
        if (auto s = carries_nodes(p, nodes, tol, g)) return SphereCarrier{std::move(*s), false, 0};
    }
    return std::nullopt;
}

bool borders_matching_cylinder(const FaceSet& patch, const EdgeFaces& incidence, const Polyhedron& model,
                               const step::Vec3& centre, double r, double b) {
    for (Id f : patch) {
        const auto& slot = qel::at(model.faces, f);
        if (!slot) continue;
        for (const step::Loop& loop : slot->loops)
            if (loop_meets_matching_cylinder(loop, patch, incidence, model, centre, r, b)) return true;
    }
    return false;
}

bool sphere_trial(Polyhedron& model, const FaceSet& patch, EdgeFaces& incidence, const EdgeIdSet& known_bad,
                  double tol, RecognitionResult& result) {
    std::vector<Id> nodes = nodes_of_faces(model, patch);
    sort_distinct(nodes);
    if (nodes.size() < kMinNodes) return false;

    if (auto carrier = carrying_sphere(model, patch, incidence, tol, true)) {
        if (carrier->neighbour) {
            FaceSet merged = patch;
            merged.insert(carrier->face);
            if (offer_surface(model, merged, carrier->surface, known_bad, tol, kLabel, result, &incidence)) {
                // The merged face replaces a sphere that was counted already.
                if (result.spheres > 0) --result.spheres;
                return true;
            }
        }
        return offer_surface(model, patch, carrier->surface, known_bad, tol, kLabel, result, &incidence);
    }

    std::vector<step::Vec3> pts;
    pts.reserve(nodes.size());
    for (Id v : nodes) pts.push_back(qel::at(model.vertices, v));
    const auto fit = fit_sphere(pts);
    if (!fit || !(fit->max_dev <= 0.5 * tol)) return false;
    double b = std::max(tol, 0.01 * fit->r);
    if (std::isnan(0.01 * fit->r)) b = tol;
    const bool cap = borders_matching_cylinder(patch, incidence, model, fit->center, fit->r, b);
    if (!cap) {
        step::Vec3 sum{};
        std::size_t count = 0;
        for (Id t : tris_of_faces(model.tris, patch))
            if (const auto n = mesh_triangle_normal(model.vertices, qel::at(model.triangles, t)).normal) {
                sum = step::add(sum, *n);
                ++count;
            }
        if (count == 0) return false;
        const double spread = step::norm(sum) / static_cast<double>(count);
        if (!(spread <= kMaxSpread) || nodes.size() < kFreeNodes || !(fit->max_dev <= 0.1 * tol)) return false;
    }
    return offer_surface(model, patch, step::Sphere{fit->center, fit->r}, known_bad, tol, kLabel, result, &incidence);
}

}  // namespace qel::facet
