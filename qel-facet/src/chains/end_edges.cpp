// Bookkeeping of a link's per-end edge lists. The orders matter: they decide
// on which end an edge ends up and in which order a polygon end is walked.
#include "qel/facet/chains/end_edges.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"

namespace qel::facet {

namespace {

// Appends in the source's own order and leaves the source empty, so repeating the move adds
// nothing a second time.
void move_onto(std::vector<Id>& to, std::vector<Id>& from) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

// The returned text carries no ids, so with QF_TRACE on the link and the edge are written to the
// trace.
std::optional<std::string> both_seamed(const Link& link, Id e) {
    if (switch_on("QF_TRACE"))
        trace_out("  polyend: link " + std::to_string(link.id) + " both ends have seams, edge " + std::to_string(e));
    return "two neighbours at one end";
}

}  // namespace

// The end's lists are joined in a fixed order: polygon edges already there, then seam edges, then
// cap edges. A second call on the same end changes nothing, because both source lists are empty
// and seam and cap are unset by then.
void make_polygon_end(Link& link, std::size_t end) {
    const std::size_t k = checked_end(end);
    move_onto(link.poly_edges[k], link.seam_edges[k]);
    move_onto(link.poly_edges[k], link.cap_edges[k]);
    link.cap[k].reset();
    if (link.seam[k]) {
        // The former seam neighbour is kept in raw before the seam is cleared. Without it
        // end_facing could no longer tell which end of this link meets that neighbour.
        link.raw[k].insert(*link.seam[k]);
        link.seam[k].reset();
    }
    link.polyend[k] = true;
}

void append_polygon_edge(Link& link, std::size_t end, Id e) {
    const std::size_t k = checked_end(end);
    // Cap edges go in ahead of the new edge. A seam at this end is not touched here; polyend_edge
    // only passes ends that are free of one.
    if (link.cap[k]) {
        move_onto(link.poly_edges[k], link.cap_edges[k]);
        link.cap[k].reset();
    }
    link.polyend[k] = true;
    link.poly_edges[k].push_back(e);
}

std::vector<std::size_t> free_ends(const Link& link) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < 2; ++k)
        if (!link.seam[k]) out.push_back(k);
    return out;
}

// The edge is placed by m, the mean axial position of its two vertices. With ends at 0 and 10 and
// len 10, m = 2 gives end 0 and d = 2, inside the quarter length of 2.5; m = 4 is still inside the
// half length but too far out to dissolve a seam; m = 5 counts as the middle. Returns a reason
// when no end can take the edge.
std::optional<std::string> polyend_edge(Link& link, const Points& vertices, Id e, Id a, Id b) {
    const double m = (step::dot(link.axis, qel::at(vertices, a)) + step::dot(link.axis, qel::at(vertices, b))) / 2;
    // An edge equally far from both ends goes to end 1.
    std::size_t k = std::abs(m - link.ends[1]) <= std::abs(m - link.ends[0]) ? 1 : 0;
    const double d = std::abs(m - link.ends[k]);
    if (d < 0.5 * link.len) {
        // On a round that is not full, an edge this close to a seamed end turns the end into a
        // polygon end. That clears its seam, so the free ends must be collected after this step.
        if (!link.full && d < 0.25 * link.len && link.seam[k]) make_polygon_end(link, k);
        const auto free = free_ends(link);
        if (free.empty()) return both_seamed(link, e);
        // With a single free end the edge goes there even when the other end is nearer. With two
        // free ends the nearer one stands.
        if (free.size() == 1) k = free[0];
        append_polygon_edge(link, k, e);
        return std::nullopt;
    }
    const auto free = free_ends(link);
    if (free.empty()) return both_seamed(link, e);
    // In the middle, position cannot choose between two free ends, so the edge is placed only when
    // a seam rules one of them out.
    if (free.size() == 2) return "unknown neighbour in the middle of the shape";
    append_polygon_edge(link, free[0], e);
    return std::nullopt;
}

void add_end_edges(Link& link, const Polyhedron& model, const std::vector<BorderEdge>& border, std::size_t end) {
    const std::size_t k = checked_end(end);
    const FaceSet nodes = end_nodes(link, model, k);
    auto& list = link.poly_edges[k];
    for (const auto& item : border) {
        const auto& edge = qel::at(model.edges, item.edge);
        if (std::find(list.begin(), list.end(), item.edge) != list.end()) continue;
        // Both vertices must be end nodes; an edge that merely touches the end with one vertex is
        // left out. New edges follow in border order after those already listed.
        if (nodes.contains(edge.a) && nodes.contains(edge.b)) list.push_back(item.edge);
    }
}

// The link with fewer faces is blamed, and i on a tie: with 12 faces in i and 5 in j the error
// names j.
ChainError seam_error(const std::vector<Link>& links, Id i, Id j, std::string message) {
    const bool blame_j = qel::at(links, j).faces.size() < qel::at(links, i).faces.size();
    return {blame_j ? j : i, std::move(message)};
}

const std::array<double, 2>& NeighbourMaps::extent_of(Id g) const {
    const auto it = extent.find(g);
    if (it == extent.end()) fault("no entry found for key");
    return it->second;
}

const AngleSpan& NeighbourMaps::span_of(Id g) const {
    const auto it = span.find(g);
    if (it == span.end()) fault("no entry found for key");
    return it->second;
}

// A curved face spanning at least half the sweep of a partial round must cover over half the
// length and come within 2 tol of both zmin and zmax. For other faces, covering over half the
// length is enough. Whatever fails its test can still pass as a narrow strip: longer than 4 tol
// and no wider than twice the angle tolerance.
bool raw_face_test(const Link& link, const Polyhedron& model, const NeighbourMaps& maps, Id g, double angle_tol) {
    const auto [zlo, zhi] = maps.extent_of(g);
    const double span = maps.span_of(g).span();
    const auto& slot = qel::at(model.faces, g);
    const bool curved = slot && !std::holds_alternative<step::Plane>(slot->surface);
    if (curved && !link.full && span >= 0.5 * link.sweep) {
        if (zlo - maps.zmin <= 2 * link.tol && zhi - zlo > 0.5 * link.len && maps.zmax - zhi <= 2 * link.tol)
            return true;
    } else if (zhi - zlo > 0.5 * link.len) {
        return true;
    }
    return zhi - zlo > 4 * link.tol && span <= 2 * angle_tol;
}

// Gives one pair per border edge, in border order, so a face met along several edges appears
// several times. Known polysides are taken without looking at their surface.
std::vector<std::pair<Id, Id>> side_plane_candidate(const std::vector<BorderEdge>& border, const FaceOwner& face_owner,
                                                    const Link& link, const Polyhedron& model) {
    std::vector<std::pair<Id, Id>> out;
    for (const auto& item : border) {
        const Id g = item.other;
        bool take = link.polysides.contains(g);
        if (!take && !face_owner.contains(g) && !link.endplanes.contains(g) &&
            std::none_of(link.sides.begin(), link.sides.end(), [&](const SideRecord& s) { return s.face == g; })) {
            const auto& slot = qel::at(model.faces, g);
            const auto* plane = slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
            take = plane && std::abs(step::dot(plane->normal, link.axis)) < link.end_cos;
        }
        if (take) out.emplace_back(item.edge, g);
    }
    return out;
}

// A moved vertex is written into the shared point table, so every edge that uses the node follows
// it. A new vertex is appended once per key; a later request with that key gets the first id, and
// its own point is ignored.
Id end_vertex(EndVertexMemo& memo, Points& vertices, EndVertexKey key, const EndVertex& want) {
    if (const auto* e = std::get_if<ExistingVertex>(&want)) return e->node;
    if (const auto* m = std::get_if<MovedVertex>(&want)) {
        qel::at(vertices, m->node) = m->point;
        return m->node;
    }
    if (const auto it = memo.find(key); it != memo.end()) return it->second;
    vertices.push_back(std::get<NewVertex>(want).point);
    const Id id = vertices.size() - 1;
    memo.emplace(key, id);
    return id;
}

}  // namespace qel::facet
