// Common radius. Radii that at least two parallel cylinders share and that are
// multiples of 0.05 are offered to a parallel cylinder without an equal
// partner, nearest first; the first one that carries all its nodes within tol
// after the axis refit is taken. Only the cylinder changes, in place.
#include "qel/facet/passes/common_radius.hpp"

#include <algorithm>
#include <cmath>
#include <map>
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
    // The cylinders by radius, kept up to date as radii change: a cylinder is
    // compared with those of about its radius only, not with every face of a
    // plate with hundreds of equal holes. Radii that are not finite match
    // nothing the tests below accept, except through a whole scan.
    std::multimap<double, Id> by_radius;
    for (const Id f : listed)
        if (const double r = std::get<step::Cylinder>(p.faces[f]->surface).r; std::isfinite(r)) by_radius.emplace(r, f);
    const auto cylinder = [&](Id o) -> const step::Cylinder* {
        return p.faces[o] ? std::get_if<step::Cylinder>(&p.faces[o]->surface) : nullptr;
    };
    for (Id q : listed) {
        if (!p.faces[q]) continue;
        const auto* cq = std::get_if<step::Cylinder>(&p.faces[q]->surface);
        if (!cq) continue;
        const step::Cylinder cur = *cq;
        const double w = cur.r;
        const auto parallel = [&](const step::Cylinder& co) {
            return std::abs(step::dot(co.axis, cur.axis)) >= kCosOneDegree;
        };
        // The other parallel cylinders that pass `take`, in ascending order of
        // face; with `first`, only one of them when there is any.
        const auto others = [&](double reach, auto take, bool first) {
            std::vector<Id> out;
            if (!std::isfinite(w)) {
                for (Id o = 0; o < p.faces.size(); ++o)
                    if (o != q && cylinder(o) && parallel(*cylinder(o)) && take(cylinder(o)->r)) {
                        out.push_back(o);
                        if (first) return out;
                    }
                return out;
            }
            // Widened a little so that no radius the exact test takes falls outside.
            const double margin = reach * 1.001 + 1e-12 * (1 + std::abs(w));
            for (auto it = by_radius.lower_bound(w - margin); it != by_radius.end() && it->first <= w + margin; ++it)
                if (it->second != q && cylinder(it->second) && parallel(*cylinder(it->second)) &&
                    take(cylinder(it->second)->r)) {
                    out.push_back(it->second);
                    if (first) return out;
                }
            std::sort(out.begin(), out.end());
            return out;
        };
        if (!others(1e-6, [w](double r) { return std::abs(r - w) <= 1e-6; }, true).empty()) continue;
        std::vector<double> radii;
        for (const Id o : others(std::max(1e-6, 0.1 * w), [w](double r) {
                 return r != w && std::abs(r - w) <= 0.1 * w && std::abs(std::round(r / 0.05) * 0.05 - r) < 1e-9;
             }, false))
            radii.push_back(cylinder(o)->r);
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
            for (auto it = by_radius.lower_bound(w); it != by_radius.end() && it->first == w; ++it)
                if (it->second == q) {
                    by_radius.erase(it);
                    break;
                }
            p.faces[q]->surface = fit;
            if (std::isfinite(fit.r)) by_radius.emplace(fit.r, q);
            break;
        }
    }
}

}  // namespace qel::facet
