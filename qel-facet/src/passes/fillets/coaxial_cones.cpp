// Coaxial cones. A cone face whose axis lies within one degree of a
// neighbouring cylinder's axis, with its origin near that axis, is moved onto
// the cylinder's axis line and turned to its direction (the way the cone
// pointed); its taper stays and its radius is refitted to its nodes. The move
// stands only when the radius stays within 20 % and every node within tol.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/passes/plane_fillets.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kOriginOff = 0.2;   // largest cone origin distance from the axis, times the cylinder radius
constexpr double kRadiusOff = 0.2;   // largest relative change of the cone radius

// The cone on the cylinder's axis line, or nothing when it does not fit.
std::optional<step::Cone> onto_axis(const Polyhedron& p, const step::Cone& cone, const step::Cylinder& cyl,
                                    const std::vector<Id>& nodes, double tol) {
    if (std::abs(step::dot(cyl.axis, cone.axis)) < kCosOneDegree) return std::nullopt;
    const Vec3 a = step::dot(cyl.axis, cone.axis) < 0 ? step::scale(cyl.axis, -1.0) : cyl.axis;
    const Vec3 w = step::sub(cone.origin, cyl.origin);
    const double v = step::dot(w, a);
    if (step::norm(step::sub(w, step::scale(a, v))) > kOriginOff * cyl.r) return std::nullopt;
    const Vec3 o = step::add(cyl.origin, step::scale(a, v));
    double sum = 0;
    for (Id n : nodes) {
        const Vec3 q = step::sub(p.vertices[n], o);
        const double z = step::dot(q, a);
        sum += step::norm(step::sub(q, step::scale(a, z))) - cone.taper * z;
    }
    const step::Cone moved{o, a, sum / static_cast<double>(nodes.size()), cone.taper};
    if (!(moved.r > 0) || !(std::abs(moved.r - cone.r) <= kRadiusOff * cone.r)) return std::nullopt;
    const step::Surface s{moved};
    for (Id n : nodes) {
        const std::optional<double> d = surface_distance(s, p.vertices[n]);
        if (!d || !(*d <= tol)) return std::nullopt;
    }
    return moved;
}

}  // namespace

void coaxial_cones(Polyhedron& p, double tol) {
    const EdgeFaces map = edge_faces(p.faces);
    std::vector<Id> cones;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Cone>(p.faces[f]->surface)) cones.push_back(f);
    for (Id k : cones) {
        if (!p.faces[k]) continue;
        const auto* own = std::get_if<step::Cone>(&p.faces[k]->surface);
        if (!own) continue;
        const step::Cone cone = *own;
        std::vector<Id> neighbours = edge_neighbours(p, k, map);
        sort_distinct(neighbours);
        const std::vector<Id> nodes = face_vertex_ids(p, k);
        if (nodes.empty()) continue;  // no fitted radius without nodes
        for (Id g : neighbours) {
            if (!p.faces[g]) continue;
            const auto* cyl = std::get_if<step::Cylinder>(&p.faces[g]->surface);
            if (!cyl) continue;
            const std::optional<step::Cone> moved = onto_axis(p, cone, *cyl, nodes, tol);
            if (!moved) continue;
            if (switch_on("QF_TRACE"))
                trace_out("coaxial cone " + std::to_string(k) + ": -> " + step::to_text(step::Surface{*moved}));
            save_face(p, k);
            p.faces[k]->surface = *moved;
            break;
        }
    }
}

}  // namespace qel::facet
