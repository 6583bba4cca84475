// Building a round chain, after its links are prepared: the seams are made to
// meet at one axial position with one radius; every link end gets its ring (a
// circle, an arc between two corners placed on the ring, or a polygon path of
// mesh edges), shared across a seam; every link gets the planned loops of its
// new face (rings, side paths, holes), checked for pinches, with the cap
// updates and node moves it needs. Only then is the model written, in one pass:
// nodes moved, the links' faces replaced by the new faces, caps spliced.
#include "qel/core/sorting.hpp"
#include "qel/facet/chains/build_chains.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/chains/side_chains.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"

namespace qel::facet {

namespace {

constexpr double kMinEndRing = 1e-6;    // an end ring at most this wide is refused
constexpr double kConeTaper = 1e-6;    // a taper above this makes a Cone
constexpr double kCrossedSweep = 180;  // degrees a sector's sweep may change before its corners crossed
constexpr double kSweepShift = 20;     // degrees of change that need both corners on their side planes

// Planned during the link loop and carried out last, because the edge that replaces run comes out
// of the memo shared with the new faces. ring is an index into the end rings, and forward is the
// direction in which the cap will use that edge.
struct CapUpdate {
    Id cap = 0;
    FaceSet run;
    Id ring = 0;
    bool forward = true;
};
// Collected while links are planned, so that every link is measured against nodes that have not
// moved yet; build_chains applies the list in one go.
struct NodeMove {
    Id node = 0;
    step::Vec3 point{};
};

// z is a position along the link's axis measured from the origin, like ends and centre_z, so
// reconcile_seams has to set centre_z first. With r = 5, taper = 0.1 and centre_z = 10, z = 14
// gives 5.4.
double radius_at(const Link& l, double z) { return l.r + l.taper * (z - l.centre_z); }

// A corner of kind 2 takes its node along to a new point, and a missing point there is a fault;
// other kinds keep the node where it is.
EndVertex as_end_vertex(const Corner& c) {
    if (c.kind == 2) {
        if (!c.point) fault("corner on a side plane without a point");
        return MovedVertex{c.node, *c.point};
    }
    return ExistingVertex{c.node};
}

// Finds the two corner nodes, lets fold_corners settle the corner each one gives on this ring, and
// spans an arc from the first to the second. On failure the result is empty and error names the
// link.
std::optional<EndRing> sector_ring(const Link& link, const Polyhedron& model, std::size_t e, const RingCircle& ring,
                                   ChainError& error) {
    auto fail = [&](std::string message) {
        error = ChainError{link.id, std::move(message)};
        return std::nullopt;
    };
    auto corners = sector_corners(link, model, e);
    if (const auto* err = std::get_if<std::string>(&corners)) return fail(*err);
    const auto [c0, c1] = std::get<CornerPair>(corners);
    auto folded0 = fold_corners(link, model, ring, c0);
    if (const auto* err = std::get_if<std::string>(&folded0)) return fail(*err);
    auto folded1 = fold_corners(link, model, ring, c1);
    if (const auto* err = std::get_if<std::string>(&folded1)) return fail(*err);
    const Corner& a = std::get<Corner>(folded0);
    const Corner& b = std::get<Corner>(folded1);
    // fmod keeps the sign of its first argument, so a negative turn is lifted into 0 to 360.
    // Corners at 350 and 80 degrees give -270, then 90; equal angles give 0, not a full turn.
    double s = std::fmod(b.angle - a.angle, 360.0);
    if (s < 0) s += 360;
    // The difference is deliberately taken without wrapping. If a sweep of 10 degrees has its
    // corners pass each other by 5, s becomes 355 and the change 345, which is well over the
    // limit.
    const double change = std::abs(s - link.sweep);
    if (change > kCrossedSweep) return fail("sector corners crossed");
    // A large change is accepted if both original nodes, before folding, really lie on their side
    // planes; corner_on_side is asked only once the change exceeds the limit.
    if (a.kind == 2 && b.kind == 2 && change > kSweepShift &&
        (!corner_on_side(link, model, ring, c0) || !corner_on_side(link, model, ring, c1))) {
        if (switch_on("QF_TRACE")) {
            const Points& vs = model.vertices;
            trace_out("  sweep shift: link " + std::to_string(link.id) + " end " + std::to_string(e) +
                      " r=" + fixed_text(link.r, 4) + " len=" + fixed_text(link.len, 4) + " sweep " +
                      fixed_text(link.sweep, 1) + " start " + fixed_text(link.start, 1) + " -> " + fixed_text(s, 1) +
                      " (a_s " + fixed_text(a.angle, 1) + " a_e " + fixed_text(b.angle, 1) + ") corners=(" +
                      std::to_string(c0) + "@" + fixed_text(node_angle(link, vs, c0), 1) + "," + std::to_string(c1) +
                      "@" + fixed_text(node_angle(link, vs, c1), 1) + ") sides=" + chain_text::side_faces(link.sides) +
                      " polysides=" + chain_text::id_set(link.polysides));
        }
        return fail("sector sweep changed too much");
    }
    const step::Vec3 p = ring_point(ring.c, link.u, link.v, ring.R, a.angle);
    const step::Vec3 d = step::sub(p, ring.c);
    const double n = step::norm(d);
    // The arc measures its sweep from this unit vector, which points from the centre to the first
    // corner. The zero case only keeps the division defined.
    const step::Vec3 ref = n == 0 ? step::Vec3{0, 0, 0} : step::scale(d, 1 / n);
    EndRing out;
    out.first = as_end_vertex(a);
    out.curve = step::Arc{ring.c, link.axis, ring.R, ref, s * std::numbers::pi / 180};
    out.second = as_end_vertex(b);
    return out;
}

// Moves the nodes between two anchors of a side path onto the line through them.
void straighten(const Link& link, const Polyhedron& model, const EndVertex& start, const EndVertex& last,
                const SidePath& path, std::vector<NodeMove>& moves) {
    if (path.empty()) return;
    // The path is turned into a node list: the start of the first step, then the end of each step.
    // This relies on the steps running head to tail.
    std::vector<Id> nodes{path.front().from};
    for (const SideStep& s : path) nodes.push_back(s.to);
    // The two ends come from the planned vertices, since a corner may be due to move to a point
    // that the model does not hold yet.
    auto point = [&](std::size_t i) {
        if (i == 0) return vertex_point(model.vertices, start);
        if (i + 1 == nodes.size()) return vertex_point(model.vertices, last);
        return qel::at(model.vertices, nodes[i]);
    };
    // Anchors are the two path ends and the nodes that on_side_face accepts. Each stretch between
    // neighbouring anchors is straightened by itself, so a path that bends at an anchor keeps its
    // bend.
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (i + 1 != nodes.size() && !on_side_face(link, model, nodes[i])) continue;
        const step::Vec3 p = point(anchor);
        const step::Vec3 pq = step::sub(point(i), p);
        const double len2 = step::dot(pq, pq);
        // Nodes strictly between the anchors are projected at right angles onto the line. With
        // anchors (0,0,0) and (10,0,0), a node at (4,0.2,0) has t = 0.4 and goes to (4,0,0). If
        // the anchors coincide, t is 0 and the nodes land on the first one.
        for (std::size_t k = anchor + 1; k < i; ++k) {
            const double t = len2 == 0 ? 0 : step::dot(step::sub(point(k), p), pq) / len2;
            moves.push_back({nodes[k], step::add(p, step::scale(pq, t))});
        }
        anchor = i;
    }
}

// Only writes trace text: first the nodes used three times or more, then the mesh-edge steps of
// the loop with the face on their far side.
void trace_pinch(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, const PlannedLoop& loop,
                 const std::map<Id, int>& counts, const std::vector<Link>& links) {
    for (const auto& [node, count] : counts)
        if (count >= 3)
            trace_out("  pinched: link " + std::to_string(link.id) + " node " + std::to_string(node) + " " +
                      chain_text::point_mm(qel::at(model.vertices, node)) + " used " + std::to_string(count) + "×");
    // The index advances only on items of kind 0, the mesh edges, because pairs is read as having
    // one entry for each of those.
    std::size_t step = 0;
    const auto pairs = item_pairs(loop, model);
    for (const LoopItem& item : loop) {
        if (item.kind != 0) continue;
        const auto [from, to] = pairs[step];
        // The face across the step's edge: the first use outside the link.
        std::optional<Id> other;
        if (const auto it = edge_faces.find(item.id); it != edge_faces.end())
            for (const FaceUse& u : it->second)
                if (!link.faces.contains(u.face)) {
                    other = u.face;
                    break;
                }
        // A face slot can be empty, as can other itself; in both cases the surface label is left
        // blank.
        const auto& slot = other ? qel::at(model.faces, *other) : std::optional<step::Face>{};
        trace_out("    step " + std::to_string(step) + ": " + std::to_string(from) + " -> " + std::to_string(to) +
                  " other " + chain_text::opt(other) + " " + (slot ? surface_label(slot->surface) : "") +
                  " polyside=" + (other && is_polyside(links, link.id, *other) ? "true" : "false"));
        ++step;
    }
}

// A node of the edges a full link shares with its cap at end e that the cap's
// other edges reach too: there the link's circle touches the rest of the cap's
// outline (a hole whose circle meets a flat of the outline at its tangent
// point). The smallest such node, if any.
std::optional<Id> cap_touch_node(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces,
                                 const NodeEdges* nodes, std::size_t e) {
    // Without a cap, or without edges shared with it, there is nothing to touch. The check also
    // guarantees that run_nodes is not empty when its front and back are read below.
    if (!link.cap[e] || link.cap_edges[e].empty()) return std::nullopt;
    const auto& cap = qel::at(model.faces, *link.cap[e]);
    if (!cap) return std::nullopt;
    // The cap may be a large face (a plate's side with every hole in it): the
    // run and its nodes are small sorted lists, and the cap's other edges are
    // looked up in them as one scan goes by, without gathering the cap's nodes.
    std::vector<Id> run(link.cap_edges[e].begin(), link.cap_edges[e].end());
    std::sort(run.begin(), run.end());
    std::vector<Id> run_nodes;
    for (const Id id : run) {
        const step::Edge& edge = qel::at(model.edges, id);
        run_nodes.push_back(edge.a);
        run_nodes.push_back(edge.b);
    }
    sort_distinct(run_nodes);
    const Id low = run_nodes.front(), high = run_nodes.back();
    // The range test turns away ids outside the run before the binary search is tried, which
    // matters when a large cap is scanned.
    const auto on_run = [&](Id v) {
        return v >= low && v <= high && std::binary_search(run_nodes.begin(), run_nodes.end(), v);
    };
    // Taking the smallest id makes the answer independent of the order in which edges are visited,
    // so the indexed lookup and the full scan can agree.
    std::optional<Id> smallest;
    const auto take = [&](const step::Edge& edge) {
        if (on_run(edge.a) && (!smallest || edge.a < *smallest)) smallest = edge.a;
        if (on_run(edge.b) && (!smallest || edge.b < *smallest)) smallest = edge.b;
    };
    if (nodes) {
        // The edges at the run's nodes are few: those the cap uses, other than
        // the run's own, are the ones the scan below would find.
        const auto cap_uses = [&](Id id) {
            const auto it = edge_faces.find(id);
            return it != edge_faces.end() && std::any_of(it->second.begin(), it->second.end(), [&](const FaceUse& u) {
                       return u.face == *link.cap[e];
                   });
        };
        for (const Id v : run_nodes)
            for (const Id id : nodes->at(model, v))
                if (!std::binary_search(run.begin(), run.end(), id) && cap_uses(id)) take(qel::at(model.edges, id));
        return smallest;
    }
    for (const auto& loop : cap->loops)
        for (const auto& use : loop) {
            const step::Edge& edge = qel::at(model.edges, use.edge);
            const bool a = on_run(edge.a), b = on_run(edge.b);
            // Most edges of a large cap end nowhere near the run: the run's
            // own edges are looked for only among those that reach it.
            if ((!a && !b) || std::binary_search(run.begin(), run.end(), use.edge)) continue;
            take(edge);
        }
    return smallest;
}

// The vertex of a full link's circle at end e. Where the circle touches the
// rest of its cap's outline, the touching node moves onto the circle and
// becomes its vertex, so that the cap's loops meet the circle there; a vertex
// of its own would leave the circle crossing the outline away from any vertex.
EndVertex full_ring_vertex(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces,
                           const NodeEdges* nodes, std::size_t e, const RingCircle& circle) {
    // The point at angle 0 serves as the vertex when nothing touches the circle; a closed circle
    // still needs one vertex to start and end at.
    const step::Vec3 start = ring_point(circle.c, link.u, link.v, circle.R, 0);
    const auto node = cap_touch_node(link, model, edge_faces, nodes, e);
    if (!node) return NewVertex{start};
    step::Vec3 d = step::sub(qel::at(model.vertices, *node), circle.c);
    // Dropping the part along the axis puts d in the circle's plane, and scaling it to R puts the
    // node on the circle. With axis z, centre (0,0,5) and R = 3, a node at (4,0,6) gives d =
    // (4,0,0) and moves to (3,0,5).
    d = step::sub(d, step::scale(link.axis, step::dot(d, link.axis)));
    const double len = step::norm(d);
    // A node on the axis has no direction to be pushed in. Written this way, the test also catches
    // a length that is not a number.
    if (!(len > 0)) return NewVertex{start};
    return MovedVertex{*node, step::add(circle.c, step::scale(d, circle.R / len))};
}

}  // namespace

// Builds one flat table: the edges at node v are built_[start_[v]] up to, but not including,
// built_[start_[v + 1]]. Counts are stored one place ahead so that the running sum turns them into
// starts. For edges 0-1 and 1-2 on three nodes, start_ goes from 0,1,2,1 to 0,1,3,4 and built_ is
// 0,0,1,1.
NodeEdges::NodeEdges(const Polyhedron& model) : start_(model.vertices.size() + 1, 0) {
    const auto count = [&](Id v) {
        if (v < model.vertices.size()) ++start_[v + 1];
    };
    for (const step::Edge& edge : model.edges) {
        count(edge.a);
        // A closed edge, with both ends at one node, is counted once. The filling loop below has
        // to skip it in the same way, or entries would run into the next node's range.
        if (edge.b != edge.a) count(edge.b);
    }
    for (std::size_t v = 1; v < start_.size(); ++v) start_[v] += start_[v - 1];
    built_.resize(start_.back());
    // One write position per node, advanced as entries are placed; start_ itself has to stay
    // unchanged for lookups.
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (Id id = 0; id < model.edges.size(); ++id) {
        const step::Edge& edge = model.edges[id];
        if (edge.a < next.size()) built_[next[edge.a]++] = id;
        if (edge.b != edge.a && edge.b < next.size()) built_[next[edge.b]++] = id;
    }
}

// Adds the edge under its present end nodes without touching the built table. Old entries stay
// where they are, because at() checks every candidate against the model.
void NodeEdges::note(const Polyhedron& model, Id e) {
    const step::Edge& edge = qel::at(model.edges, e);
    noted_[edge.a].push_back(e);
    if (edge.b != edge.a) noted_[edge.b].push_back(e);
}

// Brings the index up to date after an edit without rebuilding it: edges with a saved copy in the
// journal may have new ends, and ids from edge_count on were added. It has to run while the model
// still carries that journal.
void NodeEdges::note_edit(const Polyhedron& model) {
    const Journal* j = model.journal.get();
    if (!j) fault("no journal");
    for (const auto& entry : j->saved_edges) note(model, entry.first);
    for (Id e = j->edge_count; e < model.edges.size(); ++e) note(model, e);
}

// Merges the built table with the noted edges. Both may be out of date, so an id is kept only if
// it still exists and still ends at v; an edge found in both is returned once, in ascending order.
std::vector<Id> NodeEdges::at(const Polyhedron& model, Id v) const {
    std::vector<Id> out;
    const auto keep = [&](Id id) {
        if (id < model.edges.size() && (model.edges[id].a == v || model.edges[id].b == v)) out.push_back(id);
    };
    // Nodes added after the table was built have no range in it and are found through noted_
    // alone.
    if (v < start_.size() - 1)
        for (std::size_t k = start_[v]; k < start_[v + 1]; ++k) keep(built_[k]);
    if (const auto it = noted_.find(v); it != noted_.end())
        for (const Id id : it->second) keep(id);
    sort_distinct(out);
    return out;
}

ChainResult check_pinches(const std::vector<Link>& links, Id i, const std::vector<PlannedLoop>& loops,
                          const Polyhedron& model, const EdgeFaces& edge_faces) {
    const Link& link = qel::at(links, i);
    for (const PlannedLoop& loop : loops) {
        std::map<Id, int> counts;
        // Each step counts once at both of its ends, so a node passed once collects 2 and a node
        // where the loop crosses itself collects 4. Loops are counted separately: two loops
        // meeting at a node are not reported here.
        for (const auto& [from, to] : item_pairs(loop, model)) {
            ++counts[from];
            ++counts[to];
        }
        if (std::none_of(counts.begin(), counts.end(), [](const auto& c) { return c.second > 2; })) continue;
        if (switch_on("QF_TRACE")) trace_pinch(link, model, edge_faces, loop, counts, links);
        return ChainError{link.id, "loop pinched at a node"};
    }
    return std::nullopt;
}

ChainResult reconcile_seams(std::vector<Link>& links, double tol) {
    // This has to come before the seam loop, since radius_at and later end_rings read centre_z.
    for (Link& l : links) l.centre_z = step::dot(l.centre, l.axis);
    for (Id i = 0; i < links.size(); ++i)
        for (std::size_t k = 0; k < 2; ++k) {
            if (!links[i].seam[k]) continue;
            const Id j = *links[i].seam[k];
            Link& li = links[i];
            Link& lj = qel::at(links, j);
            // End k of one link meets the opposite end of its neighbour, so a seam at end 1 here
            // is the neighbour's end 0.
            const std::size_t kk = 1 - k;
            // The gap may be twice the tolerance because each side moves by half of it, so neither
            // end shifts by more than tol. With tol = 0.01, ends at 10.000 and 10.016 both become
            // 10.008. The negated form also refuses values that are not numbers.
            if (!(std::abs(lj.ends[kk] - li.ends[k]) <= 2 * tol)) return seam_error(links, i, j, "seam mismatch");
            // A full link cannot be joined to a sector; the error names the sector of the two.
            if (lj.full != li.full) return ChainError{li.full ? j : i, "seam mismatch"};
            // The seam has to be recorded from both sides. When the loop later reaches it from the
            // neighbour, the ends are already equal and the averaging changes nothing.
            if (lj.seam[kk] != i) return seam_error(links, i, j, "seam mismatch");
            if (std::abs(radius_at(li, li.ends[k]) - radius_at(lj, lj.ends[kk])) > tol)
                return seam_error(links, i, j, "seam radii differ");
            const double mean = (li.ends[k] + lj.ends[kk]) * 0.5;
            li.ends[k] = mean;
            lj.ends[kk] = mean;
        }
    return std::nullopt;
}

EndRings end_rings(const std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                   const NodeEdges* nodes) {
    EndRings out;
    for (const Link& link : links)
        for (std::size_t e = 0; e < 2; ++e) {
            // The neighbour across a seam has already stored a ring under this key. Making a
            // second one would give the two links separate edges where they must share one.
            if (out.map.contains({link.id, e})) continue;
            EndRing ring;
            if (link.polyend[e]) {
                auto polygon = polygon_ends(link, model, edge_faces, e);
                if (const auto* err = std::get_if<std::string>(&polygon)) {
                    out.error = ChainError{link.id, *err};
                    return out;
                }
                ring.polygon = std::move(std::get<PolygonEnd>(polygon));
            } else {
                // Centre and radius come from the same axial offset. With centre_z = 10, ends[e] =
                // 14, r = 5 and taper = 0.1, the centre moves 4 along the axis and R is 5.4.
                const double dz = link.ends[e] - link.centre_z;
                const RingCircle circle{step::add(link.centre, step::scale(link.axis, dz)), link.r + link.taper * dz};
                // R can be negative as well as small, when a cone's end lies beyond its tip; both
                // are refused here.
                if (circle.R <= kMinEndRing) {
                    out.error = ChainError{link.id, "zero radius at an end"};
                    return out;
                }
                if (link.full) {
                    ring.first = full_ring_vertex(link, model, edge_faces, nodes, e, circle);
                    ring.curve = step::Circle{circle.c, link.axis, circle.R};
                } else {
                    ChainError error;
                    auto sector = sector_ring(link, model, e, circle, error);
                    if (!sector) {
                        out.error = std::move(error);
                        return out;
                    }
                    ring = std::move(*sector);
                }
            }
            out.rings.push_back(std::move(ring));
            const Id index = out.rings.size() - 1;
            out.map[{link.id, e}] = index;
            // The ring is built from the link met first and registered for the neighbour's
            // opposite end too. That is why reconcile_seams must already have matched position and
            // radius.
            if (link.seam[e]) out.map[{*link.seam[e], 1 - e}] = index;
        }
    return out;
}

// Returns the number of links, or the first error met. The steps depend on their order: end_rings
// needs reconciled seams, and the plans need every ring index.
std::variant<std::size_t, ChainError> build_chains(Polyhedron& model, const EdgeFaces& edge_faces,
                                                   const ChainArgs& args) {
    PreparedLinks prepared = prepare_links(model, edge_faces, args);
    if (prepared.error) return *prepared.error;
    std::vector<Link>& links = prepared.links;
    if (auto error = reconcile_seams(links, args.tol)) return *error;
    EndRings ends = end_rings(links, model, edge_faces, args.nodes);
    if (ends.error) return *ends.error;
    const Rings& rings = ends.rings;

    std::vector<NewFace> new_faces;
    std::vector<CapUpdate> caps;
    std::vector<NodeMove> moves;
    for (const Link& link : links) {
        const Id r0 = ends.map.at({link.id, 0});
        const Id r1 = ends.map.at({link.id, 1});
        NewFace face;
        face.link = link.id;
        if (link.full) {
            // The two rings of a full face run in opposite directions, and the link's sense
            // decides which one runs forward.
            face.loops.push_back(ring_items(rings, r0, link.sense > 0));
            face.loops.push_back(ring_items(rings, r1, link.sense <= 0));
            // Closed paths inside a polygon end become loops of their own, with the edge
            // directions they came with.
            for (const Id n : {r0, r1})
                if (rings[n].polygon)
                    for (const step::Loop& island : rings[n].polygon->islands) {
                        PlannedLoop loop;
                        for (const step::EdgeUse& use : island) loop.push_back({0, use.edge, use.forward});
                        face.loops.push_back(std::move(loop));
                    }
        } else {
            const EdgeIdHashSet used = end_edges(rings, {r0, r1});
            // The outline goes along ring r0 to its corner 1, up side a to corner 1 of r1, back
            // along r1 to its corner 0, and down side b to corner 0 of r0. The names start and end
            // follow that walk.
            const EndVertex start_a = ring_corner(rings, r0, 1);
            const EndVertex end_a = ring_corner(rings, r1, 1);
            const EndVertex start_b = ring_corner(rings, r1, 0);
            const EndVertex end_b = ring_corner(rings, r0, 0);
            auto side_a = side_chains(link, model, edge_faces, corner_node(start_a), corner_node(end_a), used);
            if (const auto* err = std::get_if<std::string>(&side_a)) return ChainError{link.id, *err};
            auto side_b = side_chains(link, model, edge_faces, corner_node(start_b), corner_node(end_b), used);
            if (const auto* err = std::get_if<std::string>(&side_b)) return ChainError{link.id, *err};
            const SidePath& a = std::get<SidePath>(side_a);
            const SidePath& b = std::get<SidePath>(side_b);
            PlannedLoop loop = ring_items(rings, r0, true);
            for (const SideStep& s : a) loop.push_back({0, s.edge, s.forward});
            for (const LoopItem& item : ring_items(rings, r1, false)) loop.push_back(item);
            for (const SideStep& s : b) loop.push_back({0, s.edge, s.forward});
            // Turning a loop round needs both changes: the order of the items and the direction of
            // each. A to B, B to C becomes C to B, B to A; with just one of them the items would
            // no longer join up.
            if (link.sense < 0) {
                std::reverse(loop.begin(), loop.end());
                for (LoopItem& item : loop) item.forward = !item.forward;
            }
            face.loops.push_back(std::move(loop));
            straighten(link, model, start_a, end_a, a, moves);
            straighten(link, model, start_b, end_b, b, moves);
            const RawLoops raw = raw_boundary_loops(model, link.faces, edge_faces);
            // A single raw loop is the outline, which has been planned anew above, so further
            // loops are looked for only from two on.
            if (!raw.error && raw.loops.size() >= 2)
                free_loops(raw.loops, model, outline_nodes(link, model, a, b), face.loops);
        }
        if (auto error = check_pinches(links, link.id, face.loops, model, edge_faces)) return *error;
        // A taper this close to zero is written as a plain cylinder with the radius at the link's
        // centre.
        if (std::abs(link.taper) > kConeTaper)
            face.surface = step::Cone{link.centre, link.axis, link.r, link.taper};
        else
            face.surface = step::Cylinder{link.centre, link.axis, link.r};
        new_faces.push_back(std::move(face));
        for (std::size_t e = 0; e < 2; ++e) {
            const Id ring = e == 0 ? r0 : r1;
            // A polygon end runs along mesh edges, so the cap needs no new ring edge in their
            // place.
            if (!link.cap[e] || rings[ring].polygon) continue;
            const Border border = border_edges(link, model.faces, edge_faces);
            if (border.error) return ChainError{std::nullopt, *border.error};
            // The cap uses the ring edge against the new face's direction. With a positive sense,
            // the face takes ring r0 forward and the cap at end 0 takes it backward; at end 1 both
            // are the other way round.
            caps.push_back(
                {*link.cap[e], edges_facing(border.edges, *link.cap[e]), ring, (e == 1) != (link.sense <= 0)});
        }
    }

    if (args.written) {
        // The last step moves nodes here and where a ring's end is a moved vertex.
        args.written->clear();
        for (const NodeMove& m : moves) args.written->push_back(m.node);
        // A full ring has no second vertex, hence the null pointer. The list is not made distinct.
        for (const EndRing& ring : rings)
            for (const EndVertex* end : {&ring.first, ring.second ? &*ring.second : nullptr})
                if (const auto* moved = end ? std::get_if<MovedVertex>(end) : nullptr)
                    args.written->push_back(moved->node);
    }
    // Positions are written before triangles and loops are made, so that both steps see the
    // straightened sides.
    for (const NodeMove& m : moves) qel::at(model.vertices, m.node) = m.point;
    // The triangles are gathered while the old faces are still in the model; entry i belongs to
    // new face i.
    std::vector<std::vector<Id>> tris = new_face_tris(new_faces, model, links);
    for (const NewFace& f : new_faces)
        for (const Id old : links[f.link].faces) remove_face(model, old);
    // Both memos are shared by all new faces and cap updates, so that a ring used by two links, or
    // by a link and its cap, leads to one edge and its vertices to one node each.
    RingEdgeMemo memo;
    EndVertexMemo vertex_memo;
    for (std::size_t i = 0; i < new_faces.size(); ++i) {
        std::vector<step::Loop> loops = make_loops(new_faces[i].loops, memo, vertex_memo, rings, model);
        add_face(model, step::Face{new_faces[i].surface, std::move(loops), std::nullopt}, std::move(tris[i]));
    }
    for (const CapUpdate& c : caps) {
        const Id edge = ring_edge(memo, vertex_memo, rings, model, LoopItem{1, c.ring, c.forward});
        // Nodes have moved and faces have been replaced by now, so an error returned from here
        // comes with the model already changed.
        if (auto error = splice_cap(model, c.cap, c.run, edge, c.forward, args.loop_guesses, &edge_faces))
            return ChainError{std::nullopt, *error};
    }
    return links.size();
}

}  // namespace qel::facet
