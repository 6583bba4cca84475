// The ball of a side pair and the faces it sweeps: the radius from the seed's
// points, then the region grown from the seed through faces on the ball, with
// the faces at its border split along the ball or merged into a side.
#include <algorithm>
#include <cmath>
#include <compare>
#include <string>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/ball_faces.hpp"
#include "qel/facet/blends/ball_moves.hpp"
#include "qel/facet/blends/rolling_balls.hpp"
#include "blends/ball_heads.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet::ball {
namespace {

using step::Vec3;

// Fits the radius of a ball touching two side surfaces, then collects the faces that lie on that
// ball, changing the model where a face lies only partly on it. find_ball settles signs, radius
// and caps, and grow_ball_region needs all three. There a Grow object alternates two steps: grow
// floods across faces that are wholly on the ball, and border_face splits a border face or merges
// it into a side. Both share the model, the ids in Attempt and the edge map in PassState, so a
// change to the faces must leave st.map current and a failed try must be undone with restore.
std::string sign_text(double s) { return s > 0 ? "1" : "-1"; }

std::string caps_text(const std::vector<ProfileCaps>& caps) {
    std::string out = "[";
    bool first = true;
    for (const CapTraceItem& c : cap_trace_items(caps)) {
        if (!first) out += ", ";
        first = false;
        out += "(" + real_text(c.t0) + ".." + real_text(c.t1);
        if (c.defined)
            out += " at [" + real_text(c.point[0]) + ", " + real_text(c.point[1]) + ", " + real_text(c.point[2]) + "]";
        out += ")";
    }
    return out + "]";
}

// The distance counted towards the ball's side must lie strictly between -tol and tol + r. With
// tol 0.01, r 0.5 and s -1, d = -0.2 gives 0.2 and passes, while d = 0.02 gives -0.02 and fails.
bool band(double s, double d, double tol, double r) { return -tol < s * d && s * d < tol + r; }

}  // namespace

std::optional<BallContext> find_ball(const Polyhedron& p, Id seed, const std::vector<Vec3>& points, double r,
                                     Id a, Id b, double tol, bool trace) {
    BallContext ball;
    ball.frame.a = live(p, a).surface;
    ball.frame.b = live(p, b).surface;
    // The signs come first because the band test and the ball centres below are worked out from
    // them.
    const SideOfPoints on_a = side_of_points(points, tol, r, ball.frame.a);
    const SideOfPoints on_b = side_of_points(points, tol, r, ball.frame.b);
    if (!on_a.accepted || !on_b.accepted) {
        if (trace) trace_out(pair_head(seed, a, b) + ": not between");
        return std::nullopt;
    }
    ball.frame.sa = on_a.sign;
    ball.frame.sb = on_b.sign;
    std::vector<Vec3> band_points;
    for (const Vec3& q : points) {
        const auto da = signed_distance(ball.frame.a, q);
        const auto db = signed_distance(ball.frame.b, q);
        if (da && db && band(ball.frame.sa, da->d, tol, r) && band(ball.frame.sb, db->d, tol, r))
            band_points.push_back(q);
    }
    // The given r is only the starting guess. Each of the four rounds places a ball of the current
    // radius for every band point and takes the median distance from point to centre as the next
    // radius, so a few stray points don't pull it away.
    ball.frame.r = r;
    for (int round = 0; round < 4; ++round) {
        std::vector<double> values;
        for (const Vec3& q : band_points) {
            Vec3 x = q;
            if (const auto c = ball_centre(ball.frame, x)) values.push_back(step::norm(step::sub(q, *c)));
        }
        // The share is measured against all points, not just those in the band: of 10 points at
        // least 6 must yield a centre. The empty test also protects the median lookup below.
        if (values.empty() || static_cast<double>(values.size()) < 0.6 * static_cast<double>(points.size()))
            return std::nullopt;
        // strong_order ranks NaN too, whereas a plain < on NaN would break the ordering std::sort
        // relies on.
        std::sort(values.begin(), values.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
        ball.frame.r = values[values.size() / 2];
    }
    // Rounds to three decimals only when that moves the radius by no more than a tenth of tol.
    // With tol 0.001, 0.30004 becomes 0.3, but 0.3003 stays.
    const double snapped = std::round(ball.frame.r * 1000) / 1000;
    if (std::abs(snapped - ball.frame.r) <= 0.1 * tol) ball.frame.r = snapped;
    // A result more than a tenth away from the starting radius is refused: from r 0.3, a fitted
    // 0.34 fails because 0.04 exceeds 0.03.
    if (std::abs(ball.frame.r - r) > 0.1 * r) {
        if (trace)
            trace_out(pair_head(seed, a, b) + ": r " + fixed_text(ball.frame.r * 10, 3) + " vs " +
                      fixed_text(r * 10, 3));
        return std::nullopt;
    }
    // The caps depend on the radius, so they are computed only once it is final.
    ball.caps = profile_caps(ball.frame.r, ball.frame.a, ball.frame.sa, ball.frame.b, ball.frame.sb);
    const bool any_cap =
        std::any_of(ball.caps.begin(), ball.caps.end(), [](const ProfileCaps& c) { return !c.ranges.empty(); });
    if (any_cap && trace)
        trace_out(radius_head(seed, a, b, ball.frame.r) + ": sides " + sign_text(ball.frame.sa) + " " +
                  sign_text(ball.frame.sb) + ", profile caps " + caps_text(ball.caps));
    // When neither side is an extrusion, the seed must lie on the ball with all the nodes asked
    // for, and border_face makes no split that leaves the rest on the face's own surface.
    ball.no_extrusion = !std::holds_alternative<step::Extrusion>(ball.frame.a) &&
                        !std::holds_alternative<step::Extrusion>(ball.frame.b);
    return ball;
}

namespace {

// One try at growing a region: the model, the ball and what the pass keeps.
struct Grow {
    Polyhedron& p;
    const BallContext& ball;
    Attempt& at;
    double tol;
    PassState& st;
    FaceSet region;
    std::vector<Id> stack;

    TriangleOnBallCtx on_ball_ctx() const { return {p, ball.caps, ball.frame, tol, st.corners}; }
    // A vertex listed in st.corners never counts as on the ball, however small its gap.
    bool vertex_on_ball(Id v) const {
        return ball_gap(ball.caps, ball.frame, qel::at(p.vertices, v)) <= tol && !st.corners.contains(v);
    }
    bool tri_on_ball(Id t) const { return triangle_on_ball(on_ball_ctx(), t); }
    // The edge map describes the faces being replaced, so it is rebuilt together with the model.
    void restore(Polyhedron copy) {
        p = std::move(copy);
        st.map = edge_faces(p.faces);
    }
    // Only the first copy is kept, so later changes in the same attempt don't overwrite the
    // earliest state.
    void keep_backup(Polyhedron copy) {
        if (!at.backup) at.backup = std::move(copy);
    }
    // Putting the face on the stack as well makes the next grow look at its neighbours.
    void join(Id f) {
        region.insert(f);
        stack.push_back(f);
    }
    // The ball part of x (its largest connected piece) and the rest.
    std::pair<std::vector<Id>, std::vector<Id>> ball_split(Id x) const {
        std::vector<Id> on, rest;
        for (Id t : qel::at(p.tris, x)) (tri_on_ball(t) ? on : rest).push_back(t);
        triangle_components(p, on, rest);
        return {std::move(on), std::move(rest)};
    }
    // Splits face x into (first, second) on x's own surface; nothing on a refusal.
    std::variant<std::vector<Id>, std::string> split(Id x, std::vector<Id> first, std::vector<Id> second) {
        // The surface is copied before regroup_n changes the model. Callers read id 0 of the
        // result as the first piece and id 1 as the second, so the order of the pieces matters.
        const step::Surface s = live(p, x).surface;
        return regroup_n(p, {x}, {Piece{std::move(first), s}, Piece{std::move(second), s}});
    }
    // The rewrite of `faces` onto `surface` succeeded and left a last face on it.
    // The surface is taken by value: callers pass the surface of one of `faces`,
    // which the rewrite removes.
    std::optional<std::string> rewrite_onto(const FaceSet& faces, const step::Surface surface) {
        const RewriteResult r = rewrite_faces(p, faces, surface, st.bad, tol, &st.map);
        if (r) return reject_text(*r);
        // Callers take the last slot of p.faces as the new face, so the rewrite counts as failed
        // unless that slot holds a live face on the wanted surface.
        const auto& last = p.faces.back();
        if (!last || !surface_eq(last->surface, surface)) return std::string("faces renumbered");
        return std::nullopt;
    }
    void grow();
    bool border_face(Id x);
};

void Grow::grow() {
    while (!stack.empty()) {
        const Id g = stack.back();
        stack.pop_back();
        for (Id h : adjacent_faces(p, st.map, g)) {
            if (h == at.a || h == at.b || region.contains(h) || st.consumed.contains(h)) continue;
            // A single vertex off the ball keeps h out of the region; such a face can still be
            // divided by border_face.
            const auto nodes = region_vertex_ids(p, FaceSet{h});
            if (std::all_of(nodes.begin(), nodes.end(), [&](Id v) { return vertex_on_ball(v); })) join(h);
        }
    }
}

// Works on one border face; true when it changed the model.
bool Grow::border_face(Id x) {
    // Taken before any try, because nb is still read after x has been split and the map rebuilt.
    const FaceSet nb = adjacent_faces(p, st.map, x);
    const std::vector<Id> tris = qel::at(p.tris, x);
    struct Candidate {
        std::vector<Id> ball_part, support;
    };
    std::vector<Candidate> plan;
    Id support_side = 0;
    // Triangles on both the ball and the side can go either way, so two divisions are built. With
    // triangle 1 on the ball only, 2 on both and 3 on the side only, by_ball gives {1, 2} and {3},
    // by_side {1} and {2, 3}. A triangle on neither makes both invalid. The first side with a
    // valid division is used and the other is not examined.
    for (Id s : {at.a, at.b}) {
        const auto on_s = [&](Id t) { return triangle_on_face(p, tol, s, t); };
        Candidate by_ball, by_side;
        for (Id t : tris) {
            (tri_on_ball(t) ? by_ball.ball_part : by_ball.support).push_back(t);
            (on_s(t) ? by_side.support : by_side.ball_part).push_back(t);
        }
        const auto valid = [&](const Candidate& c) {
            return !c.ball_part.empty() && !c.support.empty() &&
                   std::all_of(c.ball_part.begin(), c.ball_part.end(), [&](Id t) { return tri_on_ball(t); }) &&
                   std::all_of(c.support.begin(), c.support.end(), on_s);
        };
        if (valid(by_ball)) plan.push_back(std::move(by_ball));
        if (valid(by_side)) plan.push_back(std::move(by_side));
        if (!plan.empty()) {
            support_side = s;
            break;
        }
    }
    // Separate from the plan: a neighbouring side that carries all of x can absorb it whole if no
    // division works out.
    std::optional<Id> whole;
    for (Id s : {at.a, at.b})
        if (nb.contains(s) &&
            std::all_of(tris.begin(), tris.end(), [&](Id t) { return triangle_on_face(p, tol, s, t); })) {
            whole = s;
            break;
        }
    const std::string head = "rolling ball " + std::to_string(at.seed) + ": face " + std::to_string(x);
    if (!plan.empty() || whole) {
        // This copy undoes failed tries and, after a success, is offered as the attempt's backup.
        Polyhedron copy = clone_polyhedron(p);
        std::string reason;
        std::optional<Id> ball_part;
        bool done = false, side_took_part = false;
        Id side = support_side;
        for (const Candidate& c : plan) {
            const step::Surface s_surface = live(p, support_side).surface;
            auto ids = split(x, c.ball_part, c.support);
            if (const auto* text = std::get_if<std::string>(&ids)) {
                reason = *text;
            } else {
                // regroup_n is not given the map, so it must be refreshed before rewrite_onto uses
                // it.
                st.map = edge_faces(p.faces);
                const auto& got = std::get<std::vector<Id>>(ids);
                // If x touched the side, its support piece is merged with the side face; otherwise
                // the piece becomes a face of its own on the side's surface. With side 4 and
                // pieces 20 and 21, the rewrite takes {4, 21} or just {21}.
                const bool with_side = nb.contains(support_side);
                const FaceSet faces = with_side ? FaceSet{support_side, got.at(1)} : FaceSet{got.at(1)};
                const auto failed = rewrite_onto(faces, s_surface);
                // The ball piece must also have survived the rewrite under its id, since that id
                // is about to join the region.
                if (!failed && is_live(p, got.at(0))) {
                    done = true;
                    side_took_part = with_side;
                    ball_part = got.at(0);
                    break;
                }
                reason = failed ? *failed : std::string("faces renumbered");
            }
            // Restores from a clone so that the copy remains for the next candidate and for the
            // backup.
            restore(clone_polyhedron(copy));
        }
        // Here x goes entirely into the side, so there is no ball part and the region doesn't
        // grow.
        if (!done && whole) {
            const auto failed = rewrite_onto(FaceSet{*whole, x}, live(p, *whole).surface);
            if (failed) reason = *failed;
            done = !failed;
            side_took_part = done;
            side = *whole;
        }
        if (!done) {
            restore(std::move(copy));
            if (st.trace) trace_out(head + " not split: " + reason);
            return false;
        }
        // The merge removed the side's old face, so at.a or at.b must move to the new id; later
        // neighbour and side tests read it.
        std::optional<Id> new_id;
        if (side_took_part) {
            new_id = p.faces.size() - 1;
            (side == at.a ? at.a : at.b) = *new_id;
        }
        if (ball_part) join(*ball_part);
        keep_backup(std::move(copy));
        if (st.trace)
            trace_out(head + (ball_part ? " split, its rest onto" : " into") + " support " + std::to_string(side) +
                      " (" + (new_id ? "Some(" + std::to_string(*new_id) + ")" : std::string("None")) + ")");
        return true;
    }
    // Reached when x fits no side, in whole or in part. With an extrusion among the sides, x may
    // still be cut along the ball, both pieces keeping x's surface.
    if (ball.no_extrusion) return false;
    auto [on, rest] = ball_split(x);
    if (on.empty()) return false;
    Polyhedron copy = clone_polyhedron(p);
    const auto ids = split(x, std::move(on), std::move(rest));
    const auto* got = std::get_if<std::vector<Id>>(&ids);
    if (!got || !is_live(p, got->at(0))) {
        restore(std::move(copy));
        return false;
    }
    st.map = edge_faces(p.faces);
    join(got->at(0));
    keep_backup(std::move(copy));
    if (st.trace) trace_out(head + " split, its ball part " + std::to_string(got->at(0)) + " joins");
    return true;
}

}  // namespace

std::optional<FaceSet> grow_ball_region(Polyhedron& p, const BallContext& ball, Attempt& at, std::size_t n,
                                        double tol, PassState& st) {
    Grow g{p, ball, at, tol, st, {}, {}};
    // Counts how many of the seed's vertices lie on the ball, to be compared with the n the caller
    // asks for.
    const std::vector<Id> nodes = region_vertex_ids(p, FaceSet{at.seed});
    const auto on = static_cast<std::size_t>(
        std::count_if(nodes.begin(), nodes.end(), [&](Id v) { return g.vertex_on_ball(v); }));
    const std::string head = radius_head(at.seed, at.a, at.b, ball.frame.r);
    if (on < n) {
        // With an extrusion side, a partly fitting seed is accepted from 60 percent: for n = 10, 7
        // nodes lead to a split and 5 to a refusal. Without one, even 9 are refused.
        if (ball.no_extrusion || static_cast<double>(on) < 0.6 * static_cast<double>(n)) {
            if (st.trace) {
                double worst = 0;
                // This gap ignores st.corners, so the value shown can be within tol when corner
                // vertices caused the refusal.
                for (Id v : nodes) worst = std::max(worst, ball_gap(ball.caps, ball.frame, qel::at(p.vertices, v)));
                trace_out(head + ": seed off " + fixed_text(worst * 10, 4) + " mm");
            }
            return std::nullopt;
        }
        auto [part, rest] = g.ball_split(at.seed);
        // Recorded now because part is moved away by the split.
        const bool empty = part.empty();
        Polyhedron copy = clone_polyhedron(p);
        const auto ids = g.split(at.seed, std::move(part), std::move(rest));
        const auto* got = std::get_if<std::vector<Id>>(&ids);
        if (empty || !got || !is_live(p, got->at(0))) {
            g.restore(std::move(copy));
            const auto* refusal = std::get_if<std::string>(&ids);
            if (st.trace)
                trace_out(head + ": seed partly off (" + std::to_string(on) + " of " + std::to_string(n) +
                          " nodes), not split: empty " + (empty ? "true" : "false") + " " +
                          (refusal ? "Some(" + quoted_text(*refusal) + ")" : std::string("None")));
            return std::nullopt;
        }
        st.map = edge_faces(p.faces);
        // This is the attempt's first change, so the backup is set outright and later keep_backup
        // calls leave it alone.
        at.backup = std::move(copy);
        if (st.trace) trace_out(head + ": seed split, its ball part " + std::to_string(got->at(0)));
        // The old seed face has been replaced, so the attempt goes on with its ball piece.
        at.seed = got->at(0);
    }
    g.join(at.seed);
    for (;;) {
        g.grow();
        // Recomputed each round, since border_face can change the sides, the region and the map.
        // Sorting removes repeats and fixes the order of the tries.
        std::vector<Id> border = region_neighbours({g.region, at.a, at.b, st.consumed, p, st.map});
        sort_distinct(border);
        bool changed = false;
        // An earlier change in this sweep may have removed x, hence the liveness test first.
        for (Id x : border)
            if (is_live(p, x) && g.border_face(x)) changed = true;
        // A sweep without changes adds nothing to the stack, so another round would find the same
        // border.
        if (!changed) return g.region;
    }
}

}  // namespace qel::facet::ball
