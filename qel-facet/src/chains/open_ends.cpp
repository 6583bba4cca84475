// What a link meets along its border. Every border edge is judged by the face
// across it: a face of this link's partner (a tangent side), of a coaxial link
// (a seam at an end, or side material in the middle), a plane across the axis
// (a cap at an end), an oblique plane that ends the round, a side plane along
// the round, or anything else (side material, or an edge of a polygon end).
// The first pass settles the ends, so that the second pass, which settles the
// sides and the stray edges, knows which ends are taken.
#include "qel/facet/chains/open_ends.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "chains/chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

constexpr double kObliqueCos = 0.5;  // an end plane leans at most 60 degrees off the axis
constexpr double kObliqueSpan = 45;  // degrees of the ring an oblique end plane spans at least
constexpr std::size_t kNoEnd = 2;    // oblique plane in the middle of the round

// Everything one call works with besides the link itself.
struct OpenEndsContext {
    // The reference is not const: findings go straight into the link, so a call that ends in an
    // error leaves it with whatever was recorded up to then.
    Link& link;
    const Polyhedron& model;
    const FaceOwner& face_owner;
    const std::vector<Shape>& shapes;
    double angle_tol;
    Border border;
    NeighbourMaps maps;
    double margin = 0;                      // the end margin h
    std::map<Id, std::size_t> oblique_end;  // oblique plane -> its end, or kNoEnd
    bool trace = false;

    // Axial position measured from the model origin, not from link.centre, which makes it
    // comparable with link.ends and with the plane positions taken in free_edge.
    double z(Id node) const { return step::dot(link.axis, qel::at(model.vertices, node)); }
    double angle(Id node) const { return point_angle(link, qel::at(model.vertices, node)); }

    // The end the axial position lies within 2 tol of (the nearer one, end 0 on
    // a tie), or none.
    std::optional<std::size_t> near_end(double value) const {
        // With ends at 0 and 10 and tol 0.01, a value of 9.985 gives end 1 and 9.97 gives none.
        // Both ends can be near only on a link about as short as the tolerance.
        const double d0 = std::abs(value - link.ends[0]);
        const double d1 = std::abs(value - link.ends[1]);
        const bool near0 = d0 <= 2 * link.tol, near1 = d1 <= 2 * link.tol;
        if (near0 && near1) return d1 < d0 ? 1 : 0;
        if (near0) return 0;
        if (near1) return 1;
        return std::nullopt;
    }

    bool strictly_inside(Id g) const {
        // Both gaps to the border's axial extremes must exceed the margin. With a border from 0 to
        // 10 and a margin of 1.02, a face from 2 to 8 is inside and one from 1 to 8 is not. The
        // extent covers just the edges g shares with this link, not the whole of g.
        const auto [zlo, zhi] = maps.extent_of(g);
        return !(margin >= zlo - maps.zmin || margin >= maps.zmax - zhi);
    }

    bool raw(Id g) const { return raw_face_test(link, model, maps, g, angle_tol); }

    // Side material when the link is a sector and g runs along it or lies
    // strictly inside; otherwise an edge of a polygon end.
    ChainResult side_or_polyend(Id g, const step::Edge& edge, Id e) {
        if (!link.full && (raw(g) || strictly_inside(g))) {
            link.polysides.insert(g);
            return std::nullopt;
        }
        return to_polyend(edge, e);
    }

    ChainResult to_polyend(const step::Edge& edge, Id e) {
        if (auto error = polyend_edge(link, model.vertices, e, edge.a, edge.b)) return ChainError{link.id, *error};
        return std::nullopt;
    }

    void set_side(Id g, int kind, const step::Vec3& normal = {}, const step::Vec3& point = {}) {
        // Keeps one record per face, since a face may meet the link along several edges. A record
        // changed to kind 0 (a partner's face) keeps its old normal and point; kind 1 (a plane)
        // overwrites both.
        for (auto& side : link.sides)
            if (side.face == g) {
                side.kind = kind;
                if (kind == 1) {
                    side.normal = normal;
                    side.point = point;
                }
                return;
            }
        link.sides.push_back({g, kind, normal, point});
    }
};

void gather_neighbours(OpenEndsContext& cx) {
    // Must run before either pass: raw, strictly_inside and oblique_end read the extents and spans
    // collected here.
    for (const auto& item : cx.border.edges) {
        const auto& edge = qel::at(cx.model.edges, item.edge);
        for (const Id node : {Id{edge.a}, Id{edge.b}}) {
            const double z = cx.z(node);
            const double theta = cx.angle(node);
            auto [ext, new_ext] = cx.maps.extent.try_emplace(item.other, std::array<double, 2>{z, z});
            if (!new_ext) {
                ext->second[0] = std::min(ext->second[0], z);
                ext->second[1] = std::max(ext->second[1], z);
            }
            // The first angle met becomes a0, and lo and hi are offsets from it rather than
            // angles. Both start at 0, so lo <= 0 <= hi holds whatever order the nodes come in.
            auto [span, new_span] = cx.maps.span.try_emplace(item.other, AngleSpan{theta, 0, 0});
            if (!new_span) {
                const double d = angle_step(span->second.a0, theta);
                span->second.lo = std::min(span->second.lo, d);
                span->second.hi = std::max(span->second.hi, d);
            }
        }
    }
    // The limits start crossed so that the first extent replaces both; the negated max is needed
    // because min() of a double is the smallest positive value.
    cx.maps.zmin = std::numeric_limits<double>::max();
    cx.maps.zmax = -std::numeric_limits<double>::max();
    for (const auto& [g, ext] : cx.maps.extent) {
        cx.maps.zmin = std::min(cx.maps.zmin, ext[0]);
        cx.maps.zmax = std::max(cx.maps.zmax, ext[1]);
    }
    // A tenth of the axial range plus twice the tolerance: a border from 0 to 10 with tol 0.01
    // gives 1.02.
    cx.margin = 2 * cx.link.tol + 0.1 * (cx.maps.zmax - cx.maps.zmin);
}

void trace_coaxial_mid(const OpenEndsContext& cx, Id other, const step::Edge& edge) {
    const Link& l = cx.link;
    const Shape& s = qel::at(cx.shapes, other);
    // Lengths are printed times ten here, while trace_open_end prints them unscaled, so the two
    // outputs cannot be compared digit by digit.
    trace_out("  coaxial mid: link " + std::to_string(l.id) + " r=" + fixed_text(l.r * 10, 4) + " len=" +
              fixed_text(l.len * 10, 4) + " start=" + fixed_text(l.start, 1) + " sweep=" + fixed_text(l.sweep, 1) +
              " ends=(" + chain_text::end_mm(l.ends[0]) + ", " + chain_text::end_mm(l.ends[1]) + ") other link " +
              std::to_string(other) + " r=" + fixed_text(s.r * 10, 4) + " start=" + fixed_text(s.start, 1) +
              " sweep=" + fixed_text(s.sweep, 1) + " len=" + fixed_text(s.len * 10, 4) + " edge z=(" +
              fixed_text(cx.z(edge.a) * 10, 4) + "," + fixed_text(cx.z(edge.b) * 10, 4) + ") ang=(" +
              fixed_text(cx.angle(edge.a), 1) + "," + fixed_text(cx.angle(edge.b), 1) + ")");
}

void trace_open_end(const OpenEndsContext& cx, std::size_t end) {
    const Link& l = cx.link;
    const auto raw_sets = "[" + chain_text::id_set(l.raw[0]) + ", " + chain_text::id_set(l.raw[1]) + "]";
    trace_out("  open end: link " + std::to_string(l.id) + " end " + std::to_string(end) + " ends=[" +
              real_text(l.ends[0]) + ", " + real_text(l.ends[1]) + "] r=" + fixed_text(l.r, 4) +
              " len=" + fixed_text(l.len, 4) + " sweep=" + fixed_text(l.sweep, 1) +
              " full=" + (l.full ? "true" : "false") + " sides=" + chain_text::side_faces(l.sides) +
              " tangent=" + chain_text::tangent_pairs(l.tangent) + " polyend=" + chain_text::bool_pair(l.polyend) +
              " poly_edges=[" + std::to_string(l.poly_edges[0].size()) + ", " + std::to_string(l.poly_edges[1].size()) +
              "] seam=" + chain_text::opt_pair(l.seam) + " cap=" + chain_text::opt_pair(l.cap) + " raw=" + raw_sets +
              " bnd=" + std::to_string(cx.border.edges.size()));
    for (const auto& [g, ext] : cx.maps.extent) {
        const auto& slot = qel::at(cx.model.faces, g);
        const auto* plane = slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
        // A face that is removed or not a plane has no normal and shows as -1, which no absolute
        // cosine can be.
        const double c = plane ? std::abs(step::dot(plane->normal, l.axis)) : -1;
        const AngleSpan& span = cx.maps.span_of(g);
        trace_out("    neighbour " + std::to_string(g) + ": |n.axis|=" + fixed_text(c, 3) + " z=(" +
                  fixed_text(ext[0], 3) + "," + fixed_text(ext[1], 3) + ") aspan=(" + fixed_text(span.lo, 1) + "," +
                  fixed_text(span.hi, 1) + ")");
    }
    for (const auto& item : cx.border.edges) {
        const auto& edge = qel::at(cx.model.edges, item.edge);
        trace_out("    edge " + std::to_string(item.edge) + " other " + std::to_string(item.other) + " " +
                  chain_text::kind_word(cx.model.faces, item.other) + " z=(" + fixed_text(cx.z(edge.a), 3) + "," +
                  fixed_text(cx.z(edge.b), 3) + ") ang=(" + fixed_text(cx.angle(edge.a), 1) + "," +
                  fixed_text(cx.angle(edge.b), 1) + ")");
    }
}

// A border edge across a face of another link.
ChainResult linked_edge(OpenEndsContext& cx, bool first_pass, const BorderEdge& item, const step::Edge& edge, Id other) {
    Link& link = cx.link;
    const Id g = item.other;
    if (other == link.id) return std::nullopt;
    if (link.partners.contains(other)) {
        // Partner faces do not close ends, so they wait for the second pass. A full round has no
        // sides for them to become, hence the edge goes to a polygon end instead.
        if (first_pass) return std::nullopt;
        if (link.full) return cx.to_polyend(edge, item.edge);
        link.tangent[g] = other;
        cx.set_side(g, 0);
        return std::nullopt;
    }
    const Shape& shape = qel::at(cx.shapes, other);
    const step::Vec3 d = step::sub(shape.centre, link.centre);
    // The offset between the centres with its axial part removed, because coaxial links may sit
    // anywhere along the axis. For an axis along z and d = (3, 4, 10) it is 5.
    const double off_axis = step::norm(step::sub(d, step::scale(link.axis, step::dot(d, link.axis))));
    // The absolute value accepts axes that point in opposite directions.
    const bool coaxial =
        std::abs(step::dot(shape.axis, link.axis)) >= std::cos(cx.angle_tol * std::numbers::pi / 180) &&
        off_axis <= link.tol;
    if (!coaxial) {
        if (first_pass) return std::nullopt;
        if (!link.full && cx.raw(g)) {
            link.polysides.insert(g);
            return std::nullopt;
        }
        return cx.to_polyend(edge, item.edge);
    }
    // The middle of the edge decides, so an edge that is slightly askew still counts as one
    // position.
    const auto end = cx.near_end((cx.z(edge.a) + cx.z(edge.b)) / 2);
    if (!end) {
        if (link.full || cx.raw(g)) {
            if (first_pass) return std::nullopt;
            if (link.full) return cx.to_polyend(edge, item.edge);
            link.polysides.insert(g);
            return std::nullopt;
        }
        if (cx.trace) trace_coaxial_mid(cx, other, edge);
        // The error names the link with fewer facets, and this link when the counts are equal.
        const bool other_smaller = shape.facets.size() < link.facets.size();
        return ChainError{other_smaller ? other : link.id, "coaxial neighbour not at an end"};
    }
    // Ends are recorded in the first pass only; doing it again in the second would list every seam
    // edge twice.
    if (!first_pass) return std::nullopt;
    const std::size_t k = *end;
    if (link.polyend[k]) {
        link.poly_edges[k].push_back(item.edge);
        link.raw[k].insert(other);
    } else if ((!link.seam[k] || *link.seam[k] == other) && !link.cap[k]) {
        // Several edges may lead to the same neighbour, so a seam that already names this link
        // just gains another edge.
        link.seam[k] = other;
        link.seam_edges[k].push_back(item.edge);
    } else {
        if (cx.trace)
            trace_out("  raw end: link " + std::to_string(link.id) + " end " + std::to_string(k) +
                      " second coaxial link " + std::to_string(other) + " (seam=" + chain_text::opt(link.seam[k]) +
                      " cap=" + chain_text::opt(link.cap[k]) + ")");
        // An end holds one seam or one cap, not both and not two of either. A second claimant
        // therefore turns it into a polygon end, which takes this edge as well.
        make_polygon_end(link, k);
        link.poly_edges[k].push_back(item.edge);
        link.raw[k].insert(other);
    }
    return std::nullopt;
}

// The end an oblique plane closes: the only open end, else the nearer end
// when its middle lies within half the length of it, else none.
std::size_t oblique_end(OpenEndsContext& cx, Id g) {
    // The answer is kept per plane, so that all its edges go to the same end even if the link's
    // ends change between them.
    if (const auto it = cx.oblique_end.find(g); it != cx.oblique_end.end()) return it->second;
    const Link& link = cx.link;
    std::vector<std::size_t> open;
    // A polygon end still counts as open here, since only caps and seams rule an end out.
    for (std::size_t k = 0; k < 2; ++k)
        if (!link.cap[k] && !link.seam[k]) open.push_back(k);
    std::size_t k;
    if (open.size() == 1) {
        k = open[0];
    } else {
        const auto [zlo, zhi] = cx.maps.extent_of(g);
        const double mz = (zlo + zhi) / 2;
        // With ends at 0 and 10 and len 10, a plane from 7 to 11 has its middle at 9 and goes to
        // end 1. A middle at 5 also picks end 1 on the tie, but 5 is not below half the length, so
        // it gets none.
        k = std::abs(mz - link.ends[1]) <= std::abs(mz - link.ends[0]) ? 1 : 0;
        if (!(std::abs(mz - link.ends[k]) < link.len / 2)) k = kNoEnd;
    }
    cx.oblique_end.emplace(g, k);
    return k;
}

// A border edge across a face that belongs to no link.
ChainResult free_edge(OpenEndsContext& cx, bool first_pass, const BorderEdge& item, const step::Edge& edge) {
    Link& link = cx.link;
    const Id g = item.other;
    const auto& slot = qel::at(cx.model.faces, g);
    const auto* plane = slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
    if (!plane) {
        if (first_pass) return std::nullopt;
        if (!link.full && (cx.raw(g) || cx.strictly_inside(g))) {
            link.polysides.insert(g);
            return std::nullopt;
        }
        const auto [zlo, zhi] = cx.maps.extent_of(g);
        // Picks the end whose extreme the face comes closer to, with end 1 as the higher one along
        // the axis. In a border from 0 to 10, a face from 7 to 9.5 leaves 0.5 above and 7 below,
        // so it goes to end 1; a tie goes to end 0.
        const std::size_t k = cx.maps.zmax - zhi < zlo - cx.maps.zmin ? 1 : 0;
        // A face that spans at least half the sweep is taken as closing that end as a whole, so
        // its edges all go to one end. For a sweep of 90 degrees that means 45 or more. Narrower
        // faces are placed edge by edge.
        if (!link.full && cx.maps.span_of(g).span() >= link.sweep / 2 && !link.seam[k]) {
            append_polygon_edge(link, k, item.edge);
            return std::nullopt;
        }
        return cx.to_polyend(edge, item.edge);
    }
    const double c = std::abs(step::dot(plane->normal, link.axis));
    if (c >= link.end_cos) {
        const double zc = step::dot(link.axis, plane->origin);
        const auto end = cx.near_end(zc);
        // A plane across the axis but away from both ends is a step in the border. Only a unify
        // sector may take it as side material, and only when it keeps clear of both extremes.
        if (!end) {
            if (first_pass) return std::nullopt;
            if (link.unify && !link.full && cx.strictly_inside(g)) {
                link.polysides.insert(g);
                return std::nullopt;
            }
            return cx.to_polyend(edge, item.edge);
        }
        if (!first_pass) return std::nullopt;
        const std::size_t k = *end;
        // A seam and a plane at the same end cannot both close it, so the end becomes a polygon
        // before the plane is entered.
        if (link.seam[k]) make_polygon_end(link, k);
        if (link.cap[k] && *link.cap[k] != g) {
            // Two planes at one end: the end becomes a polygon.
            auto& cap_edges = link.cap_edges[k];
            // The edges of the first cap move over before its list is cleared, otherwise the
            // polygon would have a gap where that cap was.
            link.poly_edges[k].insert(link.poly_edges[k].end(), cap_edges.begin(), cap_edges.end());
            cap_edges.clear();
            link.cap[k].reset();
            link.polyend[k] = true;
        }
        if (link.polyend[k]) {
            link.poly_edges[k].push_back(item.edge);
        } else {
            link.cap[k] = g;
            link.cap_edges[k].push_back(item.edge);
            // The end snaps to the plane, for instance from 9.985 to 10, and later near_end calls
            // measure from the new value.
            link.ends[k] = zc;
        }
        return std::nullopt;
    }
    // What follows needs the finished first pass, because oblique_end asks which ends caps and
    // seams have taken.
    if (first_pass) return std::nullopt;
    const double span = cx.maps.span_of(g).span();
    if (c > kObliqueCos && span > kObliqueSpan) {
        const std::size_t k = oblique_end(cx, g);
        if (k == kNoEnd) return ChainError{link.id, "oblique end plane in the middle of the shape"};
        append_polygon_edge(link, k, item.edge);
        // Recorded for sectors because the last check in open_ends accepts such a plane in place
        // of a side.
        if (!link.full) link.endplanes.insert(g);
        return std::nullopt;
    }
    const double ta = cx.angle(edge.a), tb = cx.angle(edge.b);
    // The middle angle of the edge in radians. Angles 10 and 20 give 15, but 350 and 10 would
    // average to 180, on the far side of the axis, so a difference of 180 or more falls back to
    // the first angle.
    const double tm = (std::abs(ta - tb) < 180 ? (ta + tb) / 2 : ta) * std::numbers::pi / 180;
    const step::Vec3 radial = step::add(step::scale(link.u, std::cos(tm)), step::scale(link.v, std::sin(tm)));
    // The direction in which the surface runs at that angle: the axis, leaned outwards by the
    // taper. A side plane contains this line, so its normal must be nearly perpendicular to q;
    // with taper 0, q is the axis itself.
    const step::Vec3 q = step::unit_or_zero(step::add(link.axis, step::scale(radial, link.taper)));
    const bool side_plane = span <= 2 * cx.angle_tol && std::abs(step::dot(plane->normal, q)) <= link.side_sin &&
                            !link.full && !is_sliver(cx.model, g, link.len, link.tol);
    if (side_plane) {
        cx.set_side(g, 1, plane->normal, plane->origin);
        return std::nullopt;
    }
    return cx.side_or_polyend(g, edge, item.edge);
}

// Runs of side planes along a unify link that join its polysides become side
// material too, and leave the polygon ends.
void absorb_side_runs(OpenEndsContext& cx) {
    Link& link = cx.link;
    const auto pairs = side_plane_candidate(cx.border.edges, cx.face_owner, link, cx.model);
    // A union-find over nodes: edges that share a node end up under one root. Edges 1-2, 2-3 and
    // 7-8 give two runs, rooted at 3 and 8.
    std::map<Id, Id> parent;
    auto root = [&](Id x) {
        for (auto it = parent.find(x); it != parent.end() && it->second != x; it = parent.find(x)) x = it->second;
        return x;
    };
    for (const auto& [e, g] : pairs) {
        const auto& edge = qel::at(cx.model.edges, e);
        const Id ra = root(edge.a);
        parent[edge.a] = ra;
        const Id rb = root(edge.b);
        parent[edge.b] = rb;
        if (ra != rb) parent[ra] = rb;
    }
    std::map<Id, std::vector<std::pair<Id, Id>>> groups;
    // Grouping needs its own loop after all unions, because a root found earlier may since have
    // been hung under another.
    for (const auto& pair : pairs) {
        const Id a = qel::at(cx.model.edges, pair.first).a;
        const Id ra = root(a);
        parent[a] = ra;
        groups[ra].push_back(pair);
    }
    for (const auto& [r, group] : groups) {
        // A run counts only if it touches side material already known. The set is read live, so
        // faces absorbed from one run can qualify a later one.
        if (std::none_of(group.begin(), group.end(), [&](const auto& p) { return link.polysides.contains(p.second); }))
            continue;
        std::set<Id> h;
        for (const auto& [e, g] : group)
            if (!link.polysides.contains(g)) h.insert(e);
        if (h.empty()) continue;
        auto all_in_h = [&](std::size_t k) {
            return std::all_of(link.poly_edges[k].begin(), link.poly_edges[k].end(),
                               [&](Id e) { return h.contains(e); });
        };
        // A polygon end made up entirely of these edges would be left with none, so the whole run
        // stays as it is.
        if ((link.polyend[0] && all_in_h(0)) || (link.polyend[1] && all_in_h(1))) continue;
        for (auto& list : link.poly_edges) std::erase_if(list, [&](Id e) { return h.contains(e); });
        for (const auto& pair : group) link.polysides.insert(pair.second);
    }
}

}  // namespace

ChainResult open_ends(Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, const FaceOwner& face_owner,
                      const std::vector<Shape>& shapes, double angle_tol) {
    OpenEndsContext cx{link, model, face_owner,           shapes, angle_tol, border_edges(link, model.faces, edge_faces), {},
               0,    {},    switch_on("QF_TRACE")};
    if (cx.border.error) return ChainError{link.id, *cx.border.error};
    gather_neighbours(cx);
    // The order of the passes matters: the first fills caps and seams, which the second reads to
    // place what remains. A result that holds a value is an error and stops the work at once.
    for (const bool first_pass : {true, false})
        for (const auto& item : cx.border.edges) {
            const auto& edge = qel::at(model.edges, item.edge);
            const auto owner = face_owner.find(item.other);
            ChainResult result = owner != face_owner.end() ? linked_edge(cx, first_pass, item, edge, owner->second)
                                                           : free_edge(cx, first_pass, item, edge);
            if (result) return result;
        }
    // Comes after the second pass, which fills the polysides, and before add_end_edges, so that
    // the ends are completed from lists already rid of side edges.
    if (link.unify && !link.full && !link.polysides.empty()) absorb_side_runs(cx);
    for (std::size_t k = 0; k < 2; ++k) {
        if (link.polyend[k]) add_end_edges(link, model, cx.border.edges, k);
        // Each end must be closed by a cap, a seam or a polygon by now.
        if (!link.cap[k] && !link.seam[k] && !link.polyend[k]) {
            if (cx.trace) trace_open_end(cx, k);
            return ChainError{link.id, "open end"};
        }
    }
    // A sector also needs something to bound it around the axis; a full round does not.
    if (link.full || !link.sides.empty() || !link.polysides.empty() || !link.endplanes.empty()) return std::nullopt;
    return ChainError{link.id, "sector without side planes"};
}

}  // namespace qel::facet
