// Tooth absorption. Where a mesh has rows of vertices closer together than
// the tolerance (a swept profile sliced finely), the border between two faces
// can hop between neighbouring rows: one mesh triangle of a face pokes into
// the face beside it, so that the other face's loop runs out along the
// triangle's two long sides to its tip and back to a vertex a hair's breadth
// from where it left. The two sides lie closer together than the tolerance: a
// reader projects them onto the surface and finds the loop crossing itself.
// Both loops then run along the tooth's short base instead, and the tooth goes
// to the face it poked into.
#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/sound_model.hpp"

namespace qel::facet {

namespace {

using step::EdgeUse;
using step::Loop;
using step::Vec3;

constexpr double kToothBase = 1.0;   // a tooth's base is shorter than this x tol
constexpr double kToothSharp = 0.25;  // and than this share of either of its sides
constexpr Id kNoId = ~Id{0};
constexpr std::size_t kMostToothUses = 8;  // uses out to a tooth's tip and back, at most
constexpr double kThinCorner = 0.3;  // a thin corner's shorter side ends this close (x tol) to its longer

bool straight(const Polyhedron& p, const EdgeUse& u) {
    return holds_alternative<step::Line>(qel::at(p.edges, u.edge).curve);
}

// The position at which the uses `run` follow each other in some loop of the
// face, as (loop, i); nothing when they do not.
std::optional<std::pair<std::size_t, std::size_t>> run_at(const step::Face& face, const std::vector<EdgeUse>& run) {
    for (std::size_t l = 0; l < face.loops.size(); ++l) {
        const Loop& loop = face.loops[l];
        const std::size_t n = loop.size();
        if (n < 3 || run.size() >= n) continue;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t k = 0;
            while (k < run.size() && loop[(i + k) % n] == run[k]) ++k;
            if (k == run.size()) return std::pair{l, i};
        }
    }
    return std::nullopt;
}

// Replaces the `count` uses from (loop, i) on by `by`, in their place; where
// they run on past the loop's end, `by` closes the loop.
void replace_run(step::Face& face, std::pair<std::size_t, std::size_t> at, std::size_t count,
                 const std::vector<EdgeUse>& by) {
    Loop& loop = face.loops[at.first];
    const std::size_t n = loop.size(), i = at.second;
    const auto pos = [&](std::size_t k) { return loop.begin() + static_cast<std::ptrdiff_t>(k); };
    if (i + count <= n) {
        loop.erase(pos(i), pos(i + count));
        loop.insert(pos(i), by.begin(), by.end());
        return;
    }
    loop.erase(pos(i), loop.end());
    loop.erase(loop.begin(), pos(i + count - n));
    loop.insert(loop.end(), by.begin(), by.end());
}

std::vector<EdgeUse> reversed_uses(std::vector<EdgeUse> run) {
    std::reverse(run.begin(), run.end());
    for (EdgeUse& u : run) u.forward = !u.forward;
    return run;
}

// The distance from q to the polyline through the nodes from..to.
double polyline_distance(const Polyhedron& p, const std::vector<Id>& nodes, std::size_t from, std::size_t to,
                         const Vec3& q) {
    double d = step::distance(q, qel::at(p.vertices, nodes[from]));
    for (std::size_t j = from; j < to; ++j)
        d = std::min(d, step::segment_distance(q, qel::at(p.vertices, nodes[j]), qel::at(p.vertices, nodes[j + 1])));
    return d;
}

// A tooth along a loop: `count` straight uses from position `at`, the first
// `out` of them running from a to the tip, the rest back to b, near a. Every
// node on the way out lies within the base limit of the way back and the
// other way round, so the two runs enclose nothing wider than the base.
struct Tooth {
    std::size_t at = 0, count = 0, out = 0;
    std::vector<Id> nodes;  // a, ..., tip, ..., b
    std::vector<EdgeUse> uses;
};

std::optional<Tooth> tooth_at(const Polyhedron& p, const Loop& loop, std::size_t i, std::size_t count, double tol,
                             bool thin) {
    const std::size_t n = loop.size();
    if (count < 2 || count + 2 > n || (thin && count != 2)) return std::nullopt;
    // Most runs end far from where they began: no tooth, nothing to gather.
    const EdgeUse &first = loop[i], &last = loop[(i + count - 1) % n];
    if (!thin && step::distance(qel::at(p.vertices, step::use_start(qel::at(p.edges, first.edge), first)),
                       qel::at(p.vertices, step::use_end(qel::at(p.edges, last.edge), last))) >= kToothBase * tol)
        return std::nullopt;
    Tooth t{i, count, 0, {}, {}};
    for (std::size_t k = 0; k < count; ++k) {
        const EdgeUse& u = loop[(i + k) % n];
        if (!straight(p, u)) return std::nullopt;
        const step::Edge& e = qel::at(p.edges, u.edge);
        if (k == 0) t.nodes.push_back(step::use_start(e, u));
        t.nodes.push_back(step::use_end(e, u));
        t.uses.push_back(u);
    }
    for (std::size_t x = 0; x < t.nodes.size(); ++x)
        for (std::size_t y = x + 1; y < t.nodes.size(); ++y)
            if (t.nodes[x] == t.nodes[y]) return std::nullopt;
    const Vec3& pa = qel::at(p.vertices, t.nodes.front());
    const Vec3& pb = qel::at(p.vertices, t.nodes.back());
    std::size_t tip = 1;
    for (std::size_t k = 2; k < count; ++k)
        if (step::distance(pa, qel::at(p.vertices, t.nodes[k])) > step::distance(pa, qel::at(p.vertices, t.nodes[tip])))
            tip = k;
    const Vec3& pt = qel::at(p.vertices, t.nodes[tip]);
    const double base = step::distance(pa, pb);
    const double limit = kToothBase * tol;
    if (thin) {
        // A thin corner: the shorter of its two sides ends on the longer,
        // however far from the tip, so the two enclose a sliver.
        const bool out_longer = step::distance(pa, pt) >= step::distance(pb, pt);
        const Vec3& end = out_longer ? pb : pa;
        const Vec3& far = out_longer ? pa : pb;
        if (base < limit || !(base < step::distance(far, pt)) ||
            !(step::segment_distance(end, far, pt) < kThinCorner * tol))
            return std::nullopt;
        t.out = tip;
        return t;
    }
    if (base >= limit || base >= kToothSharp * std::min(step::distance(pa, pt), step::distance(pt, pb)))
        return std::nullopt;
    for (std::size_t k = 1; k < tip; ++k)
        if (polyline_distance(p, t.nodes, tip, count, qel::at(p.vertices, t.nodes[k])) >= limit) return std::nullopt;
    for (std::size_t k = tip + 1; k < count; ++k)
        if (polyline_distance(p, t.nodes, 0, tip, qel::at(p.vertices, t.nodes[k])) >= limit) return std::nullopt;
    t.out = tip;
    return t;
}

// The one face other than f that uses every edge of the uses, each edge used
// by f and that face alone; nothing when there is none.
std::optional<Id> one_neighbour(const RepairIncidence& incidence, Id f, std::span<const EdgeUse> uses) {
    std::optional<Id> g;
    for (const EdgeUse& u : uses) {
        const std::vector<Id> users = incidence.users(u.edge);
        if (users.size() != 2 || (users[0] != f && users[1] != f)) return std::nullopt;
        const Id other = users[0] == f ? users[1] : users[0];
        if (other == f || (g && *g != other)) return std::nullopt;
        g = other;
    }
    return g;
}

// The id of the mesh triangle of face g with exactly the corners a, b, c.
std::optional<Id> triangle_with(const Polyhedron& p, Id g, Id a, Id b, Id c) {
    for (const Id t : qel::at(p.tris, g)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const auto has = [&](Id v) { return tri[0] == v || tri[1] == v || tri[2] == v; };
        if (has(a) && has(b) && has(c)) return t;
    }
    return std::nullopt;
}

// The mesh triangles of face g whose corners are all nodes of the tooth.
std::vector<Id> triangles_among(const Polyhedron& p, Id g, const std::vector<Id>& nodes) {
    std::vector<Id> out;
    const auto among = [&](Id v) { return std::find(nodes.begin(), nodes.end(), v) != nodes.end(); };
    for (const Id t : qel::at(p.tris, g)) {
        const Triangle& tri = qel::at(p.triangles, t);
        if (among(tri[0]) && among(tri[1]) && among(tri[2])) out.push_back(t);
    }
    return out;
}

// Whether the tooth is the face's own spike between its two neighbours rather
// than a notch that they share: the edge the out side's face comes to the tip
// along (not one of the tooth's) leads on beyond the tip, away from the base.
bool spike_between(const Polyhedron& p, const step::Face& g_out, const Tooth& t) {
    const Id tip = t.nodes[t.out];
    const std::vector<EdgeUse> way = reversed_uses({t.uses.begin(), t.uses.begin() + static_cast<std::ptrdiff_t>(t.out)});
    const auto at = run_at(g_out, way);
    if (!at) return false;
    const Loop& loop = g_out.loops[at->first];
    const EdgeUse& before = loop[(at->second + loop.size() - 1) % loop.size()];
    const step::Edge& e = qel::at(p.edges, before.edge);
    const Id from = step::use_start(e, before);
    if (step::use_end(e, before) != tip) return false;
    const Vec3& pt = qel::at(p.vertices, tip);
    const Vec3 mid = step::scale(step::add(qel::at(p.vertices, t.nodes.front()), qel::at(p.vertices, t.nodes.back())), 0.5);
    return step::dot(step::sub(qel::at(p.vertices, from), pt), step::sub(pt, mid)) > 0;
}

}  // namespace

bool has_tooth(const Polyhedron& p, Id face, double tol, bool thin) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) return false;
    for (const Loop& loop : slot->loops)
        for (std::size_t count = 2; count <= kMostToothUses && loop.size() >= 4; ++count)
            for (std::size_t i = 0; i < loop.size(); ++i)
                if (tooth_at(p, loop, i, count, tol, thin)) return true;
    return false;
}

std::uint64_t take_teeth(Polyhedron& p, Id face, double tol, RepairIncidence& incidence, bool thin) {
    std::uint64_t taken = 0;
    Id f = face;
    std::set<std::pair<Id, Id>> tried;  // (tip, taker) pairs whose trial was undone
    for (bool again = true; again && qel::at(p.faces, f);) {
        again = false;
        // Read afresh after every trial: adding faces may move the table.
        for (std::size_t l = 0; l < p.faces[f]->loops.size() && !again; ++l) {
            const std::size_t n = p.faces[f]->loops[l].size();
            if (n < 4) continue;
            for (std::size_t count = 2; count <= kMostToothUses && !again; ++count)
                for (std::size_t i = 0; i < n && !again; ++i) {
                    const std::optional<Tooth> t = tooth_at(p, p.faces[f]->loops[l], i, count, tol, thin);
                    if (!t) continue;
                    const std::span<const EdgeUse> out_uses(t->uses.data(), t->out);
                    const std::span<const EdgeUse> back_uses(t->uses.data() + t->out, count - t->out);
                    const std::optional<Id> g_out = one_neighbour(incidence, f, out_uses);
                    const std::optional<Id> g_back = one_neighbour(incidence, f, back_uses);
                    if (!g_out || !g_back || !qel::at(p.faces, *g_out) || !qel::at(p.faces, *g_back)) continue;
                    const Id a = t->nodes.front(), tip = t->nodes[t->out], b = t->nodes.back();
                    // The face that takes the tooth's place in the neighbour's
                    // loop, where its run goes and what replaces it.
                    Id g = *g_out;
                    std::optional<std::pair<std::size_t, std::size_t>> at_g;
                    std::size_t run = 0;
                    std::vector<EdgeUse> by;
                    const auto base_back = [&](const EdgeUse& cut) { return EdgeUse{cut.edge, !cut.forward}; };
                    bool spike = false;
                    if (*g_out == *g_back) {
                        // The neighbour runs round its tooth the other way: in at b, out at a.
                        if (tried.contains({tip, g})) continue;
                        at_g = run_at(*p.faces[g], reversed_uses(t->uses));
                        run = count;
                    } else {
                        // The face's own spike between two neighbours: it goes to
                        // the one across its way out, whose loop comes back from
                        // the tip along the way back.
                        if (tried.contains({tip, g}) || !spike_between(p, *p.faces[g], *t)) continue;
                        // Its loop must not pass a node of the way back already,
                        // or it would pass that node twice.
                        const std::vector<Id> theirs_nodes = face_nodes(p, g);
                        if (std::any_of(t->nodes.begin() + static_cast<std::ptrdiff_t>(t->out) + 1, t->nodes.end(),
                                        [&](Id v) {
                                            return std::find(theirs_nodes.begin(), theirs_nodes.end(), v) !=
                                                   theirs_nodes.end();
                                        }))
                            continue;
                        at_g = run_at(*p.faces[g], reversed_uses({t->uses.begin(), t->uses.begin() + static_cast<std::ptrdiff_t>(t->out)}));
                        run = t->out;
                        spike = true;
                    }
                    if (!at_g) continue;

                    const FaceSet around = incidence.faces_at_nodes(p, t->nodes);
                    const std::uint64_t before = count_suspect_faces(p, around, tol);
                    // A spike, or a tooth of more than two edges, must leave no
                    // face of the two newly malformed as the whole-model check
                    // sees it.
                    const bool wide = spike || count > 2;
                    const std::uint64_t malformed_before =
                        wide ? (face_shape_faulty(p, f, tol) ? 1 : 0) + (face_shape_faulty(p, g, tol) ? 1 : 0) : 0;
                    begin(p);
                    const Journal* trial = p.journal.get();
                    const EdgeUse cut = edge_between(p, a, b);
                    if (spike) {
                        by.assign(t->uses.begin() + static_cast<std::ptrdiff_t>(t->out), t->uses.end());
                        by.push_back(base_back(cut));
                    } else {
                        by = {base_back(cut)};
                    }
                    step::Face mine = *p.faces[f], theirs = *p.faces[g];
                    replace_run(mine, {l, i}, count, {cut});
                    replace_run(theirs, *at_g, run, by);
                    std::vector<Id> mine_tris = qel::at(p.tris, f), theirs_tris = qel::at(p.tris, g);
                    const auto move = [](std::vector<Id>& from, std::vector<Id>& to, Id tri) {
                        to.insert(std::upper_bound(to.begin(), to.end(), tri), tri);
                        std::erase(from, tri);
                    };
                    // Both loops leave the tooth to the face it pokes into. Its mesh
                    // triangles, where the loops run along mesh sides, go there.
                    std::vector<Id> in_g, in_f;
                    if (spike) {
                        in_f = triangles_among(p, f, t->nodes);
                    } else if (const auto tg = count == 2 ? triangle_with(p, g, a, tip, b) : std::nullopt; tg) {
                        in_g = {*tg};
                    } else if (count == 2) {
                        if (const auto tf = triangle_with(p, f, a, tip, b)) in_f = {*tf};
                    } else {
                        in_g = triangles_among(p, g, t->nodes);
                        if (in_g.empty()) in_f = triangles_among(p, f, t->nodes);
                    }
                    for (const Id tri : in_g) move(theirs_tris, mine_tris, tri);
                    for (const Id tri : in_f) move(mine_tris, theirs_tris, tri);
                    remove_face(p, f);
                    remove_face(p, g);
                    // A face that was the tooth alone goes: the other face takes the
                    // tooth's base from the face across it.
                    const bool keeps_mine = !(mine_tris.empty() && !in_f.empty());
                    const bool keeps_theirs = !(theirs_tris.empty() && !in_g.empty());
                    const Id made = keeps_mine ? add_face(p, std::move(mine), std::move(mine_tris)) : kNoId;
                    const Id rest = keeps_theirs ? add_face(p, std::move(theirs), std::move(theirs_tris)) : kNoId;
                    bool manifold = false;
                    {
                        const TrialView view(incidence, p, trial);
                        manifold = view.no_bad_edges();
                    }
                    std::uint64_t after = (keeps_mine && face_valid(p, made, tol) ? 1 : 0) +
                                          (keeps_theirs && face_valid(p, rest, tol) ? 1 : 0);
                    for (const Id h : around)
                        if (h != f && h != g && p.faces[h] && face_valid(p, h, tol)) ++after;
                    const std::uint64_t malformed_after =
                        wide ? (keeps_mine && face_shape_faulty(p, made, tol) ? 1 : 0) +
                                   (keeps_theirs && face_shape_faulty(p, rest, tol) ? 1 : 0)
                             : 0;
                    const bool ok = manifold && after <= before && malformed_after <= malformed_before;
                    if (switch_on("QF_TRACE"))
                        trace_out("take_teeth face " + std::to_string(f) + ": " + (spike ? "spike into face " : "tooth of face ") +
                                  std::to_string(g) + " at node " + std::to_string(tip) + ": manifold " +
                                  (manifold ? "true" : "false") + " suspects " + std::to_string(before) + " -> " +
                                  std::to_string(after) + ": " + (ok ? "true" : "false"));
                    again = true;
                    if (!ok) {
                        rollback(p);
                        tried.insert({tip, g});
                        continue;
                    }
                    incidence.take_changes(p);
                    commit(p);
                    ++taken;
                    if (!keeps_mine) return taken;
                    f = made;
                }
        }
    }
    return taken;
}

}  // namespace qel::facet
