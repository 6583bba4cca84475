// Cutting a face along the borders between pieces of its mesh triangles. The
// borders are read off each piece's boundary chains: the runs of sides that have
// a triangle of the face on both sides. Each border is drawn as straight edges
// from rim to rim: a border through a rim node becomes two borders, its ends
// are placed onto the rim (splitting the rim edge they lie on), and the part it
// crosses is split in two along it. A border from one loop to another (outer
// loop to a hole) bridges the two loops instead, so that a later border can
// split the part; a bridge that no split followed is undone at the end. Then
// the doubled edges that bridges leave are taken out of the loops, and the
// parts that still cover more than one piece are reported as stays.
//
// Nothing here opens a journal or restores anything: the caller keeps a copy of
// the solid and puts it back on a refusal.
#include "qel/core/sorting.hpp"
#include "qel/facet/segment/face_cut.hpp"
#include "segment/tri_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

// The first doubled edge of a loop: the use i with the smallest index whose
// edge comes again later, and j, that edge's next use. One sort of the uses by
// edge finds it, where comparing every pair of uses would take the square of a
// long loop's length.
std::optional<std::pair<std::size_t, std::size_t>> first_doubled_use(const step::Loop& loop) {
    std::vector<std::pair<Id, std::size_t>> by_edge;
    by_edge.reserve(loop.size());
    for (std::size_t i = 0; i < loop.size(); ++i) by_edge.emplace_back(loop[i].edge, i);
    std::sort(by_edge.begin(), by_edge.end());
    std::optional<std::pair<std::size_t, std::size_t>> first;
    for (std::size_t k = 0; k + 1 < by_edge.size(); ++k)
        if (by_edge[k + 1].first == by_edge[k].first && (k == 0 || by_edge[k - 1].first != by_edge[k].first) &&
            (!first || by_edge[k].second < first->first))
            first = std::pair{by_edge[k].second, by_edge[k + 1].second};
    return first;
}

bool drop_doubled_edges(std::vector<step::Loop>& loops) {
    bool changed = false;
    // Loops before `from` have no doubled edge: a split only removes a loop and
    // appends its two sides, so the first loop with one never moves forward.
    for (std::size_t from = 0;;) {
        std::optional<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> found;
        for (std::size_t l = from; l < loops.size() && !found; ++l)
            if (const auto ij = first_doubled_use(loops[l])) found = {l, *ij};
        if (!found) return changed;
        changed = true;
        const auto [l, ij] = *found;
        const auto [i, j] = ij;
        from = l;
        const step::Loop loop = std::move(loops[l]);
        loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(l));
        step::Loop inner(loop.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         loop.begin() + static_cast<std::ptrdiff_t>(j));
        step::Loop outer(loop.begin() + static_cast<std::ptrdiff_t>(j) + 1, loop.end());
        outer.insert(outer.end(), loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(i));
        if (!inner.empty()) loops.push_back(std::move(inner));
        if (!outer.empty()) loops.push_back(std::move(outer));
    }
}

namespace {

using step::Vec3;
using CutBorder = std::vector<Id>;
// A side of two mesh vertices in one 64-bit word, the first vertex above.
using SideWord = std::uint64_t;

SideWord side_word(Id a, Id b) { return SideWord{table_id32(a)} << 32 | table_id32(b); }
SideWord undirected_word(Id a, Id b) { return a < b ? side_word(a, b) : side_word(b, a); }

constexpr double kRimShare = 0.25;  // a border end this share of the tolerance from a round rim edge lies on it
constexpr std::size_t kIndexFrom = 4096;  // a face split with this many triangles or more gets a side index

struct Bridge {
    Id face = 0;
    std::vector<step::Loop> loops;  // the loops before the bridge
};

// reach, by sorting the sides of the list's triangles: for a part that holds
// a triangle the index does not.
std::vector<bool> reach_by_sorting(const Polyhedron& p, const std::vector<Id>& f_tris, Id t,
                                   const std::vector<SideWord>& cut) {
    std::vector<std::pair<SideWord, std::uint32_t>> by_side;
    by_side.reserve(3 * f_tris.size());
    for (std::size_t i = 0; i < f_tris.size(); ++i) {
        const Triangle& c = qel::at(p.triangles, f_tris[i]);
        for (int k = 0; k < 3; ++k) {
            const SideWord w = undirected_word(c[k], c[(k + 1) % 3]);
            if (!std::binary_search(cut.begin(), cut.end(), w)) by_side.emplace_back(w, table_id32(i));
        }
    }
    std::sort(by_side.begin(), by_side.end());
    std::vector<bool> reached(f_tris.size(), false);
    for (std::size_t i = 0; i < f_tris.size(); ++i)
        if (f_tris[i] == t) reached[i] = true;
    std::vector<Id> todo{t};
    while (!todo.empty()) {
        const Triangle c = p.triangles[todo.back()];
        todo.pop_back();
        for (int k = 0; k < 3; ++k) {
            const SideWord w = undirected_word(c[k], c[(k + 1) % 3]);
            for (auto it = std::lower_bound(by_side.begin(), by_side.end(), std::pair{w, std::uint32_t{0}});
                 it != by_side.end() && it->first == w; ++it)
                if (!reached[it->second]) {
                    reached[it->second] = true;
                    todo.push_back(f_tris[it->second]);
                }
        }
    }
    return reached;
}

// The sides of the cut face's triangles, each with the triangles that have
// it, made once for all the borders drawn through the face: its parts hold
// only triangles of the face, so each split walks this index instead of
// sorting the sides of its part again. Triangles are known by their place
// among the face's triangles (ascending ids), so the index is the face's size.
struct SideIndex {
    struct Entry {
        SideWord side;
        std::uint32_t place;  // of the triangle that has the side
        std::uint32_t k;      // which side of it
    };
    std::vector<Id> tris;               // the face's triangles, ascending and distinct
    std::vector<Entry> entries;         // by side
    std::vector<std::uint32_t> group;   // by place * 3 + k: where the entries of that side begin
    std::vector<std::uint8_t> mark;     // by place: 1 in the part being split, 2 reached

    SideIndex(const Polyhedron& p, const std::vector<Id>& face_tris) : tris(face_tris) {
        sort_distinct(tris);
        entries.reserve(3 * tris.size());
        for (std::size_t i = 0; i < tris.size(); ++i) {
            const Triangle& c = qel::at(p.triangles, tris[i]);
            for (std::uint32_t k = 0; k < 3; ++k)
                entries.push_back({undirected_word(c[k], c[(k + 1) % 3]), table_id32(i), k});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.side != b.side ? a.side < b.side : a.place != b.place ? a.place < b.place : a.k < b.k;
        });
        group.assign(entries.size(), 0);
        for (std::size_t e = 0, begin = 0; e < entries.size(); ++e) {
            if (entries[e].side != entries[begin].side) begin = e;
            group[std::size_t{entries[e].place} * 3 + entries[e].k] = table_id32(begin);
        }
        mark.assign(tris.size(), 0);
    }

    std::optional<std::size_t> place_of(Id t) const {
        const auto it = std::lower_bound(tris.begin(), tris.end(), t);
        if (it == tris.end() || *it != t) return std::nullopt;
        return static_cast<std::size_t>(it - tris.begin());
    }

    // Which triangles of the list are reached from t across sides that are
    // not cut (`cut` sorted), by place in the list, every copy of a triangle
    // at once; nothing when a triangle is not in the index.
    std::optional<std::vector<bool>> reach(const Polyhedron& p, const std::vector<Id>& list, Id t,
                                           const std::vector<SideWord>& cut) {
        const std::optional<std::size_t> start = place_of(t);
        if (!start) return std::nullopt;
        std::vector<std::uint32_t> places;
        places.reserve(list.size());
        for (const Id x : list) {
            const std::optional<std::size_t> at = place_of(x);
            if (!at) return std::nullopt;
            places.push_back(table_id32(*at));
        }
        for (const std::uint32_t x : places) mark[x] = 1;
        mark[*start] = 2;
        std::vector<std::size_t> todo{*start};
        while (!todo.empty()) {
            const std::size_t at = todo.back();
            todo.pop_back();
            const Triangle& c = p.triangles[tris[at]];
            for (std::uint32_t k = 0; k < 3; ++k) {
                const SideWord w = undirected_word(c[k], c[(k + 1) % 3]);
                if (std::binary_search(cut.begin(), cut.end(), w)) continue;
                for (std::size_t e = group[at * 3 + k]; e < entries.size() && entries[e].side == w; ++e)
                    if (mark[entries[e].place] == 1) {
                        mark[entries[e].place] = 2;
                        todo.push_back(entries[e].place);
                    }
            }
        }
        std::vector<bool> reached(list.size(), false);
        for (std::size_t i = 0; i < list.size(); ++i) reached[i] = mark[places[i]] == 2;
        for (const std::uint32_t x : places) mark[x] = 0;
        mark[*start] = 0;
        return reached;
    }
};

struct Cutter {
    Polyhedron& p;
    Id face;
    double tolerance;
    bool trace;
    // The reversed sides of the pieces' boundary chains, sorted and each once,
    // and for each whether a triangle of the face runs it: a chain side is
    // interior when its reverse is a side of the face. Only the sides asked
    // about are kept, as the face can hold a large share of the mesh.
    std::vector<SideWord> asked;
    std::vector<bool> in_face;
    std::vector<Id> parts;
    std::vector<Bridge> bridges;
    std::optional<SideIndex> sides;  // made at the first split of a large face

    void say(const std::string& text) const {
        if (trace) trace_err("cut " + std::to_string(face) + ": " + text);
    }

    bool interior(Id a, Id b) const {
        const SideWord w = side_word(b, a);
        const auto it = std::lower_bound(asked.begin(), asked.end(), w);
        return it != asked.end() && *it == w && in_face[static_cast<std::size_t>(it - asked.begin())];
    }

    // Takes every occurrence of f out of the parts and appends the new faces.
    void replace_part(Id f, std::initializer_list<Id> with) {
        std::erase(parts, f);
        parts.insert(parts.end(), with.begin(), with.end());
    }

    std::optional<Id> part_holding(Id t) const {
        for (Id f : parts) {
            if (!p.faces[f]) continue;
            const auto& list = p.tris[f];
            if (std::find(list.begin(), list.end(), t) != list.end()) return f;
        }
        return std::nullopt;
    }

    bool place_end(Id f, Id x);
    bool draw(const std::vector<Id>& piece, CutBorder border);
    bool split(Id f, Id t, const CutBorder& border, const step::Loop& uses);
};

// Where the first triangle with corners a and b stands in the list.
std::optional<std::size_t> first_triangle_with(const Polyhedron& p, const std::vector<Id>& tris, Id a, Id b) {
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const Triangle& c = qel::at(p.triangles, tris[i]);
        const bool has_a = std::find(c.begin(), c.end(), a) != c.end();
        const bool has_b = std::find(c.begin(), c.end(), b) != c.end();
        if (has_a && has_b) return i;
    }
    return std::nullopt;
}

// Puts X onto f's rim: already a loop node, or split into the nearest straight
// rim edge within the tolerance, or else into the nearest round one within a
// quarter of it (measured to the edge's full circle). False when neither works.
bool Cutter::place_end(Id f, Id x) {
    const step::Face& face_f = *qel::at(p.faces, f);
    for (const auto& loop : face_f.loops)
        for (const auto& u : loop)
            if (step::use_start(qel::at(p.edges, u.edge), u) == x) return true;
    const Vec3 X = qel::at(p.vertices, x);

    bool found = false;
    Id best = 0;
    double best_d = 0;
    for (const auto& loop : face_f.loops)
        for (const auto& u : loop) {
            const step::Edge& e = p.edges[u.edge];
            if (!holds_alternative<step::Line>(e.curve)) continue;
            const Vec3 A = qel::at(p.vertices, e.a), B = qel::at(p.vertices, e.b);
            const Vec3 d = step::sub(B, A);
            const double t = step::dot(step::sub(X, A), d) / std::max(step::dot(d, d), 1e-300);
            if (!(t > 0 && t < 1)) continue;
            const double dist = step::norm(step::sub(X, step::add(A, step::scale(d, t))));
            if (!found || dist < best_d) {
                found = true;
                best = u.edge;
                best_d = dist;
            }
        }
    if (found && best_d <= tolerance) {
        split_edge(p, best, x);
        return true;
    }

    found = false;
    for (const auto& loop : face_f.loops)
        for (const auto& u : loop) {
            const step::Edge& e = p.edges[u.edge];
            Vec3 c{}, n{};
            double r = 0;
            if (const auto* circle = get_if<step::Circle>(&e.curve)) {
                c = circle->center, n = circle->axis, r = circle->r;
            } else if (const auto* arc = get_if<step::Arc>(&e.curve)) {
                c = arc->center, n = arc->axis, r = arc->r;
            } else {
                continue;
            }
            const Vec3 off = step::sub(X, c);
            const Vec3 w = step::sub(off, step::scale(n, step::dot(off, n)));
            const double w2 = step::dot(w, w);
            if (!(w2 > 0)) continue;
            const Vec3 on = step::add(c, step::scale(w, r / std::sqrt(w2)));
            const double dist = step::norm(step::sub(X, on));
            if (dist <= kRimShare * tolerance && (!found || dist < best_d)) {
                found = true;
                best = u.edge;
                best_d = dist;
            }
        }
    return found && split_arc_edge(p, best, x);
}

// Splits part f along the border; false when the border leaves it whole or the
// split is refused (the border is then dropped).
bool Cutter::split(Id f, Id t, const CutBorder& border, const step::Loop& uses) {
    const std::vector<Id> f_tris = p.tris[f];
    // Side a: the triangles reached from t across sides that are not cut. Each
    // uncut side of each listed triangle, with the triangle's place in the list,
    // sorted by side; `reached` marks places, every copy of a triangle at once.
    std::vector<SideWord> cut;
    for (std::size_t i = 0; i + 1 < border.size(); ++i) cut.push_back(undirected_word(border[i], border[i + 1]));
    std::sort(cut.begin(), cut.end());
    // The first split of a large face makes the index; its parts use it.
    if (!sides && f_tris.size() >= kIndexFrom) sides.emplace(p, f_tris);
    std::optional<std::vector<bool>> by_index = sides ? sides->reach(p, f_tris, t, cut) : std::nullopt;
    const std::vector<bool> reached = by_index ? std::move(*by_index) : reach_by_sorting(p, f_tris, t, cut);
    std::vector<Id> side_a;
    for (std::size_t i = 0; i < f_tris.size(); ++i)
        if (reached[i]) side_a.push_back(f_tris[i]);
    if (side_a.size() == f_tris.size()) {
        say("a border of " + std::to_string(border.size()) + " nodes does not cut face " + std::to_string(f));
        return false;
    }

    const std::size_t loop_count = p.faces[f]->loops.size();
    std::size_t cut_loop = 0;
    for (std::size_t i = 0; i < loop_count; ++i) {
        const auto nodes = loop_nodes(p.edges, p.faces[f]->loops[i]);
        if (std::find(nodes.begin(), nodes.end(), border.front()) != nodes.end()) {
            cut_loop = i;
            break;
        }
    }
    std::vector<step::Loop> aside;
    if (loop_count > 1) {
        step::Face& face_f = face_mut(p, f);
        for (std::size_t i = 0; i < loop_count; ++i)
            if (i != cut_loop) aside.push_back(face_f.loops[i]);
        step::Loop keep = std::move(face_f.loops[cut_loop]);
        face_f.loops = {std::move(keep)};
    }
    const auto pair = replace_face_by_two(p, f, border, uses, side_a);
    if (!pair) {
        if (!aside.empty()) {
            step::Face& face_f = face_mut(p, f);
            face_f.loops.insert(face_f.loops.end(), aside.begin(), aside.end());
        }
        say("cannot cut face " + std::to_string(f) + " (" + std::to_string(loop_count) + " loops) along a border of " +
            std::to_string(border.size()) + " nodes");
        return false;
    }
    for (auto& loop : aside) {
        const step::EdgeUse& u0 = loop.front();
        const Id s0 = step::use_start(p.edges[u0.edge], u0);
        const Id s1 = loop.size() > 1 ? step::use_start(p.edges[loop[1].edge], loop[1]) : s0;
        const auto decider = first_triangle_with(p, f_tris, s0, s1);
        const Id to = decider && reached[*decider] ? pair->first : pair->second;
        face_mut(p, to).loops.push_back(std::move(loop));
    }
    replace_part(f, {pair->first, pair->second});
    return true;
}

// Draws one border of a piece and every border it breaks into; false when a
// border cannot be found in any part.
bool Cutter::draw(const std::vector<Id>& piece, CutBorder first) {
    std::vector<CutBorder> stack{std::move(first)};
    while (!stack.empty()) {
        CutBorder border = std::move(stack.back());
        stack.pop_back();
        const auto where = first_triangle_with(p, piece, border[0], border[1]);
        const std::optional<Id> t = where ? std::optional<Id>(piece[*where]) : std::nullopt;
        const auto f = t ? part_holding(*t) : std::nullopt;
        if (!f) return false;

        const std::vector<Id> rim = face_nodes(p, *f);
        const std::unordered_set<Id, IdHash> rim_set(rim.begin(), rim.end());
        bool broken = false;
        for (std::size_t i = 1; i + 1 < border.size(); ++i)
            if (rim_set.contains(border[i])) {
                stack.emplace_back(border.begin() + static_cast<std::ptrdiff_t>(i), border.end());
                stack.emplace_back(border.begin(), border.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                broken = true;
                break;
            }
        if (broken) continue;

        if (!place_end(*f, border.front()) || !place_end(*f, border.back())) {
            say("a border ends off the rim");
            continue;
        }
        step::Loop uses;
        for (std::size_t i = 0; i + 1 < border.size(); ++i) uses.push_back(edge_between(p, border[i], border[i + 1]));

        // Where the two ends first occur among the loops' nodes.
        const step::Face& face_f = *p.faces[*f];
        auto locate = [&](Id v) -> std::optional<std::pair<std::size_t, std::size_t>> {
            for (std::size_t l = 0; l < face_f.loops.size(); ++l)
                for (std::size_t i = 0; i < face_f.loops[l].size(); ++i)
                    if (step::use_start(p.edges[face_f.loops[l][i].edge], face_f.loops[l][i]) == v)
                        return std::pair{l, i};
            return std::nullopt;
        };
        const auto s = locate(border.front());
        const auto e = locate(border.back());
        if (s && e && s->first != e->first) {
            const auto rotated = [](const step::Loop& loop, std::size_t from) {
                step::Loop out;
                for (std::size_t i = 0; i < loop.size(); ++i) out.push_back(loop[(from + i) % loop.size()]);
                return out;
            };
            step::Loop bridge = rotated(face_f.loops[s->first], s->second);
            bridge.insert(bridge.end(), uses.begin(), uses.end());
            const step::Loop hole = rotated(face_f.loops[e->first], e->second);
            bridge.insert(bridge.end(), hole.begin(), hole.end());
            const step::Loop back = reversed_loop(uses);
            bridge.insert(bridge.end(), back.begin(), back.end());
            step::Face bridged{face_f.surface, {std::move(bridge)}, face_f.sense};
            for (std::size_t l = 0; l < face_f.loops.size(); ++l)
                if (l != s->first && l != e->first) bridged.loops.push_back(face_f.loops[l]);
            std::vector<step::Loop> before = face_f.loops;
            std::vector<Id> tris = p.tris[*f];
            remove_face(p, *f);
            const Id nf = add_face(p, std::move(bridged), std::move(tris));
            replace_part(*f, {nf});
            bridges.push_back({nf, std::move(before)});
            continue;
        }
        split(*f, *t, border, uses);
    }
    return true;
}

// Takes the doubled edges out of every part's loops, then reports as stays the
// triangles of each part that covers more than one piece (`mixed`).
template <class Mixed>
FaceCut finish_cut(Cutter& c, Mixed mixed) {
    Polyhedron& p = c.p;
    for (Id f : c.parts) {
        if (!p.faces[f]) continue;
        std::vector<step::Loop> loops = p.faces[f]->loops;
        if (drop_doubled_edges(loops)) face_mut(p, f).loops = std::move(loops);
        if (!c.trace) continue;
        std::vector<Id> lengths, twice;
        std::set<Id> seen;
        for (const auto& loop : p.faces[f]->loops) {
            lengths.push_back(loop.size());
            for (Id v : loop_nodes(p.edges, loop))
                if (!seen.insert(v).second) twice.push_back(v);
        }
        if (!twice.empty())
            c.say("face " + std::to_string(f) + " loops " + id_list_text(lengths) + " nodes twice " +
                  id_list_text(twice));
    }
    c.asked = {};
    c.in_face = {};

    FaceCut out;
    for (Id f : c.parts) {
        if (!p.faces[f] || p.tris[f].empty() || !mixed(f)) continue;
        c.say("face " + std::to_string(f) + " (" + std::to_string(p.tris[f].size()) + " tris) not cut apart, stays");
        out.stays.insert(out.stays.end(), p.tris[f].begin(), p.tris[f].end());
    }
    out.parts = std::move(c.parts);
    return out;
}

}  // namespace

FaceCut uncut_face(Polyhedron& p, Id face, bool mixed, bool trace) {
    if (face >= p.faces.size()) fault("uncut_face beyond the face table");
    Cutter c{p, face, 0, trace, {}, {}, {face}, {}, {}};
    return finish_cut(c, [&](Id) { return mixed; });
}

std::variant<FaceCut, std::string> cut_face_along(Polyhedron& p, Id face, const std::vector<std::vector<Id>>& pieces,
                                                  double tolerance, bool trace) {
    if (face >= p.faces.size()) fault("cut_face_along beyond the face table");
    Cutter c{p, face, tolerance, trace, {}, {}, {face}, {}, {}};
    // The boundary chains of every piece but the last; none when the face has
    // no triangles, as then no chain side is interior.
    std::vector<std::vector<std::vector<Id>>> chains;
    if (!qel::at(p.tris, face).empty())
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) chains.push_back(boundary_edges(p.triangles, pieces[k]));
    for (const auto& piece_chains : chains)
        for (const std::vector<Id>& chain : piece_chains)
            for (std::size_t i = 0; i < chain.size(); ++i)
                c.asked.push_back(side_word(chain[(i + 1) % chain.size()], chain[i]));
    sort_distinct(c.asked);
    c.in_face.assign(c.asked.size(), false);
    if (!c.asked.empty())
        for (Id t : p.tris[face]) {
            const Triangle& tri = qel::at(p.triangles, t);
            for (int k = 0; k < 3; ++k) {
                const SideWord w = side_word(tri[k], tri[(k + 1) % 3]);
                const auto it = std::lower_bound(c.asked.begin(), c.asked.end(), w);
                if (it != c.asked.end() && *it == w) c.in_face[static_cast<std::size_t>(it - c.asked.begin())] = true;
            }
        }

    for (std::size_t k = 0; k < chains.size(); ++k) {
        const std::vector<Id>& piece = pieces[k];
        for (const std::vector<Id>& chain : chains[k]) {
            const std::size_t m = chain.size();
            const auto interior = [&](std::size_t i) { return c.interior(chain[i % m], chain[(i + 1) % m]); };
            std::size_t i0 = 0;
            while (i0 < m && interior(i0)) ++i0;
            if (i0 == m) {
                c.say("an island piece of " + std::to_string(piece.size()) + " tris");
                continue;
            }
            for (std::size_t k2 = 0; k2 < m;) {
                if (!interior(i0 + k2)) {
                    ++k2;
                    continue;
                }
                CutBorder border{chain[(i0 + k2) % m]};
                for (; k2 < m && interior(i0 + k2); ++k2) border.push_back(chain[(i0 + k2 + 1) % m]);
                if (!c.draw(piece, std::move(border))) return std::string("lost the piece");
            }
        }
    }

    for (const Bridge& b : c.bridges)
        if (p.faces[b.face]) face_mut(p, b.face).loops = b.loops;

    chains = {};
    const TriIndex piece_of =
        TriIndex::of_lists(pieces.size(), [&](std::size_t k) -> const std::vector<Id>& { return pieces[k]; });
    return finish_cut(c, [&](Id f) {
        if (piece_of.empty()) return false;
        const std::size_t first = piece_of.of(p.tris[f].front());
        return std::any_of(p.tris[f].begin(), p.tris[f].end(), [&](Id t) { return piece_of.of(t) != first; });
    });
}

}  // namespace qel::facet
