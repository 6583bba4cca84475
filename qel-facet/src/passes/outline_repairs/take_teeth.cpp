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
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"

namespace qel::facet {

namespace {

using step::EdgeUse;
using step::Loop;
using step::Vec3;

constexpr double kToothBase = 1.0;   // a tooth's base is shorter than this x tol
constexpr double kToothSharp = 0.25;  // and than this share of either of its sides
constexpr Id kNoId = ~Id{0};

bool straight(const Polyhedron& p, const EdgeUse& u) {
    return holds_alternative<step::Line>(qel::at(p.edges, u.edge).curve);
}

// The loop position i at which `first` is followed by `second` in some loop
// of the face, as (loop, i); nothing when the two are not consecutive.
std::optional<std::pair<std::size_t, std::size_t>> consecutive(const step::Face& face, const EdgeUse& first,
                                                                const EdgeUse& second) {
    for (std::size_t l = 0; l < face.loops.size(); ++l) {
        const Loop& loop = face.loops[l];
        const std::size_t n = loop.size();
        for (std::size_t i = 0; i < n && n >= 3; ++i)
            if (loop[i] == first && loop[(i + 1) % n] == second) return std::pair{l, i};
    }
    return std::nullopt;
}

// Replaces the two uses at (loop, i) and (loop, i + 1) by one.
void replace_pair(step::Face& face, std::pair<std::size_t, std::size_t> at, const EdgeUse& by) {
    Loop& loop = face.loops[at.first];
    const std::size_t n = loop.size();
    const std::size_t j = (at.second + 1) % n;
    loop[at.second] = by;
    loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(j));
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

}  // namespace

std::uint64_t take_teeth(Polyhedron& p, Id face, double tol, RepairIncidence& incidence) {
    std::uint64_t taken = 0;
    Id f = face;
    std::set<std::pair<Id, Id>> tried;  // (tip, neighbour) pairs whose trial was undone
    for (bool again = true; again && qel::at(p.faces, f);) {
        again = false;
        // Read afresh after every trial: adding faces may move the table.
        for (std::size_t l = 0; l < p.faces[f]->loops.size() && !again; ++l) {
            const std::size_t n = p.faces[f]->loops[l].size();
            if (n < 4) continue;
            for (std::size_t i = 0; i < n && !again; ++i) {
                const EdgeUse out = p.faces[f]->loops[l][i], back = p.faces[f]->loops[l][(i + 1) % n];
                if (out.edge == back.edge || !straight(p, out) || !straight(p, back)) continue;
                const Id a = step::use_start(qel::at(p.edges, out.edge), out);
                const Id tip = step::use_end(qel::at(p.edges, out.edge), out);
                const Id b = step::use_end(qel::at(p.edges, back.edge), back);
                if (a == b) continue;
                const Vec3 &pa = qel::at(p.vertices, a), &pt = qel::at(p.vertices, tip), &pb = qel::at(p.vertices, b);
                const double base = step::distance(pa, pb);
                if (base >= kToothBase * tol ||
                    base >= kToothSharp * std::min(step::distance(pa, pt), step::distance(pt, pb)))
                    continue;
                const std::vector<Id> out_users = incidence.users(out.edge);
                if (out_users.size() != 2 || incidence.users(back.edge) != out_users) continue;
                const Id g = out_users[0] == f ? out_users[1] : out_users[0];
                if (g == f || !qel::at(p.faces, g) || tried.contains({tip, g})) continue;
                // Both loops leave the tooth to the face it pokes into. Its mesh
                // triangle, where the loops run along mesh sides, goes there.
                const std::optional<Id> in_g = triangle_with(p, g, a, tip, b);
                const std::optional<Id> in_f = in_g ? std::nullopt : triangle_with(p, f, a, tip, b);
                // The neighbour runs round its tooth the other way: in at b, out at a.
                const auto at_g = consecutive(*p.faces[g], {back.edge, !back.forward}, {out.edge, !out.forward});
                if (!at_g) continue;

                const FaceSet around = incidence.faces_at_nodes(p, {a, tip, b});
                const std::uint64_t before = count_suspect_faces(p, around, tol);
                begin(p);
                const Journal* trial = p.journal.get();
                const EdgeUse cut = edge_between(p, a, b);
                step::Face taker = *p.faces[f], giver = *p.faces[g];
                replace_pair(taker, {l, i}, cut);
                replace_pair(giver, *at_g, {cut.edge, !cut.forward});
                std::vector<Id> taker_tris = qel::at(p.tris, f), giver_tris = qel::at(p.tris, g);
                const auto move = [](std::vector<Id>& from, std::vector<Id>& to, Id t) {
                    to.insert(std::upper_bound(to.begin(), to.end(), t), t);
                    std::erase(from, t);
                };
                if (in_g) move(giver_tris, taker_tris, *in_g);
                if (in_f) move(taker_tris, giver_tris, *in_f);
                remove_face(p, f);
                remove_face(p, g);
                // A face that was the tooth alone goes: the other face takes the
                // tooth's base from the face across it.
                const bool keeps_taker = !(taker_tris.empty() && in_f), keeps_giver = !(giver_tris.empty() && in_g);
                const Id made = keeps_taker ? add_face(p, std::move(taker), std::move(taker_tris)) : kNoId;
                const Id rest = keeps_giver ? add_face(p, std::move(giver), std::move(giver_tris)) : kNoId;
                bool manifold = false;
                {
                    const TrialView view(incidence, p, trial);
                    manifold = view.no_bad_edges();
                }
                std::uint64_t after = (keeps_taker && face_valid(p, made, tol) ? 1 : 0) + (keeps_giver && face_valid(p, rest, tol) ? 1 : 0);
                for (const Id h : around)
                    if (h != f && h != g && p.faces[h] && face_valid(p, h, tol)) ++after;
                const bool ok = manifold && after <= before;
                if (switch_on("QF_TRACE"))
                    trace_out("take_teeth face " + std::to_string(f) + ": tooth of face " + std::to_string(g) +
                              " at node " + std::to_string(tip) + ": manifold " + (manifold ? "true" : "false") +
                              " suspects " + std::to_string(before) + " -> " + std::to_string(after) + ": " +
                              (ok ? "true" : "false"));
                again = true;
                if (!ok) {
                    rollback(p);
                    tried.insert({tip, g});
                    continue;
                }
                incidence.take_changes(p);
                commit(p);
                ++taken;
                if (!keeps_taker) return taken;
                f = made;
            }
        }
    }
    return taken;
}

}  // namespace qel::facet
