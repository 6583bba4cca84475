#include <algorithm>
#include <set>

#include "polyhedron/ids.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

// The one loop of a live single-loop face, or nullptr.
const step::Loop* single_loop(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot || slot->loops.size() != 1) return nullptr;
    return &slot->loops[0];
}

std::optional<std::size_t> first_position(const std::vector<Id>& nodes, Id v) {
    const auto it = std::find(nodes.begin(), nodes.end(), v);
    if (it == nodes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - nodes.begin());
}

// `count` uses of the loop from position `from` on, cyclically.
void append_cyclic(step::Loop& out, const step::Loop& loop, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(loop[(from + i) % loop.size()]);
}

// Where a chain of m uses meets a loop and how many old uses each new loop keeps.
struct Cut {
    std::size_t j = 0, k = 0;          // first positions of the chain's first and last vertex
    std::size_t len_a = 0, len_b = 0;  // uses from cm round to c0, and from c0 round to cm
};

// None when an end of the chain is not a node, or a new loop would have fewer
// than three uses.
std::optional<Cut> cut_of(const std::vector<Id>& nodes, const std::vector<Id>& chain, std::size_t m) {
    const auto j = first_position(nodes, chain.front());
    const auto k = first_position(nodes, chain.back());
    if (!j || !k) return std::nullopt;
    const std::size_t n = nodes.size();
    const Cut cut{*j, *k, (*j + n - *k) % n, (*k + n - *j) % n};
    if (cut.len_a + m <= 2 || cut.len_b + m <= 2) return std::nullopt;
    return cut;
}

// Removes face f and appends two faces on copies of its surface and sense.
FacePair replace_by(Polyhedron& p, Id f, step::Loop first, std::vector<Id> first_tris, step::Loop second,
                    std::vector<Id> second_tris) {
    const step::Face& old = *qel::at(p.faces, f);
    step::Face a{old.surface, {std::move(first)}, old.sense};
    step::Face b{old.surface, {std::move(second)}, old.sense};
    remove_face(p, f);
    const Id fa = add_face(p, std::move(a), std::move(first_tris));
    const Id fb = add_face(p, std::move(b), std::move(second_tris));
    return {fa, fb};
}

}  // namespace

step::Loop reversed_loop(const step::Loop& uses) {
    step::Loop out(uses.rbegin(), uses.rend());
    for (auto& u : out) u.forward = !u.forward;
    return out;
}

std::optional<FacePair> split_face(Polyhedron& p, Id f, Id a, Id b) {
    const step::Loop* loop = single_loop(p, f);
    if (!loop || loop->empty()) return std::nullopt;
    for (const auto& use : *loop)
        if (!holds_alternative<step::Line>(qel::at(p.edges, use.edge).curve)) return std::nullopt;
    const std::vector<Id> nodes = loop_nodes(p.edges, *loop);
    const auto i = first_position(nodes, a);
    const auto j = first_position(nodes, b);
    if (!i || !j) return std::nullopt;
    const std::size_t lo = std::min(*i, *j), hi = std::max(*i, *j), n = nodes.size();
    if (hi - lo < 2 || n - (hi - lo) < 2) return std::nullopt;
    if (p.edge_map.contains(pair_key(a, b))) return std::nullopt;

    const step::Loop old = *loop;
    const std::vector<Id> tris = qel::at(p.tris, f);
    const Id P = nodes[lo], Q = nodes[hi];
    // remove_face comes first in replace_by; the chord is made before it, which
    // changes only the edge table and the edge map.
    const step::EdgeUse back = edge_between(p, Q, P);
    const step::EdgeUse ahead = edge_between(p, P, Q);
    step::Loop first, second;
    append_cyclic(first, old, lo, hi - lo);
    first.push_back(back);
    append_cyclic(second, old, hi, n - (hi - lo));
    second.push_back(ahead);
    return replace_by(p, f, std::move(first), tris, std::move(second), tris);
}

bool can_split_face(const Polyhedron& p, Id f, const std::vector<Id>& chain) {
    const step::Loop* loop = single_loop(p, f);
    if (!loop || chain.size() < 2 || loop->empty()) return false;
    const std::vector<Id> nodes = loop_nodes(p.edges, *loop);
    const auto occurrences = [&](Id v) { return std::count(nodes.begin(), nodes.end(), v); };
    if (occurrences(chain.front()) != 1 || occurrences(chain.back()) != 1 || chain.front() == chain.back())
        return false;
    return std::none_of(chain.begin() + 1, chain.end() - 1, [&](Id v) { return occurrences(v) != 0; });
}

std::optional<FacePair> split_face_by_chain(Polyhedron& p, Id f, const std::vector<Id>& chain,
                                            std::vector<Id> tris) {
    if (chain.size() < 2) return std::nullopt;
    for (std::size_t k = 1; k < chain.size(); ++k)
        if (p.edge_map.contains(pair_key(chain[k - 1], chain[k]))) return std::nullopt;
    if (!can_split_face(p, f, chain)) return std::nullopt;
    // Refuse a cut that leaves a loop of fewer than three uses before any edge is
    // made, so that a refusal changes nothing.
    if (!cut_of(loop_nodes(p.edges, *single_loop(p, f)), chain, chain.size() - 1)) return std::nullopt;
    step::Loop uses;
    for (std::size_t k = 1; k < chain.size(); ++k) uses.push_back(edge_between(p, chain[k - 1], chain[k]));
    return replace_face_by_two(p, f, chain, std::move(uses), std::move(tris));
}

std::optional<FacePair> replace_face_by_two(Polyhedron& p, Id f, const std::vector<Id>& chain,
                                            step::Loop chain_uses, std::vector<Id> tris) {
    if (!can_split_face(p, f, chain) || chain_uses.size() + 1 != chain.size()) return std::nullopt;
    const step::Loop* loop = single_loop(p, f);
    const auto cut = cut_of(loop_nodes(p.edges, *loop), chain, chain_uses.size());
    if (!cut) return std::nullopt;

    const std::set<Id> given(tris.begin(), tris.end());
    std::vector<Id> rest = qel::at(p.tris, f);
    std::erase_if(rest, [&](Id t) { return given.contains(t); });
    step::Loop first = chain_uses;
    append_cyclic(first, *loop, cut->k, cut->len_a);
    step::Loop second;
    append_cyclic(second, *loop, cut->j, cut->len_b);
    const step::Loop back = reversed_loop(chain_uses);
    second.insert(second.end(), back.begin(), back.end());
    return replace_by(p, f, std::move(first), std::move(tris), std::move(second), std::move(rest));
}

}  // namespace qel::facet
