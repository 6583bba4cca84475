// Making the links of a chain ready to be built. Each round becomes a link
// whose face set starts as the round's facets. A link that pinched before is
// trimmed at the nodes its border passes more than once; a link that failed
// for lack of material takes the sliver triangles along its border. A chain
// whose facets another chain already replaced is refused. Then every link's
// ends and sides are classified, polygon ends spread to the links that
// continue them, and the axes are snapped onto exact tangency. The model is
// only read.
#include "qel/facet/chains/link_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "chains/chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/open_ends.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

constexpr int kTrimPasses = 4;            // pinch trims of one link
constexpr double kTrimShare = 0.05;       // a trim dropping more of the faces than this is not done
constexpr std::size_t kPinchCount = 3;    // border-edge ends at a node that make it a pinch
constexpr std::size_t kSliverEdges = 3;   // only triangles are absorbed
constexpr std::size_t kSliverBorder = 2;  // border edges of the link a sliver must run along

// Scales to millimetres and rounds to two decimals in one step: 1.23456 becomes 1235 / 100 =
// 12.35.
std::string trim_position(const step::Vec3& p) {
    auto c = [](double x) { return real_text(std::round(x * 1000) / 100); };
    return "(" + c(p[0]) + ", " + c(p[1]) + ", " + c(p[2]) + ")";
}

std::string position_mm(const step::Vec3& p) {
    return "(" + fixed_text(p[0] * 10, 3) + "," + fixed_text(p[1] * 10, 3) + "," + fixed_text(p[2] * 10, 3) + ")";
}

void trace_link(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces) {
    const std::string min = link.faces.empty() ? "None" : std::to_string(*link.faces.begin());
    trace_out("  link " + std::to_string(link.id) + " min=" + min + " r=" + fixed_text(link.r * 10, 4) +
              " n=" + std::to_string(link.faces.size()) + " cap=" + chain_text::opt_pair(link.cap) +
              " seam=" + chain_text::opt_pair(link.seam) + " polyend=" + chain_text::bool_pair(link.polyend) +
              " sides=" + chain_text::side_faces(link.sides) + " polysides=" + chain_text::id_set(link.polysides) +
              " endplanes=" + chain_text::id_set(link.endplanes) +
              " tangent=" + chain_text::tangent_pairs(link.tangent) + " ends=[" + chain_text::end_mm(link.ends[0]) +
              ", " + chain_text::end_mm(link.ends[1]) + "]");
    for (std::size_t k = 0; k < 2; ++k)
        for (const Id e : link.poly_edges[k]) {
            const auto& edge = qel::at(model.edges, e);
            std::optional<Id> other;
            // The first use by a face outside the link is shown as the neighbour; an edge with no
            // such use prints None.
            for (const auto& use : edge_uses(edge_faces, e))
                if (!link.faces.contains(use.face)) {
                    other = use.face;
                    break;
                }
            trace_out("    polyedge end " + std::to_string(k) + " e" + std::to_string(e) + " " +
                      position_mm(qel::at(model.vertices, edge.a)) + "-" +
                      position_mm(qel::at(model.vertices, edge.b)) + " other " + chain_text::opt(other));
        }
}

// The end of link j that faces link i, or none.
std::optional<std::size_t> end_facing(const Link& j, Id i) {
    // The raw set counts as well as the seam, because make_polygon_end moves a dissolved seam's
    // neighbour there. If both ends know link i, end 0 is returned.
    for (std::size_t k = 0; k < 2; ++k)
        if (j.seam[k] == i || j.raw[k].contains(i)) return k;
    return std::nullopt;
}

}  // namespace

// The link id is the round's index, and later steps rely on it to index the list of links. The
// round itself is stored whole beside the copied fields, so link_shape can start from it.
Link make_link(const ChainArgs& args, Id i) {
    const Shape& round = qel::at(args.rounds, i);
    Link link;
    link.facets = round.facets;
    link.round = round;
    link.axis = round.axis;
    link.centre = round.centre;
    link.r = round.r;
    link.start = round.start;
    link.sweep = round.sweep;
    link.u = round.u;
    link.v = round.v;
    link.len = round.len;
    link.taper = round.taper;
    link.sense = round.sense;
    link.full = round.full;
    // The face set is a working copy that trimming and absorbing change, while link.facets keeps
    // the round's original list.
    link.faces = FaceSet(round.facets.begin(), round.facets.end());
    link.id = i;
    link.tol = args.tol;
    const double angle = args.angle_tol * std::numbers::pi / 180;
    link.end_cos = std::cos(angle);
    link.side_sin = std::sin(angle);
    link.centre_z = step::dot(link.centre, link.axis);
    // Ends are positions along the axis, measured from the origin: with the centre at 3 and a
    // length of 10 they are -2 and 8.
    link.ends = {link.centre_z - link.len / 2, link.centre_z + link.len / 2};
    // Pairs have no direction, so a link finds its partner on whichever side of the pair it
    // stands.
    for (const auto& [a, b] : args.pairs) {
        if (a == i) link.partners.insert(b);
        if (b == i) link.partners.insert(a);
    }
    link.unify = args.unify.contains(i);
    return link;
}

// A plain border passes a node once and gives it two edge ends; three or more mark a pinch, and
// every link face touching such a node is dropped. Dropping faces makes a new border that may
// pinch again, so the border is computed afresh in each pass.
void trim_pinches(Link& link, const Polyhedron& model, const EdgeFaces& edge_faces) {
    for (int pass = 0; pass < kTrimPasses; ++pass) {
        const Border border = border_edges(link, model.faces, edge_faces);
        // A border that cannot be computed leaves the link as it is, and no error is raised at
        // this point.
        if (border.error) return;
        std::unordered_map<Id, std::size_t, IdHash> counts;
        for (const auto& item : border.edges) {
            const auto& edge = qel::at(model.edges, item.edge);
            ++counts[edge.a];
            ++counts[edge.b];
        }
        FaceSet pinch;
        for (const auto& [node, count] : counts)
            if (count >= kPinchCount) pinch.insert(node);
        std::vector<Id> taken;
        // Faces are gathered first and erased after the size check, so a refused trim leaves the
        // set whole and the loop does not erase from the set it walks.
        for (const Id f : link.faces) {
            const auto nodes = face_nodes(model, f);
            if (std::any_of(nodes.begin(), nodes.end(), [&](Id n) { return pinch.contains(n); })) taken.push_back(f);
        }
        if (taken.empty()) return;
        // The share is taken of the current face count in each pass. Of 100 faces, dropping 4 is
        // allowed and dropping 6 ends the trimming.
        if (static_cast<double>(taken.size()) > kTrimShare * static_cast<double>(link.faces.size())) return;
        if (switch_on("QF_TRACE"))
            trace_out(
                "  trim: link " + std::to_string(link.id) + " r=" + fixed_text(link.r * 10, 4) + " region " +
                std::to_string(link.faces.size()) + " drops " + std::to_string(taken.size()) + " at " +
                chain_text::joined(pinch, "[", "]", [&](Id n) { return trim_position(qel::at(model.vertices, n)); }));
        for (const Id f : taken) link.faces.erase(f);
    }
}

// Works only on links marked unify. A neighbour is taken when it is a single loop of three edges,
// shares at least two of them with the link's border, belongs to no face of the chain and is small
// enough for is_sliver.
void absorb_slivers(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                    const FaceSet& chain_faces) {
    for (auto& link : links) {
        if (!link.unify) continue;
        // A face another chain already replaced is reported by the taken-facets
        // check; the absorb works on the faces still there.
        FaceSet live;
        // border_edges faults on a removed face, so the border is taken from the remaining faces
        // only.
        for (const Id f : link.faces)
            if (qel::at(model.faces, f)) live.insert(f);
        const Border border = border_edges(live, model.faces, edge_faces);
        if (border.error) continue;
        std::map<Id, std::size_t> along;
        // Counts the border edges per outside face. The counts are not renewed after a sliver is
        // taken, so a triangle reached only through a new sliver is not considered.
        for (const auto& item : border.edges) ++along[item.other];
        for (const auto& [g, count] : along) {
            const auto& slot = qel::at(model.faces, g);
            if (!slot || slot->loops.size() != 1 || slot->loops[0].size() != kSliverEdges) continue;
            if (count < kSliverBorder || chain_faces.contains(g) || !is_sliver(model, g, link.len, link.tol)) continue;
            if (switch_on("QF_TRACE"))
                trace_out("  absorb: link " + std::to_string(link.id) + " r=" + fixed_text(link.r * 10, 4) +
                          " takes sliver " + std::to_string(g));
            // The sliver joins link.faces and not the filtered copy, so facets already removed
            // stay in the set for check_taken_facets to find.
            link.faces.insert(g);
        }
    }
}

// Stops at the first link that holds a removed face and names that link in the error.
ChainResult check_taken_facets(const std::vector<Link>& links, const Polyhedron& model) {
    for (const auto& link : links)
        for (const Id f : link.faces)
            if (!qel::at(model.faces, f)) return ChainError{link.id, "facets taken by a blend"};
    return std::nullopt;
}

// Each face has a single owner; if two links hold the same face, the later link in the list gets
// it.
FaceOwner face_owners(const std::vector<Link>& links) {
    FaceOwner owner;
    for (const auto& link : links)
        for (const Id f : link.faces) owner[f] = link.id;
    return owner;
}

// Entry i is the shape of link i. These are copies, so they stay the same while the links they
// came from are being changed.
std::vector<Shape> shape_snapshot(const std::vector<Link>& links) {
    std::vector<Shape> out;
    out.reserve(links.size());
    for (const auto& link : links) out.push_back(link_shape(link));
    return out;
}

ChainResult classify_ends(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                          double angle_tol) {
    // Owners and shapes are taken before the loop, so every link is classified against the same
    // state of its neighbours, whatever earlier turns of the loop changed.
    const FaceOwner owner = face_owners(links);
    const std::vector<Shape> shapes = shape_snapshot(links);
    const bool trace = switch_on("QF_TRACE");
    for (auto& link : links) {
        if (auto error = open_ends(link, model, edge_faces, owner, shapes, angle_tol)) {
            // An error that names no link is charged to the one being classified.
            if (!error->link) error->link = link.id;
            return error;
        }
        if (trace) trace_link(link, model, edge_faces);
    }
    return std::nullopt;
}

// Each round scans all polygon ends, queues the facing ends of their neighbours and then converts
// those. A converted end can reach further links, so the scan repeats until nothing is queued. It
// must end, because every round with a queue turns at least one more end into a polygon end and
// none is turned back.
ChainResult follow_polygon_ends(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces) {
    for (;;) {
        std::vector<std::pair<Id, std::size_t>> queue;
        for (Id i = 0; i < links.size(); ++i)
            for (std::size_t k = 0; k < 2; ++k) {
                if (!links[i].polyend[k]) continue;
                // The neighbours are copied out before the seam is cleared, since the seam may be
                // the only record of one of them.
                std::vector<Id> met(links[i].raw[k].begin(), links[i].raw[k].end());
                if (links[i].seam[k]) met.push_back(*links[i].seam[k]);
                links[i].seam[k].reset();
                for (const Id j : met) {
                    Link& other = qel::at(links, j);
                    const auto e = end_facing(other, i);
                    if (!e) continue;
                    // A neighbour whose end is already a polygon end only loses its seam; queueing
                    // it again would keep the outer loop running for ever.
                    if (other.polyend[*e])
                        other.seam[*e].reset();
                    else
                        queue.emplace_back(j, *e);
                }
            }
        if (queue.empty()) return std::nullopt;
        // Conversion waits until the scan is over. An end queued twice does no harm: the second
        // conversion finds empty lists, and add_end_edges skips edges it already holds.
        for (const auto& [j, e] : queue) {
            Link& link = qel::at(links, j);
            if (switch_on("QF_TRACE"))
                trace_out("  raw end: link " + std::to_string(j) + " end " + std::to_string(e) +
                          " follows its partner");
            const Border border = border_edges(link, model.faces, edge_faces);
            if (border.error) return ChainError{j, *border.error};
            // The seam and cap edges must be moved over first. add_end_edges then appends only the
            // border edges still missing, which keeps the walking order of those already known.
            make_polygon_end(link, e);
            add_end_edges(link, model, border.edges, e);
        }
    }
}

// The steps build on each other: trimming and absorbing settle the face sets, and only then are
// ends classified and polygon ends spread. On an error the links are returned as they stand, with
// the error set and the axes not snapped.
PreparedLinks prepare_links(const Polyhedron& model, const EdgeFaces& edge_faces, const ChainArgs& args) {
    PreparedLinks out;
    for (Id i = 0; i < args.rounds.size(); ++i) {
        out.links.push_back(make_link(args, i));
        if (args.pinched.contains(i)) trim_pinches(out.links.back(), model, edge_faces);
    }
    // Without a set of chain faces nothing is absorbed, since a sliver could not be told from a
    // facet of the chain.
    if (args.chain_faces) absorb_slivers(out.links, model, edge_faces, *args.chain_faces);
    // This check has to pass before the later steps, because follow_polygon_ends computes borders
    // from the full face sets and border_edges faults on a removed face.
    if ((out.error = check_taken_facets(out.links, model))) return out;
    if ((out.error = classify_ends(out.links, model, edge_faces, args.angle_tol))) return out;
    if ((out.error = follow_polygon_ends(out.links, model, edge_faces))) return out;
    snap_axes(out.links, args.pairs, args.tol);
    return out;
}

}  // namespace qel::facet
