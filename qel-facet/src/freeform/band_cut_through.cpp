// Through mode of the band cut: the band is all of the neighbour between two
// sides that run straight across the border to its far rim. Where the
// neighbour's outline already turns into such a side at a border end, it
// serves; elsewhere the side's line is carried to the nearest far-rim edge,
// the exact point where the cylinder, the face across that edge and the side's
// plane meet is put on it, and the neighbour is cut from the border end to
// there. What is cut off beyond the sides (the rests) must still lie on its
// surface along the cut; a rest on a height field is refitted to do so.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "freeform/band_cut_state.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/force/meeting_point.hpp"
#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet::band {

using step::Vec3;

namespace {

struct FarRim {
    Id edge = 0;
    Vec3 point{};
};

// The far-rim edge that the side at along value x (border end at across b)
// reaches first, and the point on it where the side meets the face across.
std::optional<FarRim> far_rim(BandCut& b, double x, double across) {
    std::optional<std::size_t> best;
    double best_depth = 0;
    Vec3 crossing{};
    for (std::size_t i = 0; i < b.m; ++i) {
        if (b.run_use(i)) continue;
        const Id A = b.nodes[i], B = b.nodes[(i + 1) % b.m];
        const Rect ra = b.node_rect(A), rb = b.node_rect(B);
        if ((ra.along - x) * (rb.along - x) > 0 || ra.along == rb.along) continue;
        const double w = (x - ra.along) / (rb.along - ra.along);
        const double delta = b.depth((rb.across - ra.across) * w + ra.across);
        if (delta <= 4 * b.t) continue;
        if (best && !(delta < best_depth)) continue;
        best = i;
        best_depth = delta;
        const Vec3& PA = qel::at(b.p.vertices, A);
        crossing = step::add(PA, step::scale(step::sub(qel::at(b.p.vertices, B), PA), w));
    }
    if (!best) {
        b.trace_rect("no rim across the side");
        return std::nullopt;
    }
    const Id edge = b.uses[*best].edge;
    if (!holds_alternative<step::Line>(qel::at(b.p.edges, edge).curve)) {
        b.trace_rect("far rim curved there");
        return std::nullopt;
    }
    if (b.depth(across) >= best_depth) {
        b.trace_rect("far rim behind the border");
        return std::nullopt;
    }
    std::optional<Id> beyond;
    for (const FaceUse& u : edge_uses(b.map, edge))
        if (u.face != b.n) {
            beyond = u.face;
            break;
        }
    if (!beyond || !qel::at(b.p.faces, *beyond)) return std::nullopt;
    step::Surface side_plane;
    if (b.along_v) {
        const double theta = x / b.cyl.r + b.theta0;
        side_plane = step::Plane{b.cyl.origin,
                                 step::sub(step::scale(b.b2, std::cos(theta)), step::scale(b.b1, std::sin(theta)))};
    } else {
        side_plane = step::Plane{step::add(b.cyl.origin, step::scale(b.cyl.axis, x)), b.cyl.axis};
    }
    const step::Surface cylinder = b.cyl;
    const step::Surface across_surface = qel::at(b.p.faces, *beyond)->surface;
    const step::Surface* surfaces[] = {&cylinder, &across_surface, &side_plane};
    const auto P = meeting_point(surfaces, crossing);
    if (!P) {
        b.trace_rect("cylinder and the face across do not meet there");
        return std::nullopt;
    }
    const double off = step::norm(step::sub(*P, crossing));
    if (off > b.L) {
        b.trace_rect("X " + fixed_text(off * 10, 2) + " mm off the rim (depth " + fixed_text(best_depth * 10, 2) +
                     " mm)");
        return std::nullopt;
    }
    return FarRim{edge, *P};
}

// Puts the far-rim point on its edge, or on the half of it that the other
// side's split left across along value x.
Id split_far_rim(BandCut& b, const FarRim& f, double x) {
    const auto& slot = qel::at(b.p.faces, b.n);
    if (!slot || slot->loops.empty()) fault("band cut splits the rim of a face without a loop");
    const Id v = b.p.vertices.size();
    b.p.vertices.push_back(f.point);
    const step::Loop& loop = slot->loops[0];
    if (std::any_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) { return u.edge == f.edge; })) {
        split_edge(b.p, f.edge, v);
        return v;
    }
    const Id u = v - 1;
    const step::Edge edge = qel::at(b.p.edges, f.edge);
    for (const step::EdgeUse half : {edge_between(b.p, edge.a, u), edge_between(b.p, u, edge.b)}) {
        const step::Edge& h = qel::at(b.p.edges, half.edge);
        if ((b.node_rect(h.a).along - x) * (b.node_rect(h.b).along - x) <= 0) {
            split_edge(b.p, half.edge, v);
            break;
        }
    }
    return v;
}

std::vector<Id> triangles_where(const BandCut& b, Id f, const std::function<bool(double)>& keep) {
    std::vector<Id> out;
    for (const Id tri : qel::at(b.p.tris, f))
        if (keep(b.triangle_rect(tri).along)) out.push_back(tri);
    return out;
}

std::vector<Vec3> border_samples(const BandCut& b, Id r, std::uint64_t parts,
                                 const std::function<bool(Id)>& take = nullptr) {
    std::vector<Vec3> out;
    for (const step::EdgeUse& use : qel::at(b.p.faces, r)->loops[0]) {
        if (take && !take(use.edge)) continue;
        const std::vector<Vec3> s = sample_edge(b.p, use.edge, parts);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The largest distance of the points from s; an undefined one counts as
// infinite, no point as 0.
double worst_distance(const step::Surface& s, const std::vector<Vec3>& points) {
    double worst = 0;
    for (const Vec3& q : points) {
        const auto dist = surface_distance(s, q);
        worst = std::max(worst, dist ? *dist : INFINITY);
    }
    return worst;
}

}  // namespace

std::optional<Id> through_mode(BandCut& b) {
    const Rect rs = b.node_rect(b.start_node());
    const Rect re = b.node_rect(b.end_node());
    const bool cut0 = b.side0.size() == 1, cut1 = b.side1.size() == 1;
    std::optional<FarRim> f0, f1;
    if (cut1 && !(f1 = far_rim(b, re.along, re.across))) {
        b.trace_rect("side 1 finds no far rim");
        return std::nullopt;
    }
    if (cut0 && !(f0 = far_rim(b, rs.along, rs.across))) {
        b.trace_rect("side 0 finds no far rim");
        return std::nullopt;
    }
    if (b.trace)
        trace_err(b.rect_prefix() + "through, along_v " + (b.along_v ? "true" : "false") + " width " +
                  fixed_text(b.width * 10, 2) + " mm, cuts " + (cut0 ? "true" : "false") + " " +
                  (cut1 ? "true" : "false"));
    Id w0 = 0, w1 = 0;
    if (cut1) w1 = split_far_rim(b, *f1, re.along);
    if (cut0) w0 = split_far_rim(b, *f0, rs.along);

    Id current = b.n;
    std::vector<Id> rests;
    const bool rising = re.along > rs.along;
    if (cut1) {
        const step::EdgeUse side = b.side_edge(b.end_node(), w1, !b.along_v);
        const auto up_to_end = [&](double a) { return rising ? a <= re.along : a >= re.along; };
        const auto pieces =
            replace_face_by_two(b.p, current, {b.end_node(), w1}, {side}, triangles_where(b, current, up_to_end));
        if (!pieces) {
            b.trace_rect("side 1 cut refused");
            return std::nullopt;
        }
        rests.push_back(pieces->second);
        current = pieces->first;
    }
    if (cut0) {
        const step::EdgeUse side = b.side_edge(b.start_node(), w0, !b.along_v);
        const bool ahead = rs.along <= re.along;
        const auto beyond_start = [&](double a) { return ahead ? a < rs.along : a > rs.along; };
        const auto pieces = replace_face_by_two(b.p, current, {b.start_node(), w0}, {side},
                                                triangles_where(b, current, beyond_start));
        if (!pieces) {
            b.trace_rect("side 0 cut refused");
            return std::nullopt;
        }
        rests.push_back(pieces->first);
        current = pieces->second;
    }

    for (const Id r : rests) {
        if (!qel::at(b.p.faces, r)) return std::nullopt;
        // The samples of the edges the cut made at the rest's far-rim vertex.
        const auto made_here = [&](Id e) {
            const step::Edge& edge = qel::at(b.p.edges, e);
            const bool at_w0 = cut0 && (edge.a == w0 || edge.b == w0);
            const bool at_w1 = cut1 && (edge.a == w1 || edge.b == w1);
            return (at_w0 || at_w1) && !b.map.contains(e);
        };
        const std::vector<Vec3> samples = border_samples(b, r, 64, made_here);
        const step::Surface surface = qel::at(b.p.faces, r)->surface;
        if (worst_distance(surface, samples) <= b.t) continue;
        const auto* field = std::get_if<step::HeightField>(&surface);
        if (!field) {
            b.trace_rect("a planar rest would leave the cut");
            return std::nullopt;
        }
        std::set<Id> ids;
        for (const Id tri : qel::at(b.p.tris, r))
            for (const Id v : qel::at(b.p.triangles, tri)) ids.insert(v);
        for (const Id v : face_nodes(b.p, r)) ids.insert(v);
        std::vector<Vec3> points;
        for (const Id v : ids) {
            const Vec3& q = qel::at(b.p.vertices, v);
            if (std::all_of(samples.begin(), samples.end(),
                            [&](const Vec3& c) { return step::norm(step::sub(q, c)) >= 0.5; }))
                points.push_back(q);
        }
        const std::size_t n_vertices = points.size();
        points.insert(points.end(), samples.begin(), samples.end());
        const std::vector<Vec3> rim = border_samples(b, r, 16);
        points.insert(points.end(), rim.begin(), rim.end());
        std::vector<double> tolerances(points.size(), b.t);
        std::fill(tolerances.begin(), tolerances.begin() + static_cast<std::ptrdiff_t>(n_vertices), b.d);
        const Vec3 normal = step::cross(field->x, field->y);
        if (const auto fit = fit_height_field(points, tolerances, n_vertices, rim, normal, field->origin, b.t)) {
            face_mut(b.p, r).surface = *fit;
            continue;
        }
        if (b.trace) {
            const auto bare = fit_height_field(points, tolerances, n_vertices, {}, normal, field->origin, b.t);
            const std::string detail =
                bare ? "fits, rim worst " + fixed_text(worst_distance(*bare, rim) * 10, 3) + " mm" : "misses too";
            trace_err(b.rect_prefix() + "rest " + std::to_string(r) + " without its rim: " + detail);
        }
        b.trace_rect("the rest does not refit");
        return std::nullopt;
    }
    return current;
}

}  // namespace qel::facet::band
