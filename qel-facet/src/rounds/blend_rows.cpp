// Blend rows. A fillet that runs round an axis is often faceted as a stack of
// narrow rings, and round finding takes each ring for a short round of its own.
// The full rounds that share one axis (within 2 degrees of a coordinate axis)
// form bands; the revolution search about each band's axis, allowed only tori
// and spheres, finds the blend, and the rounds it mostly covers are its rows.
// A piece of 4 or more rows is a blend outright; one of 1 to 3 rows must also
// take the thin faces beside it and sweep an exact circular profile.
#include "qel/facet/rounds/blend_rows.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/revolve/profile_tools.hpp"
#include "qel/facet/rewrite/face_measures.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kHalfTurn = 180;                // a round sweeping this far may seed a band
constexpr std::size_t kMinMembers = 4;           // rounds a band needs
constexpr std::size_t kSureRows = 4;             // rows that make a piece a blend without further test
constexpr std::uint8_t kBlendKinds = kind_torus | kind_sphere;
constexpr double kRoundFitTols = 0.25;           // an exact round keeps its points this close to the circle

std::vector<std::size_t> rows_of(const BlendBand& band, const std::vector<Shape>& rounds, const FaceSet& piece) {
    std::vector<std::size_t> rows;
    for (const std::size_t m : band.members) {
        const auto& facets = rounds[m].facets;
        std::size_t in = 0;
        for (const Id f : facets) in += piece.contains(f) ? 1 : 0;
        if (facets.size() < 2 * in) rows.push_back(m);
    }
    return rows;
}

void trace_rows(const BlendBand& band, const std::vector<Shape>& rounds, const step::Surface& surface,
                const std::vector<std::size_t>& rows) {
    std::string line = "blend rows: " + std::to_string(rows.size()) + " of " + std::to_string(band.members.size()) +
                       " rows on " + step::to_text(surface) + ": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Shape& s = rounds[rows[i]];
        if (i) line += ", ";
        line += "(" + std::to_string(s.facets.size()) + ", " + real_text(round_half_away(s.sweep)) + ", " +
                real_text(round_half_away(s.centre[2] * 100) / 10) + ")";
    }
    trace_out(line + "]");
}

// The thin faces beside the piece, outside every round, that lie on its surface.
FaceSet faces_beside(const Provider& provider, const FaceSet& piece, const std::unordered_set<Id, IdHash>& round_facets,
                     const step::Surface& surface, double tol) {
    FaceSet grown;
    std::vector<Id> stack(piece.begin(), piece.end());
    while (!stack.empty()) {
        const Id f = stack.back();
        stack.pop_back();
        if (f >= provider.neighbours.size()) continue;
        for (const Id e : provider.neighbours[f]) {
            if (piece.contains(e) || round_facets.contains(e) || grown.contains(e)) continue;
            const ProviderFace& pf = provider_face(provider, e);
            if (!thin_facet(pf)) continue;
            const bool on = std::all_of(pf.vertices.begin(), pf.vertices.end(), [&](const Vec3& v) {
                const auto d = surface_distance(surface, v);
                return d && *d <= tol;
            });
            if (!on) continue;
            grown.insert(e);
            stack.push_back(e);
        }
    }
    return grown;
}

bool exact_round(const Provider& provider, const BlendBand& band, const std::vector<Shape>& rounds,
                 const std::unordered_set<Id, IdHash>& round_facets, const FaceRegion& piece,
                 const std::vector<std::size_t>& rows, double tol) {
    const FaceSet beside = faces_beside(provider, piece.faces, round_facets, piece.surface, tol);
    std::size_t row_facets = 0;
    for (const std::size_t r : rows) row_facets += rounds[r].facets.size();
    if (switch_on("QF_TRACE"))
        trace_out("  exact round: " + std::to_string(row_facets) + " row facets, " + std::to_string(beside.size()) +
                  " facets beside on it");
    if (2 * beside.size() < row_facets) return false;
    FaceSet all = piece.faces;
    all.insert(beside.begin(), beside.end());
    return exact_round_profile(provider, all, rounds[band.seed].centre, band.axis, tol);
}

}  // namespace

std::vector<BlendBand> blend_bands(const std::vector<Shape>& rounds, double tol, double angle_tol_deg) {
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < rounds.size(); ++i)
        if (rounds[i].full || rounds[i].sweep >= kHalfTurn) seeds.push_back(i);
    const double min_cos = std::cos(angle_tol_deg * std::numbers::pi / 180);
    std::unordered_set<std::size_t> seen;
    std::vector<BlendBand> bands;
    for (const std::size_t s : seeds) {
        if (seen.contains(s)) continue;
        const Shape& seed = rounds[s];
        const auto axis = snap_to_coordinate_axis(seed.axis);
        if (!axis) continue;
        BlendBand band{s, *axis, {}};
        for (const std::size_t t : seeds) {
            if (t != s && (seen.contains(t) || !(std::fabs(step::dot(seed.axis, rounds[t].axis)) >= min_cos) ||
                           !(step::distance_from_line(rounds[t].centre, seed.centre, seed.axis) <= tol)))
                continue;
            band.members.push_back(t);
        }
        seen.insert(band.members.begin(), band.members.end());
        if (band.members.size() >= kMinMembers) bands.push_back(std::move(band));
    }
    return bands;
}

std::unordered_set<Id, IdHash> blend_rows(const Polyhedron& model, const std::vector<Shape>& rounds, double tol,
                                          double angle_tol_deg) {
    const std::vector<BlendBand> bands = blend_bands(rounds, tol, angle_tol_deg);
    std::unordered_set<Id, IdHash> out;
    if (bands.empty()) return out;
    // Every band's search reads the same unchanged model: one provider and one
    // incidence map serve them all.
    const Provider provider = build_provider(model);
    std::vector<std::vector<FaceRegion>> pieces;
    {
        const EdgeFaces incidence = edge_faces(model.faces);
        pieces = parallel_map(bands.size(), [&](std::uint64_t i) {
            const BlendBand& band = bands[i];
            std::vector<Id> facets;
            for (const std::size_t m : band.members)
                facets.insert(facets.end(), rounds[m].facets.begin(), rounds[m].facets.end());
            return find_revolution(model, provider, incidence, facets, rounds[band.seed].centre, band.axis, tol,
                                   kBlendKinds);
        });
    }

    std::unordered_set<Id, IdHash> round_facets;
    for (const Shape& s : rounds) round_facets.insert(s.facets.begin(), s.facets.end());
    for (std::size_t b = 0; b < bands.size(); ++b)
        for (const FaceRegion& piece : pieces[b]) {
            if (!std::holds_alternative<step::Torus>(piece.surface) && !std::holds_alternative<step::Sphere>(piece.surface))
                continue;
            const auto rows = rows_of(bands[b], rounds, piece.faces);
            if (switch_on("QF_TRACE")) trace_rows(bands[b], rounds, piece.surface, rows);
            if (rows.empty()) continue;
            if (rows.size() >= kSureRows || exact_round(provider, bands[b], rounds, round_facets, piece, rows, tol))
                out.insert(rows.begin(), rows.end());
        }
    return out;
}

bool exact_round_profile(const Provider& provider, const FaceSet& facets, const Vec3& c, const Vec3& a, double tol) {
    std::vector<Vec2> points;
    for (const Id f : facets)
        for (const Vec3& v : provider_face(provider, f).vertices) points.push_back(profile_point(c, a, v));
    if (count_distinct_points(points, tol, 4) < 4) return false;
    const auto circle = fit_circle(points);
    if (!circle || !std::isfinite(circle->r) || !(circle->r > tol)) return false;
    for (const Vec2& q : points)
        if (std::fabs(std::hypot(q[0] - circle->center[0], q[1] - circle->center[1]) - circle->r) > kRoundFitTols * tol)
            return false;
    const auto line = point_stats_2d(points);
    if (!line) return true;
    const bool straight = std::all_of(points.begin(), points.end(), [&](const Vec2& q) {
        return std::fabs((q[0] - line->p[0]) * line->n[0] + (q[1] - line->p[1]) * line->n[1]) <= tol;
    });
    return !straight;
}

}  // namespace qel::facet
