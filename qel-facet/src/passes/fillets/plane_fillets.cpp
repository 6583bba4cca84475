// Plane fillets. The radii that at least two cylinder faces share (multiples of
// 0.05) are gathered once. Each cylinder face bordering plane faces is then
// tried against every pair of its non-parallel planes: unless it already runs
// along their meeting line and fits its nodes within half the tolerance, the
// cylinder tangent to both planes on the centroid's side is built for each
// shared radius and for the face's own radius rounded to 0.05, and the one
// carrying most of the face's triangles (at least half) wins. Its
// off-triangles go to the neighbour that carries most of them; the split is
// rebuilt by split_in_two and the result checked against the tolerance. Any
// refusal puts back the full copy taken before the attempt.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/plane_fillets.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/passes/common_radius.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kRoundStep = 0.05;   // round radii are multiples of this (0.5 mm)
constexpr double kMinNormalCross = 0.1;     // plane pairs with a shorter normal cross product are skipped

bool round_radius(double r) { return std::abs(std::round(r / kRoundStep) * kRoundStep - r) < 1e-9; }

std::vector<Id> distinct_neighbours(const Polyhedron& p, Id f, const EdgeFaces& incidence) {
    std::vector<Id> out = edge_neighbours(p, f, incidence);
    sort_distinct(out);
    return out;
}

std::vector<double> common_radii(const Polyhedron& p, const std::vector<Id>& cylinders) {
    std::vector<double> radii;
    for (Id f : cylinders) {
        const double r = std::get<step::Cylinder>(p.faces[f]->surface).r;
        if (round_radius(r)) radii.push_back(r);
    }
    std::sort(radii.begin(), radii.end());
    return shared_radii(radii, 1e-9);
}

std::size_t count_on(const Polyhedron& p, const step::Surface& s, const std::vector<Id>& tris, double tol) {
    return static_cast<std::size_t>(
        std::count_if(tris.begin(), tris.end(), [&](Id t) { return triangle_distance(p, s, t) <= tol; }));
}

// Puts the candidate on face f; false (with the model as it was) on refusal.
bool apply(Polyhedron& p, Id f, const step::Cylinder& cyl, const std::vector<Id>& neighbours, double tol,
           bool trace) {
    Polyhedron backup = clone_polyhedron(p);
    const auto refuse = [&] {
        p = std::move(backup);
        return false;
    };
    const step::Surface c{cyl};
    const std::vector<Id> tris = p.tris[f];
    std::vector<Id> on;
    std::vector<Id> off;
    for (Id t : tris) (triangle_distance(p, c, t) <= tol ? on : off).push_back(t);
    if (off.empty()) {
        save_face(p, f);
        p.faces[f]->surface = c;
    } else {
        std::optional<Id> g;
        std::size_t best = 0;
        for (Id h : neighbours) {
            if (!qel::at(p.faces, h)) continue;
            const std::size_t carried = count_on(p, p.faces[h]->surface, off, tol);
            if (!g || carried > best) g = h, best = carried;
        }
        if (!g) return refuse();
        triangle_components(p, on, off);
        if (on.empty()) return refuse();
        const step::Surface gs = p.faces[*g]->surface;
        if (count_on(p, gs, off, tol) != off.size()) return refuse();
        std::vector<Id> given = p.tris[*g];
        given.insert(given.end(), off.begin(), off.end());
        std::vector<Piece> pieces{{on, c}, {std::move(given), gs}};
        if (std::holds_alternative<std::string>(split_in_two(p, f, *g, std::move(pieces)))) return refuse();
    }
    for (Id h = 0; h < p.faces.size(); ++h)
        if (p.faces[h] && surface_eq(p.faces[h]->surface, c) && !(face_nodes_deviation(p, h) <= tol))
            return refuse();
    if (trace)
        trace_out("plane fillet " + std::to_string(f) + ": " + step::to_text(c) + ", " +
                  std::to_string(tris.size() - on.size()) + " triangles across");
    return true;
}

}  // namespace

std::uint64_t plane_fillets(Polyhedron& p, double tol) {
    std::vector<Id> cylinders;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Cylinder>(p.faces[f]->surface)) cylinders.push_back(f);
    if (cylinders.empty()) return 0;
    const std::vector<double> common = common_radii(p, cylinders);
    const bool trace = switch_on("QF_TRACE");
    std::uint64_t count = 0;
    // The incidence is built once and again only after a fillet is put on: a
    // refused one leaves the solid as it was.
    std::optional<EdgeFaces> incidence;
    for (Id f : cylinders) {
        if (!p.faces[f]) continue;
        const auto* own = std::get_if<step::Cylinder>(&p.faces[f]->surface);
        if (!own) continue;
        const Vec3 a = own->axis;
        const double r0 = own->r;
        if (!incidence) incidence = edge_faces(p.faces);
        const std::vector<Id> neighbours = distinct_neighbours(p, f, *incidence);
        std::vector<step::Plane> planes;
        for (Id g : neighbours)
            if (p.faces[g])
                if (const auto* pl = std::get_if<step::Plane>(&p.faces[g]->surface)) planes.push_back(*pl);
        const std::vector<Id> tris = p.tris[f];
        const std::vector<Id> nodes = face_vertex_ids(p, f);
        Vec3 c{0, 0, 0};
        for (Id v : nodes) c = step::add(c, p.vertices[v]);
        if (!nodes.empty()) c = step::divide(c, static_cast<double>(nodes.size()));
        const double dev = face_nodes_deviation(p, f);
        if (planes.empty()) continue;
        std::vector<double> radii;
        for (double r : common)
            if (r > 0) radii.push_back(r);
        if (const double rounded = std::round(r0 / kRoundStep) * kRoundStep; rounded > 0) radii.push_back(rounded);
        std::optional<step::Cylinder> best;
        std::size_t best_on = 0;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            for (std::size_t j = i + 1; j < planes.size(); ++j) {
                const step::Plane& pi = planes[i];
                const step::Plane& pj = planes[j];
                const Vec3 x = step::cross(pi.normal, pj.normal);
                const double len = step::norm(x);
                if (len < kMinNormalCross) continue;
                const Vec3 d = step::divide(x, len);
                if (std::abs(step::dot(d, a)) >= kCosOneDegree && dev <= 0.5 * tol) continue;
                const double si = std::copysign(1.0, step::dot(pi.normal, step::sub(c, pi.origin)));
                const double sj = std::copysign(1.0, step::dot(pj.normal, step::sub(c, pj.origin)));
                const double hi = step::dot(pi.normal, pi.origin);
                const double hj = step::dot(pj.normal, pj.origin);
                const double cos_t = step::dot(pi.normal, pj.normal);
                const double den = 1 - cos_t * cos_t;
                for (double r : radii) {
                    const double ei = hi + si * r;
                    const double ej = hj + sj * r;
                    const Vec3 x0 = step::add(step::scale(pi.normal, (ei - ej * cos_t) / den),
                                              step::scale(pj.normal, (ej - ei * cos_t) / den));
                    const Vec3 origin = step::add(x0, step::scale(d, step::dot(step::sub(c, x0), d)));
                    const step::Cylinder cand{origin, d, r};
                    const std::size_t on = count_on(p, step::Surface{cand}, tris, tol);
                    if (trace)
                        trace_out("plane fillet try " + std::to_string(f) + ": planes " + std::to_string(i) + " " +
                                  std::to_string(j) + " r " + fixed_text(r * 10, 3) + ": " + std::to_string(on) +
                                  " of " + std::to_string(tris.size()) + " triangles on it");
                    if (2 * on >= tris.size() && (!best || on > best_on)) best = cand, best_on = on;
                }
            }
        }
        if (best && apply(p, f, *best, neighbours, tol, trace)) {
            ++count;
            incidence.reset();
        }
    }
    return count;
}

}  // namespace qel::facet
