// Common radius. Radii that at least two parallel cylinders share and that are
// multiples of 0.05 are offered to a parallel cylinder without an equal
// partner, nearest first; the first one that carries all its nodes within tol
// after the axis refit is taken. Only the cylinder changes, in place.
#include "qel/facet/passes/common_radius.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/snap_radius.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

double cylinder_deviation(const Polyhedron& p, const step::Cylinder& c, const std::vector<Id>& nodes) {
    double worst = 0.0;
    for (Id v : nodes) {
        const step::Vec3 d = step::sub(p.vertices[v], c.origin);
        const double a = step::dot(d, c.axis);
        worst = std::max(worst, std::abs(std::sqrt(std::max(step::dot(d, d) - a * a, 0.0)) - c.r));
    }
    return worst;
}

}  // namespace

std::vector<double> shared_radii(const std::vector<double>& sorted, double gap) {
    std::vector<double> out;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j] - sorted[j - 1] <= gap) ++j;
        if (j - i >= 2) out.push_back(sorted[i]);
        i = j;
    }
    return out;
}

void common_radius(Polyhedron& p, double tol) {
    std::vector<Id> listed;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Cylinder>(p.faces[f]->surface)) listed.push_back(f);
    for (Id q : listed) {
        if (!p.faces[q]) continue;
        const auto* cq = std::get_if<step::Cylinder>(&p.faces[q]->surface);
        if (!cq) continue;
        const step::Cylinder cur = *cq;
        const double w = cur.r;
        std::vector<double> radii;
        bool shared = false;
        for (Id o = 0; o < p.faces.size(); ++o) {
            if (o == q || !p.faces[o]) continue;
            const auto* co = std::get_if<step::Cylinder>(&p.faces[o]->surface);
            if (!co || std::abs(step::dot(co->axis, cur.axis)) < kCosOneDegree) continue;
            const double r = co->r;
            if (std::abs(r - w) <= 1e-6) shared = true;
            if (r != w && std::abs(r - w) <= 0.1 * w && std::abs(std::round(r / 0.05) * 0.05 - r) < 1e-9)
                radii.push_back(r);
        }
        if (shared) continue;
        std::sort(radii.begin(), radii.end());
        std::vector<double> cands = shared_radii(radii, 1e-6);
        if (cands.empty()) continue;
        std::stable_sort(cands.begin(), cands.end(),
                         [w](double a, double b) { return std::abs(a - w) < std::abs(b - w); });
        const std::vector<Id> nodes = face_vertex_ids(p, q);
        const double off = cylinder_deviation(p, cur, nodes);
        const bool trace = switch_on("QF_TRACE");
        for (double r : cands) {
            const step::Cylinder fit = refit_axis_fixed_radius(p, cur, nodes, r);
            const double t = cylinder_deviation(p, fit, nodes);
            if (trace)
                trace_out("common radius " + std::to_string(q) + ": r " + fixed_text(w * 10, 4) + " -> " +
                          fixed_text(r * 10, 4) + ": off " + fixed_text(off * 10, 4) + " -> " +
                          fixed_text(t * 10, 4) + " mm, " + std::to_string(nodes.size()) + " nodes");
            if (t > tol) continue;
            if (trace)
                trace_out("common radius " + std::to_string(q) + ": " + real_text(w) + " -> " +
                          step::to_text(step::Surface{fit}));
            save_face(p, q);
            p.faces[q]->surface = fit;
            break;
        }
    }
}

}  // namespace qel::facet
