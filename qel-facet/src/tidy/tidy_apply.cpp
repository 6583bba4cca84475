// Applying a tidy proposal. Inside one journal level the planned cuts are made
// (each in a nested level, dropped when it fails or adds bad edges) and the
// working set is forced onto the proposal's surface; a refusal rolls all of it
// back. After that level is kept, the mesh triangles go to the faces that
// carry them, small neighbouring crumbs go to the neighbour that carries them
// best, neighbours of the same surface kind that lie on the new face's surface
// join it, and the new face's borders are smoothed. Each merge into the new
// face makes another face of it; the steps after it follow that face.
#include "qel/facet/tidy/tidy_apply.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/ball_faces.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"
#include "qel/facet/tidy/tidy_smooth.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kCrumbTris = 12;  // faces below this many mesh triangles are crumbs

// The faces sharing an edge with face f, over a fresh incidence map.
FaceSet neighbours_now(const Polyhedron& p, Id f) { return ball::adjacent_faces(p, edge_faces(p.faces), f); }

bool helicoid(const Polyhedron& p, Id f) { return std::holds_alternative<step::Helicoid>(p.faces[f]->surface); }

std::string outcome_text(const ForceResult& r) {
    if (forced(r)) return "Ok(" + real_text(std::get<double>(r)) + ")";
    std::string out = "Err(\"";
    for (const char ch : std::get<std::string>(r)) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\")";
}

// The live face of smallest id whose triangle list holds triangle x.
std::optional<Id> face_holding(const Polyhedron& p, Id x) {
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && f < p.tris.size() && std::find(p.tris[f].begin(), p.tris[f].end(), x) != p.tris[f].end())
            return f;
    return std::nullopt;
}

// The face carrying the merged proposal: the live face of smallest id holding
// its triangle x. A merge into it makes a new face, so it is looked up again
// after every merge that took it as the target.
struct TidyTarget {
    Id x;
    std::optional<Id> face;
    void follow(const Polyhedron& p) { face = face_holding(p, x); }
};

// Gives each crumb next to the target to its best-carrying neighbour; the
// largest move.
double absorb_crumbs(Polyhedron& p, TidyTarget& target, double t) {
    std::vector<Id> crumbs;
    for (const Id c : neighbours_now(p, *target.face))
        if (is_live_face(p, c) && !helicoid(p, c) && qel::at(p.tris, c).size() < kCrumbTris) crumbs.push_back(c);
    double moved = 0;
    for (const Id c : crumbs) {
        if (!target.face) break;
        if (!is_live_face(p, c)) continue;
        const Points pts = tidy_points(p, {c});
        std::optional<Id> best;
        double best_d = 0;
        std::string listing;
        for (const Id n : neighbours_now(p, c)) {
            if (!is_live_face(p, n)) continue;
            const double d = worst_distance(p.faces[n]->surface, pts);
            if (!listing.empty()) listing += ", ";
            listing += "(" + std::to_string(n) + ", " + std::to_string(p.tris[n].size()) + ", " + real_text(10 * d) + ")";
            if (helicoid(p, n) || (n != *target.face && p.tris[n].size() < kCrumbTris) || !(d <= t)) continue;
            if (!best || total_less(d, best_d)) best = n, best_d = d;
        }
        if (switch_on("QF_TRACE"))
            trace_out("crumb " + std::to_string(c) + " (" + std::to_string(p.tris[c].size()) +
                      " tris): neighbours (face, tris, worst mm) [" + listing + "]");
        if (!best) continue;
        const ForceResult r = force_faces(p, {c}, ForceKind::Face, *best, t);
        if (switch_on("QF_TRACE")) trace_out("  → " + std::to_string(*best) + ": " + outcome_text(r));
        if (!forced(r)) continue;
        moved = std::fmax(moved, std::get<double>(r));
        if (*best == *target.face) target.follow(p);
    }
    return moved;
}

// Merges the neighbours of the target on the same kind of surface whose points
// lie within t of its surface; the largest move.
double absorb_same_kind(Polyhedron& p, TidyTarget& target, double t) {
    if (!target.face || !is_live_face(p, *target.face)) return 0;
    const step::Surface s = p.faces[*target.face]->surface;
    double moved = 0;
    for (const Id n : neighbours_now(p, *target.face)) {
        if (!target.face) break;
        if (!is_live_face(p, n) || helicoid(p, n) || p.faces[n]->surface.index() != s.index()) continue;
        if (!(worst_distance(s, tidy_points(p, {n})) <= t)) continue;
        const Id into = *target.face;
        const ForceResult r = force_faces(p, {n}, ForceKind::Face, into, t);
        if (switch_on("QF_TRACE"))
            trace_out("same kind " + std::to_string(n) + " → " + std::to_string(into) + ": " + outcome_text(r));
        if (!forced(r)) continue;
        moved = std::fmax(moved, std::get<double>(r));
        target.follow(p);
    }
    return moved;
}

}  // namespace

ForceResult apply_tidy_candidate(Polyhedron& p, const TidyCandidate& c) {
    const double t = c.work_tol;
    begin(p);
    const std::size_t base_bad = bad_edges(p.faces).size();
    FaceSet work = c.faces;
    if (c.into) work.insert(*c.into);
    for (const TidyCut& cut : c.cuts) {
        begin(p);
        const auto made = split_by_cut(p, cut.face, cut.tris, t);
        if (!made || bad_edges(p.faces).size() > base_bad) {
            rollback(p);
            continue;
        }
        commit(p);
        work.insert(made->begin(), made->end());
    }
    ForceResult moved = force_onto(p, work, c.surface, c.into, 4 * t, t, true);
    if (!forced(moved)) {
        rollback(p);
        return moved;
    }
    commit(p);
    const double m1 = std::get<double>(moved);
    own_triangles(p, t);

    double a = 0;
    double s = 0;
    if (!c.faces.empty()) {
        const Id f0 = *c.faces.begin();
        if (f0 < p.tris.size() && !p.tris[f0].empty()) {
            TidyTarget target{p.tris[f0].front(), std::nullopt};
            target.follow(p);
            if (target.face) {
                a = std::fmax(a, absorb_crumbs(p, target, t));
                a = std::fmax(a, absorb_same_kind(p, target, t));
                if (target.face) s = smooth_borders(p, *target.face, t);
            }
        }
    }
    return std::fmax(std::fmax(m1, a), s);
}

}  // namespace qel::facet
