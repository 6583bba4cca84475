// Loop pieces of a chain's new faces. A ring becomes one model edge however
// many loops use it, and a new corner one vertex, through memos the whole
// chain shares; a cap gives up its stretch of mesh edges to the ring's edge.
#include "qel/facet/chains/face_pieces.hpp"

#include <algorithm>
#include <cmath>

#include "chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

// Model edges store 32-bit vertex ids, so a larger id faults instead of being cut short to a
// different vertex.
std::uint32_t vertex_id(Id v) {
    if (v > UINT32_MAX) fault("vertex id out of range");
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// A polygon ring yields its existing edges as items of kind 0. Any other ring yields one item of
// kind 1 whose id is the ring's index, which ring_edge later turns into an edge id.
PlannedLoop ring_items(const Rings& rings, Id n, bool forward) {
    const EndRing& ring = qel::at(rings, n);
    if (!ring.polygon) return {LoopItem{1, n, forward}};
    PlannedLoop out;
    for (const step::EdgeUse& use : ring.polygon->path) out.push_back({0, use.edge, use.forward});
    // Walking backwards needs both the reversed order and flipped directions: edge 4 forward then
    // edge 7 backward becomes edge 7 forward then edge 4 backward.
    if (!forward) {
        std::reverse(out.begin(), out.end());
        for (LoopItem& item : out) item.forward = !item.forward;
    }
    return out;
}

EndVertex ring_corner(const Rings& rings, Id n, int which) {
    const EndRing& ring = qel::at(rings, n);
    if (ring.polygon) return ExistingVertex{which == 0 ? ring.polygon->first : ring.polygon->second};
    // A ring without a second corner is closed, so both of its corners are the first one.
    if (which == 0 || !ring.second) return ring.first;
    return *ring.second;
}

// Reads where the corner will lie without changing the model. For a moved vertex that is its new
// point, not the one still in the vertex table.
step::Vec3 vertex_point(const Points& vertices, const EndVertex& v) {
    if (const auto* e = std::get_if<ExistingVertex>(&v)) return qel::at(vertices, e->node);
    if (const auto* m = std::get_if<MovedVertex>(&v)) return m->point;
    return std::get<NewVertex>(v).point;
}

// A new vertex has no id until end_vertex appends it, so asking for its node faults.
Id corner_node(const EndVertex& v) {
    if (const auto* e = std::get_if<ExistingVertex>(&v)) return e->node;
    if (const auto* m = std::get_if<MovedVertex>(&v)) return m->node;
    fault("sector corner is not a node");
}

// Items of kind 0 already hold an edge id. For kind 1 the first call creates the ring's vertices
// and edge, and later calls find the edge in the memo. The direction stays in the loop item, so
// two loops can use one edge in opposite senses.
Id ring_edge(RingEdgeMemo& memo, EndVertexMemo& vertex_memo, const Rings& rings, Polyhedron& model,
             const LoopItem& item) {
    if (item.kind == 0) return item.id;
    const Id n = item.id;
    if (const auto it = memo.find(n); it != memo.end()) return it->second;
    const EndRing& ring = qel::at(rings, n);
    if (ring.polygon) fault("ring edge of a polygon ring");
    const Id a = end_vertex(vertex_memo, model.vertices, {n, 0}, ring.first);
    // A closed ring starts and ends at the same vertex. The keys {n, 0} and {n, 1} keep the two
    // corners of an open ring apart in the vertex memo.
    const Id b = ring.second ? end_vertex(vertex_memo, model.vertices, {n, 1}, *ring.second) : a;
    model.edges.push_back(step::Edge{vertex_id(a), vertex_id(b), ring.curve});
    const Id id = model.edges.size() - 1;
    memo.emplace(n, id);
    return id;
}

// Ring edges are created when a loop first reaches them, so the order of the loops decides the ids
// of new edges and vertices.
std::vector<step::Loop> make_loops(const std::vector<PlannedLoop>& loops, RingEdgeMemo& memo,
                                   EndVertexMemo& vertex_memo, const Rings& rings, Polyhedron& model) {
    std::vector<step::Loop> out;
    for (const PlannedLoop& planned : loops) {
        step::Loop loop;
        for (const LoopItem& item : planned) {
            const Id e = ring_edge(memo, vertex_memo, rings, model, item);
            loop.push_back({static_cast<std::uint32_t>(e), item.forward});
        }
        out.push_back(std::move(loop));
    }
    return out;
}

namespace {

constexpr std::size_t kManyLoops = 8;  // loops from which a face's edges get loop guesses

// The guessed loop of the run in the cap, when it holds every use the cap
// made of the run's edges before this build: the other loops then hold none,
// since a splice earlier in the build only takes run edges away and adds new
// ring edges.
std::optional<std::size_t> confirmed_loop(const step::Face& face, Id cap, const FaceSet& run,
                                          const LoopGuesses& guesses, const EdgeFaces& edge_faces) {
    // Looks up the run by its smallest edge, so the run must not be empty; splice_cap returns
    // before this for an empty one. The guess may come from another face or from an earlier state
    // of this one, hence the check of the loop index.
    const auto guess = guesses.loop.find(*run.begin());
    if (guess == guesses.loop.end() || guess->second >= face.loops.size()) return std::nullopt;
    // The run is ordered, so the copy can be searched by bisection, and held[i] counts the uses of
    // edges[i] in the guessed loop.
    const std::vector<Id> edges(run.begin(), run.end());
    std::vector<std::size_t> held(edges.size(), 0);
    for (const step::EdgeUse& u : face.loops[guess->second]) {
        const auto at = std::lower_bound(edges.begin(), edges.end(), Id{u.edge});
        if (at != edges.end() && *at == u.edge) ++held[static_cast<std::size_t>(at - edges.begin())];
    }
    // A guessed loop without any run edge proves nothing. Accepting it would make splice_cap start
    // its search at a loop that does not hold the run.
    if (std::all_of(held.begin(), held.end(), [](std::size_t n) { return n == 0; })) return std::nullopt;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto it = edge_faces.find(edges[i]);
        const std::size_t uses = it == edge_faces.end() ? 0
                                                        : static_cast<std::size_t>(std::count_if(
                                                              it->second.begin(), it->second.end(),
                                                              [cap](const FaceUse& u) { return u.face == cap; }));
        // A differing count means the guessed loop does not account for all of the cap's uses of
        // this edge, so the caller must search from the first loop.
        if (uses != held[i]) return std::nullopt;
    }
    return guess->second;
}

}  // namespace

// Guesses are keyed by edge alone. When several large faces or loops share an edge the last one
// visited wins, which is why confirmed_loop checks a guess before it is used.
LoopGuesses loop_guesses(const Polyhedron& model) {
    LoopGuesses out;
    for (const auto& slot : model.faces) {
        if (!slot || slot->loops.size() < kManyLoops) continue;
        for (std::size_t l = 0; l < slot->loops.size(); ++l)
            for (const step::EdgeUse& u : slot->loops[l]) out.loop[u.edge] = static_cast<std::uint32_t>(l);
    }
    return out;
}

// Replaces the run by one use of the new edge in the first loop that holds any of it. In a loop a
// b c d e with the run {e, a}, the start is e, the length is 2, and the result is the new use
// followed by b c d. Returns a reason when the run is absent or split.
std::optional<std::string> splice_cap(Polyhedron& model, Id cap, const FaceSet& run, Id edge, bool forward,
                                      const LoopGuesses* guesses, const EdgeFaces* edge_faces) {
    const auto& slot = qel::at(model.faces, cap);
    if (!slot) fault("splice into a removed cap");
    const step::EdgeUse use{static_cast<std::uint32_t>(edge), forward};
    // This must come before in_run is built, because its captures read the first and last edge of
    // the run.
    if (run.empty()) return std::string("run not found in cap");
    // A cap such as a plate's side has hundreds of loops and one holds the run:
    // a confirmed guess names it; else a loop is looked at closely only when an
    // edge of it lies in the run's id range and in the run.
    const auto in_run = [&run, lo = *run.begin(), hi = *run.rbegin()](const step::EdgeUse& u) {
        return u.edge >= lo && u.edge <= hi && run.contains(u.edge);
    };
    std::size_t first = 0;
    // Without a confirmed guess the search starts at loop 0, so a missing or rejected guess costs
    // time but does not change the result.
    if (guesses && edge_faces)
        if (const auto known = confirmed_loop(*slot, cap, run, *guesses, *edge_faces)) first = *known;
    // With QF_JOURNAL_CHECK on, the skipped loops are scanned after all, and a run edge in any of
    // them faults.
    if (first != 0 && switch_on("QF_JOURNAL_CHECK"))
        for (std::size_t l = 0; l < first; ++l)
            if (std::any_of(slot->loops[l].begin(), slot->loops[l].end(), in_run)) fault("loop guess confirmed wrongly");
    for (std::size_t l = first; l < slot->loops.size(); ++l) {
        const step::Loop& loop = slot->loops[l];
        if (std::none_of(loop.begin(), loop.end(), in_run)) continue;
        const std::size_t len = loop.size();
        std::vector<bool> marked(len);
        std::size_t count = 0;
        for (std::size_t i = 0; i < len; ++i) count += (marked[i] = run.contains(loop[i].edge));
        if (count == 0) continue;
        // A loop made only of run edges has no unmarked edge before a marked one. It needs its own
        // case, since the list of starts would be empty and the length count below would never
        // stop.
        if (count == len) {
            loop_mut(model, cap, l) = {use};
            return std::nullopt;
        }
        std::vector<std::size_t> starts;
        // A start is a marked edge after an unmarked one. Adding len - 1 steps back cyclically, so
        // edge 0 is compared with the last edge and a run across the loop's seam counts as one.
        for (std::size_t i = 0; i < len; ++i)
            if (marked[i] && !marked[(i + len - 1) % len]) starts.push_back(i);
        // Two starts mean that other edges lie between parts of the run, and a single edge cannot
        // replace both parts.
        if (starts.size() > 1) return std::string("run not contiguous");
        const std::size_t s = starts.front();
        std::size_t m = 0;
        while (marked[(s + m) % len]) ++m;
        // The new loop is built apart, because loop still refers to the cap's own data while its
        // remaining edges are copied.
        step::Loop spliced{use};
        for (std::size_t k = 0; k < len - m; ++k) spliced.push_back(loop[(s + m + k) % len]);
        loop_mut(model, cap, l) = std::move(spliced);
        return std::nullopt;
    }
    return std::string("run not found in cap");
}

// Collects the nodes of both side paths and of both link ends. free_loops drops the loops that
// touch any of them.
std::unordered_set<Id, IdHash> outline_nodes(const Link& link, const Polyhedron& model, const SidePath& path0,
                                             const SidePath& path1) {
    std::unordered_set<Id, IdHash> out;
    for (const SidePath* path : {&path0, &path1})
        for (const SideStep& s : *path) {
            out.insert(s.from);
            out.insert(s.to);
        }
    for (const std::size_t end : {0u, 1u})
        for (const Id n : end_nodes(link, model, end)) out.insert(n);
    return out;
}

void free_loops(const std::vector<step::Loop>& raw_loops, const Polyhedron& model,
                const std::unordered_set<Id, IdHash>& outline, std::vector<PlannedLoop>& out) {
    for (const step::Loop& loop : raw_loops) {
        const bool touches = std::any_of(loop.begin(), loop.end(), [&](const step::EdgeUse& use) {
            const step::Edge& edge = qel::at(model.edges, use.edge);
            // Testing the start node of each use is enough: in a closed loop every node is the
            // start of some use.
            return outline.contains(use.forward ? edge.a : edge.b);
        });
        if (touches) continue;
        PlannedLoop planned;
        // A loop clear of the outline is carried over unchanged, with its existing edges, order
        // and directions.
        for (const step::EdgeUse& use : loop) planned.push_back({0, use.edge, use.forward});
        out.push_back(std::move(planned));
    }
}

// The result runs parallel to new_faces: entry i holds the triangles of the faces in the link that
// new face i names.
std::vector<std::vector<Id>> new_face_tris(const std::vector<NewFace>& new_faces, const Polyhedron& model,
                                           const std::vector<Link>& links) {
    std::vector<std::vector<Id>> out;
    for (const NewFace& f : new_faces) out.push_back(tris_of_faces(model.tris, qel::at(links, f.link).faces));
    return out;
}

// Node pairs follow the walking direction, so an edge from 3 to 8 used backward gives (8, 3). Ring
// items are skipped because their id is a ring index, not an edge, so the result can be shorter
// than the loop.
std::vector<std::pair<Id, Id>> item_pairs(const PlannedLoop& items, const Polyhedron& model) {
    std::vector<std::pair<Id, Id>> out;
    for (const LoopItem& item : items) {
        if (item.kind != 0) continue;
        const step::Edge& edge = qel::at(model.edges, item.id);
        if (item.forward)
            out.emplace_back(edge.a, edge.b);
        else
            out.emplace_back(edge.b, edge.a);
    }
    return out;
}

FaceSet edges_facing(const std::vector<BorderEdge>& border, Id g) {
    FaceSet out;
    for (const BorderEdge& b : border)
        if (b.other == g) out.insert(b.edge);
    return out;
}

// Looks at polysides and endplanes only; faces recorded in link.sides do not count here.
bool on_side_face(const Link& link, const Polyhedron& model, Id node) {
    for (const FaceSet* set : {&link.polysides, &link.endplanes})
        for (const Id f : *set) {
            const std::vector<Id> nodes = face_nodes(model, f);
            if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return true;
        }
    return false;
}

bool is_polyside(const std::vector<Link>& links, Id i, Id g) { return qel::at(links, i).polysides.contains(g); }

std::string surface_label(const step::Surface& surface) {
    // Normal components are rounded to two decimals for the label, so 0.7071 reads 0.71.
    if (const auto* plane = std::get_if<step::Plane>(&surface))
        return "plane " + chain_text::joined(plane->normal, "[", "]",
                                             [](double c) { return real_text(std::round(c * 100) / 100); });
    if (std::holds_alternative<step::Cylinder>(surface)) return "cyl";
    if (std::holds_alternative<step::Cone>(surface)) return "cone";
    return "other";
}

}  // namespace qel::facet
