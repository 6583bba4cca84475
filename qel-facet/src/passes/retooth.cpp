// Tooth removal. Two analytic faces swap a border triangle when it lies on the
// neighbour's surface and clearly off its own; next to a sampled face the
// analytic face only gives triangles away, and only those farther off its own
// surface than the face's own mesh noise.
#include "qel/facet/passes/retooth.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/border_runs.hpp"
#include "qel/facet/passes/fillet_services.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

// This test and the next go by the position of the alternative in the surface variant, so
// reordering the variant changes their answers. Index 5 passes neither, which keeps such faces out
// of retooth.
bool analytic_kind(const step::Surface& s) { return s.index() <= 4; }
bool freeform_kind(const step::Surface& s) { return s.index() >= 6; }

// Planes, cylinders and cones are measured in closed form, which takes the axis and normal to be
// unit vectors; other kinds go to surface_distance_uv, which may yield no distance.
std::optional<double> node_distance(const step::Surface& s, const step::Vec3& p) {
    if (const auto* pl = std::get_if<step::Plane>(&s)) return std::abs(step::dot(pl->normal, step::sub(p, pl->origin)));
    if (const auto* cy = std::get_if<step::Cylinder>(&s)) {
        const step::Vec3 d = step::sub(p, cy->origin);
        const double t = step::dot(d, cy->axis);
        // Squared length minus squared axial part is the squared distance from the axis. Rounding
        // can push it just below zero for a point on the axis, and the clamp keeps the square root
        // from giving NaN.
        return std::abs(std::sqrt(std::max(step::dot(d, d) - t * t, 0.0)) - cy->r);
    }
    if (const auto* co = std::get_if<step::Cone>(&s)) {
        const step::Vec3 d = step::sub(p, co->origin);
        const double t = step::dot(d, co->axis);
        // Dividing by sqrt(taper² + 1) turns the radial gap into the distance perpendicular to the
        // slanted wall: with taper 0.75 the divisor is 1.25, so a gap of 0.005 counts as 0.004.
        return std::abs(std::sqrt(std::max(step::dot(d, d) - t * t, 0.0)) - (co->r + co->taper * t)) /
               std::sqrt(co->taper * co->taper + 1.0);
    }
    return surface_distance_uv(s, p);
}

std::string slot_text(const Polyhedron& p, Id f) {
    const std::string text = p.faces[f] ? "Some(" + step::to_text(p.faces[f]->surface) + ")" : "None";
    return text.substr(0, 60);
}

}  // namespace

double noise_level(const Polyhedron& p, Id f, const step::Surface& surface) {
    std::vector<Id> verts;
    for (Id t : face_tris(p.tris, f))
        for (Id v : p.triangles[t]) verts.push_back(v);
    // Corners shared by several triangles are reduced to one entry, so that a node with many
    // triangles does not weigh more in the median.
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    std::vector<double> ds;
    for (Id v : verts)
        if (const auto d = node_distance(surface, p.vertices[v])) ds.push_back(*d);
    if (ds.empty()) return 0.001;
    std::sort(ds.begin(), ds.end());
    const double median = ds[ds.size() < 2 ? 0 : ds.size() / 2];
    // Four times the median, never below 0.001: a median of 0.0005 gives 0.002, one of 0.0001
    // gives 0.001. A few teeth far off the surface hardly move a median, so they do not raise the
    // threshold meant to find them.
    return std::max(4.0 * median, 0.001);
}

bool tooth_test(const ToothContext& c, const Polyhedron& p, Id t, std::uint8_t side) {
    const step::Surface& cur = side ? c.surface_a : c.surface_b;
    const step::Surface& tgt = side ? c.surface_b : c.surface_a;
    const double d_cur = triangle_distance(p, cur, t);
    const double d_tgt = triangle_distance(p, tgt, t);
    // The margin stops a triangle from swapping back and forth. With 0.0004 to the target, 0.0012
    // to its own surface is not enough but 0.0015 is; once moved, the 0.0015 exceeds the 0.001
    // limit for a return.
    if (!c.sampled_a && !c.sampled_b) return d_tgt <= 0.001 && d_cur > d_tgt + 0.001;
    return freeform_kind(tgt) && d_cur > c.allowance && d_tgt <= c.tol;
}

void retooth(Polyhedron& p, double tol) {
    // Pairs are gathered before any border changes, smaller id first, so two faces sharing several
    // edges are handled once and in a fixed order.
    std::set<std::pair<Id, Id>> pairs;
    for (const auto& [edge, uses] : edge_faces(p.faces)) {
        if (uses.size() != 2) continue;
        const Id f = uses[0].face, g = uses[1].face;
        if (f == g || !p.faces[f] || !p.faces[g]) continue;
        const auto& sf = p.faces[f]->surface;
        const auto& sg = p.faces[g]->surface;
        const bool take = (analytic_kind(sf) && sg.index() != 5) || (freeform_kind(sf) && analytic_kind(sg));
        if (take) pairs.insert({std::min(f, g), std::max(f, g)});
    }
    for (const auto& [a, b] : pairs) {
        // Handling an earlier pair may have changed the model, so both slots are tested again
        // before they are read.
        if (!p.faces[a] || !p.faces[b]) continue;
        ToothContext c{p.faces[a]->surface, p.faces[b]->surface, false, false, 0.0, tol};
        c.sampled_a = freeform_kind(c.surface_a);
        c.sampled_b = freeform_kind(c.surface_b);
        if (c.sampled_a || c.sampled_b) {
            // The pair filter never admits two free-form faces, so the other one is analytic, and
            // its own noise sets the allowance.
            const Id h = c.sampled_a ? b : a;
            c.allowance = noise_level(p, h, h == a ? c.surface_a : c.surface_b);
        }
        const auto result = replace_border_run(p, a, b, c.sampled_a || c.sampled_b,
                                               [&c](const Polyhedron& m, Id t, std::uint8_t side) {
                                                   return tooth_test(c, m, t, side);
                                               });
        const auto* n = std::get_if<std::uint64_t>(&result);
        if ((!n || *n != 0) && switch_on("QF_TRACE"))
            trace_out("retooth " + std::to_string(a) + "|" + std::to_string(b) + ": " + result_text(result) + " " +
                      slot_text(p, a) + " | " + slot_text(p, b));
    }
}

}  // namespace qel::facet
