// Thread face building. One trial edit covers the whole band: its run-out and
// corner cuts, then one face rewrite per piece (a Helicoid through the piece's
// profile segment, or a Cylinder for a constant-radius segment of a band
// without ramps). The edit is kept when at least one piece became a face, and
// then the facets no segment took are offered as surfaces of revolution about
// the thread axis (the run-out and chamfer rings).
//
// A cut whose reassignment fails leaves the band naming facets the cut
// replaced; those are dropped from the band before the pieces are formed, so
// no rewrite and no offer is handed a removed face. Their parts stay unassigned.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kRangeMargin = 0.01;     // share of the angle span added at each side (at least of 1 radian)
constexpr double kProfileMargin = 0.01;   // share of the used profile length added at each end
constexpr double kMaxTurns = 10000;       // a face of this many turns or more is degenerate
constexpr std::uint8_t kRunoutKinds = 0x3f;

void drop_removed(const Polyhedron& model, std::vector<Id>& facets) {
    std::erase_if(facets, [&](Id f) { return !qel::at(model.faces, f); });
}

step::Surface piece_cylinder(const Polyhedron& model, const ThreadBand& band, const ThreadPiece& piece) {
    std::set<Id> nodes;
    for (const Id f : piece.facets)
        for (const Id v : face_nodes(model, f)) nodes.insert(v);
    double sum = 0;
    for (const Id v : nodes) {
        const Vec3 d = step::sub(qel::at(model.vertices, v), band.origin);
        sum += step::norm(step::sub(d, step::scale(band.axis, step::dot(d, band.axis))));
    }
    return step::Cylinder{band.origin, band.axis, sum / static_cast<double>(nodes.size())};
}

std::string pieces_text(const std::vector<ThreadPiece>& pieces) {
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::to_string(pieces[i].segment) + ", " + std::to_string(pieces[i].facets.size()) + ")";
    }
    return out + "]";
}

}  // namespace

void drop_removed_facets(const Polyhedron& model, ThreadBand& band) {
    for (SegmentGroup& g : band.groups) drop_removed(model, g.facets);
    drop_removed(model, band.rest);
}

namespace {

// The angle range along the helix that the points cover, widened at each side;
// `angle` gives the largest double for a point without an angle.
template <class Angle>
Vec2 helix_range(const std::vector<Vec3>& points, const Angle& angle) {
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (const Vec3& p : points) {
        const double a = angle(p);
        if (a == std::numeric_limits<double>::max()) continue;  // the angle of a NaN point
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    const double margin = kRangeMargin * std::max(hi - lo, 1.0);
    return {lo - margin, hi + margin};
}

// Lengthens the first and last segments of the helicoid's profile polyline as
// far as the points reach along it, and a margin more.
void stretch_profile(step::Helicoid& h, const std::vector<Vec3>& points) {
    const std::vector<Vec2> line = h.profile;
    const std::size_t m = line.size();
    const double last = static_cast<double>(m - 1);
    double vmin = 0, vmax = last;
    for (const Vec3& p : points)
        if (const auto uv = step::helicoid_uv(h, p); uv && !std::isnan((*uv)[1])) {
            vmin = std::min(vmin, (*uv)[1]);
            vmax = std::max(vmax, (*uv)[1]);
        }
    const double dv = kProfileMargin * (vmax - vmin);
    const auto along = [](const Vec2& a, const Vec2& b, double v) {
        return Vec2{a[0] + v * (b[0] - a[0]), a[1] + v * (b[1] - a[1])};
    };
    h.profile.front() = along(line[0], line[1], vmin - dv);
    h.profile.back() = along(line[m - 2], line[m - 1], vmax + dv - (last - 1));
}

}  // namespace

std::optional<step::Surface> thread_piece_surface(const Polyhedron& model, const ThreadBand& band,
                                                  const ThreadPiece& piece, double tol) {
    if (cylinder_segment(band, piece.segment, tol)) return piece_cylinder(model, band, piece);
    const ProfileSegment& s = qel::at(band.profile, piece.segment);

    std::vector<Vec3> points;
    for (const Id f : piece.facets)
        for (const Id v : face_nodes(model, f)) points.push_back(qel::at(model.vertices, v));
    Vec3 sum{0, 0, 0};
    for (const Vec3& p : points) sum = step::add(sum, p);
    const Vec2 range = helix_range(points, [&](const Vec3& p) { return helix_angle(band, piece.segment, p); });

    const double hc = step::dot(band.axis, step::sub(step::divide(sum, static_cast<double>(points.size())), band.origin));
    Vec2 taper{0, 0};
    if (const std::size_t zone = ramp_zone(band, hc); zone > 0) {
        const TaperRamp& r = band.ramps[zone - 1];
        taper = {r.at, r.slope};
    }

    const Vec2 p0{s[0], s[1]}, p1{s[2], s[3]};
    step::Helicoid h{band.origin, band.axis, helix_frame(band.axis).r1, band.pitch, {p0, p1}, range, taper};
    stretch_profile(h, points);
    if (!((range[1] - range[0]) / kTwoPi < kMaxTurns)) return std::nullopt;
    return h;
}

std::optional<step::Surface> thread_strip_surface(const Polyhedron& model, const ThreadBand& band, std::size_t first,
                                                  std::size_t count, const std::vector<Id>& facets) {
    if (count == 0) fault("a thread strip of no segment");
    std::vector<Vec2> line;
    for (std::size_t i = 0; i < count; ++i) {
        const ProfileSegment& s = qel::at(band.profile, first + i);
        if (i == 0) line.push_back({s[0], s[1]});
        line.push_back({s[2], s[3]});
    }
    // Angles unwrapped to the turn of the helix through the polyline's middle.
    const double mid = (line.front()[0] + line.back()[0]) / 2;
    std::vector<Vec3> points;
    for (const Id f : facets)
        for (const Id v : face_nodes(model, f)) points.push_back(qel::at(model.vertices, v));
    const Vec2 range = helix_range(points, [&](const Vec3& p) { return helix_angle_about(band, mid, p); });
    if (!((range[1] - range[0]) / kTwoPi < kMaxTurns)) return std::nullopt;

    step::Helicoid h{band.origin, band.axis, helix_frame(band.axis).r1, band.pitch, std::move(line), range, {0, 0}};
    stretch_profile(h, points);
    return h;
}

void build_thread_faces(Polyhedron& model, ThreadBand band, const EdgeIdSet& known_bad, double tol,
                        RecognitionResult& result, bool strips) {
    const bool trace = switch_on("QF_TRACE");
    begin(model);
    if (!band.ramps.empty())
        if (std::optional<ThreadBand> cut = cut_runout(model, band, tol)) band = std::move(*cut);
    if (std::optional<ThreadBand> cut = cut_thread_corners(model, band, tol)) band = std::move(*cut);
    drop_removed_facets(model, band);

    EdgeFaces incidence = edge_faces(model.faces);
    const std::vector<ThreadPiece> pieces = form_thread_pieces(model, band, incidence, tol);
    if (trace) trace_out("thread pieces " + pieces_text(pieces));
    if (pieces.empty()) {
        rollback(model);
        return;
    }

    // A job is one piece, or a strip: the pieces of `count` consecutive
    // segments as one face, with those pieces to fall back to.
    struct Job {
        ThreadPiece piece;
        std::size_t count = 1;
        std::vector<ThreadPiece> parts;
    };
    std::vector<Job> work;
    const std::size_t n = band.profile.size();
    if (strips && band.ramps.empty() && n >= 2) {
        const std::size_t half = (n + 1) / 2;
        for (const auto& [first, count] : {std::pair{std::size_t{0}, half}, std::pair{half, n - half}}) {
            Job job{{first, {}}, count, {}};
            for (const ThreadPiece& p : pieces)
                if (p.segment >= first && p.segment < first + count) {
                    job.piece.facets.insert(job.piece.facets.end(), p.facets.begin(), p.facets.end());
                    job.parts.push_back(p);
                }
            if (!job.parts.empty()) work.push_back(std::move(job));
        }
        std::reverse(work.begin(), work.end());
    } else {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) work.push_back({*it, 1, {}});
    }

    std::size_t accepted = 0;
    while (!work.empty()) {
        const Job job = std::move(work.back());
        work.pop_back();
        const ThreadPiece& piece = job.piece;
        if (job.count > 1) {
            std::optional<step::Surface> surface =
                thread_strip_surface(model, band, piece.segment, job.count, piece.facets);
            const FaceSet facets(piece.facets.begin(), piece.facets.end());
            const RewriteResult r = surface ? rewrite_faces(model, facets, std::move(*surface), known_bad, tol, &incidence)
                                            : RewriteResult{RewriteError{std::nullopt, "degenerate helix"}};
            if (!r) {
                ++accepted;
                continue;
            }
            if (trace)
                trace_out("thread strip " + std::to_string(piece.segment) + "+" + std::to_string(job.count) +
                          " n=" + std::to_string(piece.facets.size()) + " reject " + r->message + ", piece by piece");
            for (auto it = job.parts.rbegin(); it != job.parts.rend(); ++it) work.push_back({*it, 1, {}});
            continue;
        }
        std::optional<step::Surface> surface = thread_piece_surface(model, band, piece, tol);
        if (!surface) {
            result.messages.push_back("thread: degenerate helix");
            continue;
        }
        const FaceSet facets(piece.facets.begin(), piece.facets.end());
        const RewriteResult r = rewrite_faces(model, facets, std::move(*surface), known_bad, tol, &incidence);
        if (!r) {
            ++accepted;
            continue;
        }
        // Facets that meet only at a corner make no sound face together, as
        // the outline would pass the corner twice: each edge-connected part
        // becomes a face of its own.
        if (r->message == "raw boundary loops touch") {
            const std::vector<FaceSet> parts = edge_connected_parts(model, facets, incidence);
            if (parts.size() > 1) {
                if (trace)
                    trace_out("thread band " + std::to_string(piece.segment) + " n=" +
                              std::to_string(piece.facets.size()) + " split in " + std::to_string(parts.size()));
                for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                    work.push_back({{piece.segment, std::vector<Id>(it->begin(), it->end())}, 1, {}});
                continue;
            }
        }
        if (trace)
            trace_out("thread band " + std::to_string(piece.segment) + " n=" + std::to_string(piece.facets.size()) +
                      " reject " + r->message);
        ++result.refused;
        result.messages.push_back("thread: " + r->message);
    }
    if (accepted == 0) {
        rollback(model);
        return;
    }
    commit(model);
    ++result.thread_bands;
    for (const FaceRegion& offer : find_revolution(model, band.rest, band.origin, band.axis, tol, kRunoutKinds))
        offer_surface(model, offer.faces, offer.surface, known_bad, tol, "thread run-out", result, &incidence);
}

}  // namespace qel::facet
