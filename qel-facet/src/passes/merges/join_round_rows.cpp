// Join of round rows. A round recognised only in part shows a torus face with
// narrow coaxial cylinder and cone rows beside it. Seen in a half-plane through
// the axis, every ring of a surface of revolution is one profile point, so the
// torus and its true rows lie on one circle near the torus's tube: rows are
// added one at a time while that holds, then the set becomes one torus face.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/round_rows.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_measures.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {
namespace {

using step::Vec2;
using step::Vec3;

// The frame of a torus's profile: axial and radial coordinates about the line
// through `origin` along `w`.
struct Profile {
    Vec3 origin{};
    Vec3 w{};
    // The radial distance comes first, the axial height second. w must have unit length, since h
    // is not divided by it. With origin 0 and w = (0, 0, 1), the point (3, 4, 7) gives {5, 7}.
    Vec2 of(const Vec3& p) const {
        const Vec3 d = step::sub(p, origin);
        const double h = step::dot(d, w);
        const Vec3 radial = step::sub(d, step::scale(w, h));
        return {std::sqrt(step::dot(radial, radial)), h};
    }
};

// The axis of a cylinder or cone face, when the face is one.
std::optional<std::pair<Vec3, Vec3>> row_axis(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return std::nullopt;
    if (const auto* c = std::get_if<step::Cylinder>(&slot->surface)) return std::pair{c->origin, c->axis};
    if (const auto* c = std::get_if<step::Cone>(&slot->surface)) return std::pair{c->origin, c->axis};
    return std::nullopt;
}

bool coaxial_row(const Polyhedron& p, Id f, const step::Torus& t, double tol) {
    const auto axis = row_axis(p, f);
    if (!axis) return false;
    const auto& [origin, a] = *axis;
    if (!(std::abs(step::dot(a, t.axis)) > 0.999999)) return false;
    const Vec3 d = step::sub(t.center, origin);
    const Vec3 off = step::sub(d, step::scale(a, step::dot(d, a)));
    return std::sqrt(step::dot(off, off)) <= 10 * tol;
}

// Corners of one ring fall on nearly the same profile point, so the list holds repeats;
// accepted_fit therefore counts distinct points.
std::vector<Vec2> profile_points(const Polyhedron& p, const FaceSet& region, const Profile& frame) {
    const std::vector<Id> corners = region_vertex_ids(p, region);
    std::vector<Vec2> points;
    points.reserve(corners.size());
    for (const Id v : corners) points.push_back(frame.of(qel::at(p.vertices, v)));
    return points;
}

// The circle of the region's profile when it stays close to the expected tube.
std::optional<Circle2> accepted_fit(const std::vector<Vec2>& points, const Vec2& p0, double minor, double tol) {
    const std::optional<Circle2> fit = fit_circle(points);
    if (!fit) return std::nullopt;
    // A circle passes exactly through three points, so the residual test below proves little with
    // fewer than four; the circle must then lie nearer the expected tube. For minor 2, a centre
    // shift of 0.3 and a radius of 2.1 add up to 0.4: within the 0.5 allowed with four distinct
    // points, beyond the 0.2 allowed with three.
    const double f = count_distinct_points(points, tol, 4) >= 4 ? 0.25 : 0.1;
    const double shift = std::hypot(fit->center[0] - p0[0], fit->center[1] - p0[1]);
    if (!(shift + std::abs(fit->r - minor) <= f * minor)) return std::nullopt;
    // The tube must stay clear of the axis, or the torus would cut through itself.
    if (!(fit->center[0] > fit->r)) return std::nullopt;
    for (const Vec2& q : points)
        if (!(std::abs(std::hypot(q[0] - fit->center[0], q[1] - fit->center[1]) - fit->r) <= 0.2 * tol))
            return std::nullopt;
    return fit;
}

// A corner at which the surface gives no distance counts as off it.
bool corners_on(const Polyhedron& p, const FaceSet& region, const step::Surface& surface, double tol) {
    for (const Id t : tris_of_faces(p.tris, region))
        for (const Id v : qel::at(p.triangles, t)) {
            const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, v));
            if (!d || !(*d <= tol)) return false;
        }
    return true;
}

}  // namespace

FaceSet face_set_neighbours(const Polyhedron& p, const EdgeFaces& incidence, const FaceSet& s) {
    FaceSet out;
    for (const Id f : s) {
        const auto& slot = qel::at(p.faces, f);
        // The ids in s must name live faces; a removed one is an error here, not an empty result.
        if (!slot) fault("face_set_neighbours: removed face");
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& use : loop)
                for (const FaceUse& u : edge_uses(incidence, use.edge))
                    if (!s.contains(u.face)) out.insert(u.face);
    }
    return out;
}

void join_round_rows(Polyhedron& p, double tol, RecognitionResult& result) {
    std::vector<Id> tori;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Torus>(p.faces[f]->surface)) tori.push_back(f);
    EdgeFaces incidence = edge_faces(p.faces);
    // Edges that already lack two opposite uses are gathered once, before the first rewrite, and
    // handed to each rewrite.
    EdgeIdSet known_bad;
    for (const auto& [edge, uses] : incidence)
        if (uses.size() != 2 || uses[0].forward == uses[1].forward) known_bad.insert(edge);

    for (const Id torus : tori) {
        // The ids were gathered before any rewrite, so the slot is checked again.
        const auto& slot = p.faces[torus];
        if (!slot || !std::holds_alternative<step::Torus>(slot->surface)) continue;
        // These are copies because slot refers into p.faces, which the rewrite below changes.
        const step::Surface own = slot->surface;
        const step::Torus t = std::get<step::Torus>(own);

        std::optional<Id> seed;
        // The coaxial row with the most triangles wins, the later one on a tie. It supplies just
        // the origin of the profile frame and still has to pass the fit to join the region.
        for (const Id n : face_set_neighbours(p, incidence, {torus}))
            if (coaxial_row(p, n, t, tol) && (!seed || p.tris[n].size() >= p.tris[*seed].size())) seed = n;
        if (!seed) continue;
        const Profile frame{row_axis(p, *seed)->first, t.axis};
        const Vec2 c = frame.of(t.center);
        // The tube centre expected in the frame. The torus centre may sit slightly off the seed's
        // axis: with major 10 and c = {0.02, 3}, p0 is {10.02, 3}.
        const Vec2 p0{t.major + c[0], c[1]};

        FaceSet region{torus};
        Circle2 last{};
        // After each accepted row the neighbours are taken afresh, so rows that touch the torus
        // only through other rows are reached, and a row refused earlier is tried again with the
        // larger set. The region grows on each repeat, which ends the loop.
        for (bool grew = true; grew;) {
            grew = false;
            for (const Id n : face_set_neighbours(p, incidence, region)) {
                if (!coaxial_row(p, n, t, tol)) continue;
                FaceSet trial = region;
                trial.insert(n);
                const auto fit = accepted_fit(profile_points(p, trial, frame), p0, t.minor, tol);
                if (!fit) continue;
                region = std::move(trial);
                // Kept in step with region, so it is the fit over exactly the faces to be joined.
                last = *fit;
                grew = true;
                break;
            }
        }
        if (region.size() == 1) continue;

        // The recognised torus is kept while all corners lie within tol of it. Otherwise the fit
        // is turned back into space: last.center {10.02, 3} with r 2 gives major 10.02, minor 2
        // and a centre 3 along the axis from frame.origin.
        const step::Surface surface =
            corners_on(p, region, own, tol)
                ? own
                : step::Surface{step::Torus{step::add(frame.origin, step::scale(t.axis, last.center[1])), t.axis,
                                            last.center[0], last.r}};
        // Counted before the rewrite, while the row faces still exist. The region holds one torus
        // and otherwise cylinders and cones, so rows - cones is the number of cylinders.
        std::uint64_t cones = 0;
        for (const Id f : region)
            if (std::holds_alternative<step::Cone>(qel::at(p.faces, f)->surface)) ++cones;
        const std::uint64_t rows = region.size() - 1;
        const RewriteResult outcome = rewrite_faces(p, region, surface, known_bad, tol, &incidence);
        if (switch_on("QF_TRACE"))
            trace_out("  round rows: torus " + std::to_string(torus) + " + " + std::to_string(rows) + " rows -> " +
                      (outcome ? "\trejected " + outcome->message
                               : "R " + fixed_text(last.center[0] * 10, 3) + " r " + fixed_text(last.r * 10, 3)));
        // A set outcome is a refusal, and the counts then stay as they are.
        if (outcome) continue;
        // The counts are unsigned, so the subtraction is capped: taking 3 cones from a count of 2
        // leaves 0 instead of wrapping round.
        result.cones -= std::min(result.cones, cones);
        result.cylinders -= std::min(result.cylinders, rows - cones);
    }
}

}  // namespace qel::facet
