// Depth mode of the band cut: the band is the strip of the neighbour along the
// border down to the depth where the first triangle leaves the cylinder (or
// another loop node, or a side's end, comes within reach), less a margin of
// max(4t, a tenth of that depth). The cut runs parallel to the border at that
// depth; at each end it meets the side's straight edge, which is split there,
// or, where the side is a single node, it turns back to the border end along
// a new segment across the border.
#include <cmath>
#include <set>
#include <string>

#include "freeform/band_cut_state.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet::band {

using step::Vec3;

namespace {

// Where the cut line meets a side: at the border end, or inside a side edge.
struct DepthCrossing {
    bool at_end = true;
    Id vertex = 0;
    double along = 0;
    Id edge = 0;
    Vec3 point{};
};

std::optional<DepthCrossing> depth_crossing(const BandCut& b, const std::vector<std::size_t>& side, int direction,
                                            double al) {
    if (side.size() == 1) {
        const Id v = b.nodes[side[0]];
        return DepthCrossing{true, v, b.node_rect(v).along, 0, {}};
    }
    for (std::size_t j = 0; j + 1 < side.size(); ++j) {
        const Id pj = b.nodes[side[j]], pk = b.nodes[side[j + 1]];
        const Rect rj = b.node_rect(pj), rk = b.node_rect(pk);
        const double dj = b.depth(rj.across), dk = b.depth(rk.across);
        if (!(al <= dk)) continue;
        const std::size_t use = direction < 1 ? side[j + 1] : side[j];
        const Id edge = b.uses[use].edge;
        if (!holds_alternative<step::Line>(qel::at(b.p.edges, edge).curve)) return std::nullopt;
        const double u = (al - dj) / (dk - dj);
        const Vec3& P = qel::at(b.p.vertices, pj);
        const Vec3& Q = qel::at(b.p.vertices, pk);
        return DepthCrossing{false, pj, rj.along + u * (rk.along - rj.along), edge,
                             step::add(P, step::scale(step::sub(Q, P), u))};
    }
    return std::nullopt;
}

Id side_node(BandCut& b, const DepthCrossing& r) {
    if (r.at_end) return r.vertex;
    const Id v = b.p.vertices.size();
    b.p.vertices.push_back(r.point);
    split_edge(b.p, r.edge, v);
    return v;
}

double cross2(const Rect& u, const Rect& w) { return u.along * w.across - u.across * w.along; }
Rect minus(const Rect& u, const Rect& w) { return {u.along - w.along, u.across - w.across}; }

// Proper crossing of two segments; touching or collinear ones do not cross.
bool segments_cross(const Rect& P1, const Rect& P2, const Rect& Q1, const Rect& Q2) {
    const double s1 = cross2(minus(Q2, Q1), minus(P1, Q1));
    const double s2 = cross2(minus(Q2, Q1), minus(P2, Q1));
    if (!(s1 * s2 < 0)) return false;
    return cross2(minus(P2, P1), minus(Q1, P1)) * cross2(minus(P2, P1), minus(Q2, P1)) < 0;
}

}  // namespace

std::optional<Id> depth_mode(BandCut& b) {
    const std::vector<Id>& tris = qel::at(b.p.tris, b.n);
    double al = INFINITY;
    for (const Id tri : tris) {
        if (b.test(b.p, tri)) continue;
        double amax = -INFINITY, amin = INFINITY, dmin = INFINITY;
        for (const Id v : qel::at(b.p.triangles, tri)) {
            const Rect r = b.node_rect(v);
            amax = std::max(amax, r.along);
            amin = std::min(amin, r.along);
            dmin = std::min(dmin, b.depth(r.across));
        }
        if (amax > b.lo && amin < b.hi) al = std::min(al, dmin);
    }
    std::set<std::size_t> on_sides(b.side0.begin(), b.side0.end());
    on_sides.insert(b.side1.begin(), b.side1.end());
    for (std::size_t j = 0; j < b.m; ++j) {
        if (b.run_node(j) || on_sides.contains(j)) continue;
        const Rect r = b.node_rect(b.nodes[j]);
        const double dj = b.depth(r.across);
        if (r.along > b.lo - b.t && r.along < b.hi + b.t && dj > 0) al = std::min(al, dj);
    }
    for (const auto* side : {&b.side0, &b.side1})
        if (side->size() > 1) al = std::min(al, b.node_depth(b.nodes[side->back()]) + 4 * b.t);
    al -= std::max(4 * b.t, 0.1 * al);

    if (b.trace)
        trace_err(b.rect_prefix() + "along_v " +
                  (b.along_v ? "true" : "false") + " width " + fixed_text(b.width * 10, 2) + " mm, sides " +
                  std::to_string(b.side0.size() - 1) + " " + std::to_string(b.side1.size() - 1) +
                  " rim nodes, depth " + fixed_text(al * 10, 3) + " mm");
    const Rect rs = b.node_rect(b.start_node());
    const Rect re = b.node_rect(b.end_node());
    if (!std::isfinite(al) || 4 * b.t > al || b.depth(rs.across) > al || b.depth(re.across) > al) {
        b.trace_rect("too shallow");
        return std::nullopt;
    }
    const double lambda = b.level + b.sigma * al;
    const auto R0 = depth_crossing(b, b.side0, -1, al);
    const auto R1 = depth_crossing(b, b.side1, +1, al);
    if (!R0 || !R1) {
        b.trace_rect("rim side is curved");
        return std::nullopt;
    }

    // The cut in (along, across), from the side-1 end to the side-0 end.
    std::vector<Rect> cut;
    if (R1->at_end) {
        cut.push_back(re);
        cut.push_back({re.along, lambda});
    } else {
        cut.push_back({R1->along, lambda});
    }
    if (R0->at_end) {
        cut.push_back({rs.along, lambda});
        cut.push_back(rs);
    } else {
        cut.push_back({R0->along, lambda});
    }
    std::set<Id> rim{b.start_node(), b.end_node()};
    for (const std::size_t q : on_sides) rim.insert(b.nodes[q]);
    for (std::size_t k = 0; k + 1 < cut.size(); ++k)
        for (const step::EdgeUse& use : b.uses) {
            const step::Edge& edge = qel::at(b.p.edges, use.edge);
            if (rim.contains(edge.a) || rim.contains(edge.b)) continue;
            if (segments_cross(cut[k], cut[k + 1], b.node_rect(edge.a), b.node_rect(edge.b))) {
                b.trace_rect("cut crosses the rim");
                return std::nullopt;
            }
        }

    std::vector<Id> band;
    for (const Id tri : tris) {
        const Rect r = b.triangle_rect(tri);
        if (r.along > b.lo && r.along < b.hi && b.depth(r.across) < al) band.push_back(tri);
    }
    if (band.empty() || band.size() == tris.size()) {
        b.trace_rect("no triangles in the band");
        return std::nullopt;
    }

    const Id q1 = side_node(b, *R1);
    const Id q0 = side_node(b, *R0);
    std::vector<Id> chain{q1};
    const auto add_vertex = [&](const Vec3& at) {
        chain.push_back(b.p.vertices.size());
        b.p.vertices.push_back(at);
    };
    if (R1->at_end) add_vertex(b.rect_point(re.along, lambda));
    if (R0->at_end) add_vertex(b.rect_point(rs.along, lambda));
    chain.push_back(q0);
    if (!can_split_face(b.p, b.n, chain)) {
        b.trace_rect("cannot split");
        return std::nullopt;
    }
    step::Loop edges;
    std::size_t i = 0;
    if (R1->at_end) {
        edges.push_back(b.side_edge(chain[0], chain[1], !b.along_v));
        i = 1;
    }
    edges.push_back(b.side_edge(chain[i], chain[i + 1], b.along_v));
    if (R0->at_end) edges.push_back(b.side_edge(chain[i + 1], chain[i + 2], !b.along_v));
    const auto pieces = replace_face_by_two(b.p, b.n, chain, std::move(edges), std::move(band));
    if (!pieces) return std::nullopt;
    return pieces->first;
}

}  // namespace qel::facet::band
