// The band cut's common part. The neighbour must have one loop whose uses
// shared with the growing face form one run: the border. The cylinder is
// unrolled about the angle of the growing face's middle into arc length and
// height; whichever of the two the border's ends differ in more is "along",
// the other "across". The neighbour's triangles across the border tell which
// way across leads into it (the depth sign) and the border's extreme across
// value is the border level. From each border end a side is walked along the
// loop as long as its nodes keep the end's along value within d and get
// strictly deeper; a side of one node means the neighbour's outline does not
// run straight away from the border there. The modes take it from there.
#include <cmath>
#include <numbers>
#include <string>

#include "freeform/band_cut_state.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using step::Vec3;

namespace band {

Rect BandCut::point_rect(const Vec3& q) const {
    const Vec3 w = step::sub(q, cyl.origin);
    const double theta = std::atan2(step::dot(w, b2), step::dot(w, b1));
    const double k = std::floor((theta - theta0 + std::numbers::pi) / (2 * std::numbers::pi));
    const double arc = (theta - theta0 - 2 * std::numbers::pi * k) * cyl.r;
    const double height = step::dot(w, cyl.axis);
    return along_v ? Rect{arc, height} : Rect{height, arc};
}

Rect BandCut::node_rect(Id v) const { return point_rect(qel::at(p.vertices, v)); }

Rect BandCut::triangle_rect(Id tri) const {
    Vec3 sum{0, 0, 0};
    for (const Id v : qel::at(p.triangles, tri)) sum = step::add(sum, qel::at(p.vertices, v));
    return point_rect(step::divide(sum, 3.0));
}

Vec3 BandCut::rect_point(double along, double across) const {
    const double arc = along_v ? along : across;
    const double h = along_v ? across : along;
    const double theta = arc / cyl.r + theta0;
    const Vec3 round = step::add(step::scale(b1, std::cos(theta)), step::scale(b2, std::sin(theta)));
    return step::add(step::add(cyl.origin, step::scale(cyl.axis, h)), step::scale(round, cyl.r));
}

step::EdgeUse BandCut::side_edge(Id a, Id b, bool around) {
    if (!around) return edge_between(p, a, b);
    const Vec3& P = qel::at(p.vertices, a);
    const Vec3& Q = qel::at(p.vertices, b);
    const Vec3 z = step::add(cyl.origin, step::scale(cyl.axis, step::dot(step::sub(P, cyl.origin), cyl.axis)));
    const Vec3 ref = step::unit_or_zero(step::sub(P, z));
    const Vec3 w = step::unit_or_zero(step::sub(Q, z));
    const double phi = std::atan2(step::dot(cyl.axis, step::cross(ref, w)), step::dot(ref, w));
    const step::Arc arc{z, phi >= 0 ? cyl.axis : step::scale(cyl.axis, -1), cyl.r, ref, std::fabs(phi)};
    const Id id = p.edges.size();
    p.edges.push_back(step::Edge{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), arc});
    return {static_cast<std::uint32_t>(id), true};
}

std::string BandCut::rect_prefix() const { return "rect " + std::to_string(face) + "->" + std::to_string(n) + ": "; }

void BandCut::trace_rect(std::string_view reason) const {
    if (trace) trace_err(rect_prefix() + std::string(reason));
}

namespace {

// The unit coordinate axis least aligned with a, crossed with a.
void frame_across(BandCut& b) {
    const Vec3& a = b.cyl.axis;
    const double x = std::fabs(a[0]), y = std::fabs(a[1]), z = std::fabs(a[2]);
    const Vec3 E = x <= y && x <= z ? Vec3{1, 0, 0} : y <= z ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    b.b1 = step::unit_or_zero(step::cross(E, a));
    b.b2 = step::cross(a, b.b1);
    Vec3 g{0, 0, 0};
    const std::vector<Id> grower = face_nodes(b.p, b.face);
    for (const Id v : grower) g = step::add(g, qel::at(b.p.vertices, v));
    g = step::divide(g, static_cast<double>(grower.size()));
    const Vec3 w = step::sub(g, b.cyl.origin);
    b.theta0 = std::atan2(step::dot(w, b.b2), step::dot(w, b.b1));
}

// Loop positions from p0 on in direction `step` while the nodes stay within d
// of along value x and get strictly deeper; stops at the border run.
std::vector<std::size_t> walk_side(const BandCut& b, std::size_t p0, int step, double x) {
    std::vector<std::size_t> side{p0};
    std::size_t p = p0;
    for (;;) {
        const std::size_t q = step > 0 ? (p + 1) % b.m : (p + b.m - 1) % b.m;
        if (b.run_node(q)) break;
        const Rect rq = b.node_rect(b.nodes[q]);
        if (std::fabs(rq.along - x) > b.d) break;
        if (b.depth(rq.across) <= b.node_depth(b.nodes[p])) break;
        side.push_back(q);
        p = q;
    }
    return side;
}

}  // namespace

}  // namespace band

std::optional<Id> cut_band(Polyhedron& p, Id face, Id n, const step::Surface& cylinder, const EdgeFaces& map,
                           double d, double t, const OnSurfaceTest& test, bool through, double L) {
    const bool trace = switch_on("GROW_TRACE");
    const auto* cyl = std::get_if<step::Cylinder>(&cylinder);
    if (!cyl) return std::nullopt;
    const auto& slot = qel::at(p.faces, n);
    if (!slot) return std::nullopt;
    band::BandCut b{p, face, n, *cyl, map, d, t, test, L, trace};
    if (slot->loops.size() != 1) {
        b.trace_rect("holes");
        return std::nullopt;
    }
    b.uses = slot->loops[0];
    b.nodes = loop_nodes(p.edges, b.uses);
    b.m = b.uses.size();

    std::vector<bool> border(b.m, false);
    for (std::size_t i = 0; i < b.m; ++i)
        for (const FaceUse& u : edge_uses(map, b.uses[i].edge))
            if (u.face == face) border[i] = true;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < b.m; ++i)
        if (border[i] && !border[(i + b.m - 1) % b.m]) starts.push_back(i);
    if (starts.size() != 1) {
        b.trace_rect("border not one run");
        return std::nullopt;
    }
    b.s = starts[0];
    while (b.c < b.m && border[(b.s + b.c) % b.m]) ++b.c;
    b.e = (b.s + b.c) % b.m;

    band::frame_across(b);
    // With along_v still false, along is the height and across the arc.
    const band::Rect start = b.node_rect(b.start_node());
    const band::Rect end = b.node_rect(b.end_node());
    b.along_v = std::fabs(end.across - start.across) >= std::fabs(end.along - start.along);
    const band::Rect rs = b.node_rect(b.start_node());
    const band::Rect re = b.node_rect(b.end_node());
    b.lo = std::min(rs.along, re.along);
    b.hi = std::max(rs.along, re.along);
    b.width = b.hi - b.lo;
    if (4 * t > b.width) {
        b.trace_rect("too narrow");
        return std::nullopt;
    }

    double across_sum = 0;
    std::size_t across_count = 0;
    for (const Id tri : qel::at(p.tris, n)) {
        const band::Rect r = b.triangle_rect(tri);
        if (r.along > b.lo && r.along < b.hi) {
            across_sum += r.across;
            ++across_count;
        }
    }
    if (across_count == 0) {
        b.trace_rect("no triangle across the border");
        return std::nullopt;
    }
    double run_sum = 0, run_max = -INFINITY, run_min = INFINITY;
    for (std::size_t k = 0; k <= b.c; ++k) {
        const double a = b.node_rect(b.nodes[(b.s + k) % b.m]).across;
        run_sum += a;
        run_max = std::max(run_max, a);
        run_min = std::min(run_min, a);
    }
    const double diff = across_sum / static_cast<double>(across_count) - run_sum / static_cast<double>(b.c + 1);
    b.sigma = std::isnan(diff) ? diff : std::copysign(1.0, diff);
    b.level = b.sigma > 0 ? run_max : run_min;

    b.side0 = band::walk_side(b, b.s, -1, rs.along);
    b.side1 = band::walk_side(b, b.e, +1, re.along);
    return through ? band::through_mode(b) : band::depth_mode(b);
}

}  // namespace qel::facet
