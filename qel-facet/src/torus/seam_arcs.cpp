// Seam arcs between the regions of a split torus. The split leaves each seam
// as a chain of short straight edges in the equatorial plane; both regions
// replace that chain by one arc on the inner equator, so the two torus faces
// meet along an exact circle. The first region to reach a seam makes the arc
// and enters it in the arc map under its end vertices; the other region finds
// it there and runs along it the other way.
#include "qel/facet/torus/seam_arcs.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "qel/core/fault.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kInPlane = 1e-5;  // an edge end this close to the equatorial plane lies in it

// The region across a straight edge of the equatorial plane, when the edge qualifies as part of a seam.
std::optional<std::size_t> seam_other(const TorusRegionContext& c, const Polyhedron& p, std::size_t region,
                                      const step::EdgeUse& use) {
    const step::Edge& edge = qel::at(p.edges, use.edge);
    if (!holds_alternative<step::Line>(edge.curve)) return std::nullopt;
    const std::optional<std::size_t> other = region_fit_keys(c.incidence, c.region_of, region, use.edge);
    if (!other) return std::nullopt;
    const TorusForm& t = c.candidate;
    for (const Id v : {Id{edge.a}, Id{edge.b}})
        if (!(std::fabs(step::dot(t.axis, step::sub(qel::at(p.vertices, v), t.centre))) <= kInPlane))
            return std::nullopt;
    return other;
}

// The signed angle about the axis from the direction of a to that of b (radians, -pi..pi).
double turn(const Vec3& centre, const Vec3& axis, const Vec3& a, const Vec3& b) {
    const Vec3 ua = step::unit_or_zero(step::sub(a, centre));
    const Vec3 ub = step::unit_or_zero(step::sub(b, centre));
    return std::atan2(step::dot(axis, step::cross(ua, ub)), step::dot(ua, ub));
}

// Moves vertex v onto the inner equator, keeping its direction about the axis.
void onto_inner_equator(Polyhedron& p, const TorusForm& t, Id v) {
    Vec3& x = qel::at(p.vertices, v);
    const Vec3 d = step::sub(x, t.centre);
    const Vec3 across = step::sub(d, step::scale(t.axis, step::dot(d, t.axis)));
    x = step::add(t.centre, step::scale(step::unit_or_zero(across), t.major - t.minor));
}

// The use of the arc from s to t that replaces a run turning `angle` about the axis from s to t.
step::EdgeUse seam_arc(Polyhedron& p, const TorusForm& t, Id s, Id e, double angle) {
    const PairKey key = pair_key(s, e);
    const bool forward = e >= s;
    if (const auto it = p.arc_map.find(key); it != p.arc_map.end())
        return {static_cast<std::uint32_t>(it->second), forward};
    // The turn from lo to hi: the run's own when it starts at lo.
    const double phi = forward ? angle : -angle;
    step::Arc arc;
    arc.center = t.centre;
    arc.axis = phi >= 0 ? t.axis : step::scale(t.axis, -1);
    arc.r = t.major - t.minor;
    arc.ref_dir = step::unit_or_zero(step::sub(qel::at(p.vertices, key.lo), t.centre));
    arc.sweep = std::fabs(phi);
    const Id id = p.edges.size();
    p.edges.push_back({static_cast<std::uint32_t>(key.lo), static_cast<std::uint32_t>(key.hi), arc});
    note_pair_key(p, key.lo, key.hi);
    p.arc_map.insert_or_assign(key, id);
    return {static_cast<std::uint32_t>(id), forward};
}

}  // namespace

std::optional<std::size_t> region_fit_keys(const EdgeFaces& incidence, const RegionOf& region_of, std::size_t region,
                                           Id e) {
    const auto it = incidence.find(e);
    if (it == incidence.end()) return std::nullopt;
    // Owners: a region index, or nothing for a face outside every region.
    std::set<std::optional<std::size_t>> owners;
    for (const FaceUse& use : it->second) {
        const auto r = region_of.find(use.face);
        owners.insert(r == region_of.end() ? std::nullopt : std::optional<std::size_t>(r->second));
    }
    owners.erase(region);
    if (owners.size() != 1) return std::nullopt;
    return *owners.begin();
}

std::vector<step::Loop> torus_seam_arcs(const TorusRegionContext& context, Polyhedron& p, std::size_t region,
                                        std::vector<step::Loop> loops) {
    const TorusForm& t = context.candidate;
    for (step::Loop& loop : loops) {
        const std::size_t n = loop.size();
        std::vector<std::optional<std::size_t>> other(n);
        std::size_t qualified = 0;
        for (std::size_t i = 0; i < n; ++i) {
            other[i] = seam_other(context, p, region, loop[i]);
            if (other[i]) ++qualified;
        }
        if (qualified == 0 || qualified == n) continue;
        // Start right after a use that is no seam, so that no run wraps round the loop's end.
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (!other[i] && other[(i + 1) % n]) {
                start = (i + 1) % n;
                break;
            }
        step::Loop out;
        for (std::size_t k = 0; k < n;) {
            const std::size_t i = (start + k) % n;
            if (!other[i]) {
                out.push_back(loop[i]);
                ++k;
                continue;
            }
            std::size_t end = k + 1;
            while (end < n && other[(start + end) % n] == other[i]) ++end;
            const step::Edge& first = qel::at(p.edges, loop[i].edge);
            const Id s = step::use_start(first, loop[i]);
            const Id e = step::use_end(qel::at(p.edges, loop[(start + end - 1) % n].edge), loop[(start + end - 1) % n]);
            // The angle the run turns through, edge by edge, before its ends move.
            double angle = 0;
            for (std::size_t j = k; j < end; ++j) {
                const step::EdgeUse& use = loop[(start + j) % n];
                const step::Edge& edge = qel::at(p.edges, use.edge);
                angle += turn(t.centre, t.axis, qel::at(p.vertices, step::use_start(edge, use)),
                              qel::at(p.vertices, step::use_end(edge, use)));
            }
            onto_inner_equator(p, t, s);
            onto_inner_equator(p, t, e);
            out.push_back(seam_arc(p, t, s, e, angle));
            k = end;
        }
        loop = std::move(out);
    }
    return loops;
}

}  // namespace qel::facet
