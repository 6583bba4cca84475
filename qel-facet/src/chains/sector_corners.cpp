// The two corner nodes of a sector end: among the end's nodes that also lie on
// a face along the sides, the one nearest the start angle and the one nearest
// the end angle. A corner a facet row off the end plane is moved onto the node
// of the end that a polygon edge joins it to.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "chains/chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

// Picks the corners by narrowing node sets: end_nodes collects the ring of one end, sector_corners
// keeps the ring nodes shared with side faces, and corner_key ranks them against the start and the
// end angle. snap_corner may then replace each pick, and a last check decides between a CornerPair
// and an error text. Nothing here changes the link or the model, and failure is reported through
// the returned string, with details traced under QF_TRACE. Node ids are kept in FaceSet
// throughout, although the name speaks of faces.
constexpr double kCornerAngle = 15;  // degrees a corner on a side face alone may lie from its angle

// Height of the node along the link's axis, measured from the origin and not from the link's
// centre. The values in link.ends are on the same scale, so the two can be subtracted directly.
double axial(const Link& link, const Polyhedron& model, Id node) {
    return step::dot(link.axis, qel::at(model.vertices, node));
}

bool on_end_plane(const Link& link, const Polyhedron& model, std::size_t end, Id node) {
    return std::abs(axial(link, model, node) - link.ends[end]) <= 2 * link.tol;
}

// The angular step of the node from x, in [-180, 180).
double off_angle(const Link& link, const Polyhedron& model, Id node, double x) {
    return angle_step(x, node_angle(link, model.vertices, node));
}

void insert_nodes(FaceSet& into, const Polyhedron& model, Id face) {
    for (const Id n : face_nodes(model, face)) into.insert(n);
}


void trace_missing(const Link& link, std::size_t end, std::size_t ring, std::size_t cands) {
    trace_out("  corners missing: link " + std::to_string(link.id) + " end " + std::to_string(end) +
              " r=" + fixed_text(link.r * 10, 4) + " len=" + fixed_text(link.len * 10, 4) +
              " sweep=" + fixed_text(link.sweep, 1) + " full=" + (link.full ? "true" : "false") + " n=" +
              std::to_string(link.faces.size()) + " ring=" + std::to_string(ring) + " cands=" + std::to_string(cands) +
              " sides=" + std::to_string(link.sides.size()) + " polysides=" + std::to_string(link.polysides.size()) +
              " endplanes=" + std::to_string(link.endplanes.size()) +
              " polyend=" + chain_text::bool_pair(link.polyend) + " cap=" + chain_text::opt_pair(link.cap) +
              " seam=" + chain_text::opt_pair(link.seam));
}

// Rounds to the nearest multiple of step: 0.126 with step 0.01 becomes 13 steps, so 0.13.
std::string rounded(double x, double step) { return real_text(std::round(x / step) * step); }

void trace_ambiguous(const Link& link, const Polyhedron& model, std::size_t end, const FaceSet& ring, double t,
                     double u, Id first, Id second, std::size_t cands) {
    static const char* const kinds[] = {"plane", "cyl", "cone"};
    for (const auto& side : link.sides) {
        const auto& slot = qel::at(model.faces, side.face);
        // The variant's index picks the name, so the table must keep the order of the surface's
        // alternatives. A face slot that is empty prints None.
        const std::string kind = !slot ? "None" : slot->surface.index() < 3 ? kinds[slot->surface.index()] : "other";
        const std::string normal = side.kind != 1
                                       ? "None"
                                       : "[" + rounded(side.normal[0], 0.01) + ", " + rounded(side.normal[1], 0.01) +
                                             ", " + rounded(side.normal[2], 0.01) + "]";
        const auto nodes = face_nodes(model, side.face);
        const auto on_ring = std::count_if(nodes.begin(), nodes.end(), [&](Id n) { return ring.contains(n); });
        trace_out("    side " + std::to_string(side.face) + " " + kind + " plane " + normal + " nodes-on-ring " +
                  std::to_string(on_ring));
    }
    std::vector<double> angles;
    for (const Id n : ring) angles.push_back(node_angle(link, model.vertices, n));
    std::sort(angles.begin(), angles.end());
    trace_out("    ring angles " + chain_text::joined(angles, "[", "]", [](double a) { return rounded(a, 0.1); }));
    trace_out("  corners ambiguous: link " + std::to_string(link.id) + " end " + std::to_string(end) +
              " r=" + fixed_text(link.r, 4) + " sweep=" + fixed_text(link.sweep, 1) + " start=" + fixed_text(t, 1) +
              " end=" + fixed_text(u, 1) + " c_s=" + std::to_string(first) + "@" +
              fixed_text(node_angle(link, model.vertices, first), 1) + " c_e=" + std::to_string(second) + "@" +
              fixed_text(node_angle(link, model.vertices, second), 1) + " cands=" + std::to_string(cands));
}

}  // namespace

// Nodes of the polysides and end planes, without those of link.sides. sector_corners uses the set
// twice: as the base of its candidate filter, and to tell which corners are excused from the angle
// limit.
FaceSet side_material_nodes(const Link& link, const Polyhedron& model) {
    FaceSet out;
    for (const Id f : link.polysides) insert_nodes(out, model, f);
    for (const Id f : link.endplanes) insert_nodes(out, model, f);
    return out;
}

FaceSet end_nodes(const Link& link, const Polyhedron& model, std::size_t end) {
    const std::size_t k = checked_end(end);
    FaceSet out;
    // A polygon end takes its nodes from its edges, whatever their height, so some may lie off the
    // end plane. The other branch tests each node's height, so there snap_corner returns its node
    // unchanged.
    if (link.polyend[k]) {
        for (const Id e : link.poly_edges[k]) {
            const auto& edge = qel::at(model.edges, e);
            out.insert(edge.a);
            out.insert(edge.b);
        }
        return out;
    }
    for (const Id f : link.faces)
        for (const Id n : face_nodes(model, f))
            if (on_end_plane(link, model, k, n)) out.insert(n);
    return out;
}

// The pair compares by angle first and by distance from the end plane second. The angle is rounded
// to tenths of a degree so that near ties are settled by height: nodes 0.28 and 0.32 degrees off
// both give 3, and the one closer to the plane wins.
std::pair<double, double> corner_key(const Link& link, const Polyhedron& model, std::size_t end, Id node, double x) {
    const std::size_t k = checked_end(end);
    return {round_half_away(std::abs(off_angle(link, model, node, x)) * 10),
            std::abs(axial(link, model, node) - link.ends[k])};
}

Id snap_corner(const Link& link, const Polyhedron& model, std::size_t end, Id node, double x, Id other,
               const std::vector<Id>& candidates) {
    const std::size_t k = checked_end(end);
    if (on_end_plane(link, model, k, node)) return node;
    // Radius of the link at the height of this end, needed to turn an angle into a length on the
    // round.
    const double radius = link.r + (link.ends[k] - link.centre_z) * link.taper;
    const double off = std::abs(off_angle(link, model, node, x));
    for (const Id o : candidates) {
        if (o == other || !on_end_plane(link, model, k, o)) continue;
        // The move may cost at most tol of arc. With radius 5 and tol 0.01, a node 0.1 degrees
        // further off costs about 0.0087 and is accepted, while 0.2 degrees costs about 0.0175 and
        // is refused. A node closer to the angle gives a negative cost and passes.
        if ((std::abs(off_angle(link, model, o, x)) - off) * std::numbers::pi / 180 * radius > link.tol) continue;
        const bool joined = std::any_of(link.poly_edges[k].begin(), link.poly_edges[k].end(), [&](Id e) {
            const auto& edge = qel::at(model.edges, e);
            return (edge.a == node && edge.b == o) || (edge.a == o && edge.b == node);
        });
        // The first candidate that fits is taken, so the order of candidates matters when several
        // are joined to the node.
        if (joined) return o;
    }
    return node;
}

std::variant<CornerPair, std::string> sector_corners(const Link& link, const Polyhedron& model, std::size_t end) {
    const std::size_t k = checked_end(end);
    const FaceSet ring = end_nodes(link, model, k);
    FaceSet side_nodes = side_material_nodes(link, model);
    // Side faces widen the filter only. Their nodes become candidates but stay subject to
    // kCornerAngle below, unless they also lie on a polyside or an end plane.
    for (const auto& side : link.sides) insert_nodes(side_nodes, model, side.face);
    std::vector<Id> candidates;
    for (const Id n : ring)
        if (side_nodes.contains(n)) candidates.push_back(n);
    // Two corners need two nodes; this return also guarantees that candidates.front() exists in
    // nearest.
    if (candidates.size() < 2) {
        if (switch_on("QF_TRACE")) trace_missing(link, k, ring.size(), candidates.size());
        return std::string("sector corners missing");
    }
    const double t = link.start;
    // The sum is not wrapped: start 300 and sweep 90 give 390. Corners are compared with it
    // through off_angle, which yields a step in [-180, 180).
    const double u = link.start + link.sweep;
    auto nearest = [&](double x) {
        Id best = candidates.front();
        auto best_key = corner_key(link, model, k, best, x);
        for (const Id n : candidates) {
            const auto key = corner_key(link, model, k, n, x);
            // The strict comparison keeps the earlier candidate when two keys are equal.
            if (key < best_key) {
                best = n;
                best_key = key;
            }
        }
        return best;
    };
    const Id c_s = nearest(t);
    const Id c_e = nearest(u);
    // Both calls exclude the other corner as first picked, not as moved. The two can therefore
    // still end on one shared neighbour, which the test for first != second catches.
    const Id first = snap_corner(link, model, k, c_s, t, c_e, candidates);
    const Id second = snap_corner(link, model, k, c_e, u, c_s, candidates);
    const FaceSet keep_angle = side_material_nodes(link, model);
    auto passes = [&](Id corner, double x) {
        return keep_angle.contains(corner) || std::abs(off_angle(link, model, corner, x)) <= kCornerAngle;
    };
    // One node nearest to both angles is refused as well, since a pair must have two different
    // nodes.
    if (first != second && passes(first, t) && passes(second, u)) return CornerPair{first, second};
    if (switch_on("QF_TRACE")) trace_ambiguous(link, model, k, ring, t, u, first, second, candidates.size());
    return std::string("sector corners ambiguous");
}

}  // namespace qel::facet
