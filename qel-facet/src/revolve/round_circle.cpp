// Round circle refinement. A band on a circle of the profile is usually a
// fillet between coaxial faces already recognised beside it; the designer's
// round touches those faces and has a round radius. The coaxial planes,
// cylinders and cones next to the band become lines of the profile, and the
// round circle fit looks for a circle tangent to the nearby ones with a snapped
// radius that still carries every facet of the band.
#include <algorithm>
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/revolve/profile_fit.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kCoaxialCos = 0.999999999;  // |cos| between axes that count as the same direction
constexpr double kWorstSlack = 1.5;          // a free circle may miss the band by this times its circle
constexpr double kFitTols = 0.25;            // the snapped circle keeps the band within this many tol
constexpr std::size_t kTracedBand = 12;      // bands this large trace their refinement

// The profile line of a coaxial face, nothing for any other face.
std::optional<Line2d> coaxial_line(const step::Surface& s, const Vec3& p, const Vec3& a, double tol) {
    if (const auto* cone = std::get_if<step::Cone>(&s)) {
        const double c = step::dot(a, cone->axis);
        if (!(std::fabs(c) >= kCoaxialCos) || !(step::distance_from_line(cone->origin, p, a) <= tol)) return std::nullopt;
        const double k = cone->taper, sign = c > 0 ? 1.0 : -1.0;
        const double len = std::sqrt(k * k + 1);
        return Line2d{{cone->r, step::dot(a, step::sub(cone->origin, p))}, {sign * k / len, 1 / len}};
    }
    if (const auto* cyl = std::get_if<step::Cylinder>(&s)) {
        if (!(std::fabs(step::dot(a, cyl->axis)) >= kCoaxialCos) || !(step::distance_from_line(cyl->origin, p, a) <= tol))
            return std::nullopt;
        return Line2d{{cyl->r, 0}, {0, 1}};
    }
    if (const auto* plane = std::get_if<step::Plane>(&s)) {
        if (!(std::fabs(step::dot(a, plane->normal)) >= kCoaxialCos)) return std::nullopt;
        return Line2d{{0, step::dot(a, step::sub(plane->origin, p))}, {1, 0}};
    }
    return std::nullopt;
}

std::vector<Line2d> neighbour_lines(const Polyhedron& model, const EdgeFaces& edge_faces, const RoundBand& band,
                                    const Vec3& p, const Vec3& a, double tol) {
    const std::unordered_set<Id, IdHash> members(band.members.begin(), band.members.end());
    std::unordered_set<Id, IdHash> looked;
    std::vector<Line2d> lines;
    for (const Id f : band.members) {
        const auto& face = qel::at(model.faces, f);
        if (!face) continue;
        for (const step::Loop& loop : face->loops)
            for (const step::EdgeUse& use : loop)
                for (const FaceUse& q : edge_uses(edge_faces, use.edge)) {
                    if (members.contains(q.face) || !looked.insert(q.face).second) continue;
                    const auto& other = qel::at(model.faces, q.face);
                    if (!other) continue;
                    if (auto line = coaxial_line(other->surface, p, a, tol)) lines.push_back(*line);
                }
    }
    return lines;
}

double worst_miss(std::span<const Vec2> points, const Circle2& c) {
    double worst = 0;
    for (const Vec2& q : points)
        worst = std::max(worst, std::fabs(std::hypot(q[0] - c.center[0], q[1] - c.center[1]) - c.r));
    return worst;
}

std::optional<Circle2> choose_circle(const RoundBand& band, const std::vector<Line2d>& sel, double tol) {
    const Circle2 start{band.circle.c, band.circle.r};
    const RoundCircleInput in{start, band.samples, band.samples, kFitTols * tol};
    std::vector<std::vector<Line2d>> subsets{sel};
    if (sel.size() >= 2)
        for (const Line2d& l : sel) subsets.push_back({l});
    std::vector<SnappedCircle> fits;
    for (const auto& subset : subsets) fits.push_back(fit_round_circle(in, subset));
    for (const SnappedCircle& f : fits)
        if (f.snapped) return f.snap;
    if (!sel.empty()) {
        const SnappedCircle bare = fit_round_circle(in, {});
        if (bare.snapped) return bare.snap;
    }
    const double w = kWorstSlack * worst_miss(band.samples, start);
    for (std::size_t i = 0; i < subsets.size(); ++i)
        if (!subsets[i].empty() && worst_miss(band.samples, fits[i].free) <= w) return fits[i].free;
    return std::nullopt;
}

void trace_refinement(const RoundBand& band, std::size_t line_count, const std::optional<Circle2>& c, bool fits) {
    std::string line = "round circle n=" + std::to_string(band.members.size()) + ": (";
    append_fixed(line, band.circle.c[0] * 10, 3);
    line += ", ";
    append_fixed(line, band.circle.c[1] * 10, 3);
    line += ") r ";
    append_fixed(line, band.circle.r * 10, 3);
    line += ", " + std::to_string(line_count) + " lines -> ";
    if (c) {
        line += "(";
        append_fixed(line, c->center[0] * 10, 3);
        line += ", ";
        append_fixed(line, c->center[1] * 10, 3);
        line += ") r ";
        append_fixed(line, c->r * 10, 3);
    } else {
        line += "-";
    }
    line += fits ? " fits true" : " fits false";
    trace_out(line);
}

}  // namespace

std::optional<ProfileCircle> refine_round_circle(const ElementFitContext& ctx, const Polyhedron& model,
                                                 const EdgeFaces& edge_faces, const RoundBand& band) {
    const std::vector<Line2d> lines = neighbour_lines(model, edge_faces, band, ctx.p, ctx.a, ctx.tol);
    const std::vector<Line2d> sel = lines_near_point(band.samples, band.circle.c, band.circle.r, lines);
    std::optional<Circle2> chosen = choose_circle(band, sel, ctx.tol);
    if (chosen && !(std::isfinite(chosen->r) && chosen->r > 0 && std::isfinite(chosen->center[0]) &&
                    std::isfinite(chosen->center[1])))
        chosen.reset();

    std::optional<ProfileCircle> circle;
    if (chosen) circle = ProfileCircle{chosen->r, chosen->center};
    const bool fits = circle && std::all_of(band.members.begin(), band.members.end(),
                                            [&](Id f) { return face_fits_element(ctx, *circle, f); });
    if (band.members.size() >= kTracedBand && switch_on("QF_TRACE")) trace_refinement(band, lines.size(), chosen, fits);
    if (!circle || !fits) return std::nullopt;
    if (!band.refittable && !(std::fabs(circle->r - band.circle.r) <= kFitTols * ctx.tol)) return std::nullopt;
    return circle;
}

}  // namespace qel::facet
