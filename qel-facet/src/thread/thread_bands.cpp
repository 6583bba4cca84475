// Thread band assignment. A facet belongs to a profile segment when its
// centroid, in the (phase, radius) plane of the helix, lies on the segment
// within 2 tol and every corner lies on the segment's line within tol; phases
// are unwrapped toward the segment's middle so that the cyclic profile reads as
// one straight piece. A facet named with a segment of its own (a part of a
// facet cut along a corner helix, on that segment's side of the cut) goes to it
// when it fits it, else to the first segment it fits. Taken facets grow over
// their neighbours within one pitch of the region's axial range, and each
// segment's facets split into edge-connected strips; a band's turns are how far
// its longest strip winds.
#include "qel/facet/thread/thread_bands.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kCentroidTols = 2;      // a centroid this many tol off a segment's line misses it
constexpr double kProfileSlack = 0.01;   // projection slack of "on the profile"
constexpr double kMinShare = 0.75;       // share of facets that must lie on the profile
constexpr double kMinBandTurns = 1.5;        // turns of the longest strip a band needs

struct Context {
    const Provider& provider;
    const Helix& helix;
    std::span<const TaperRamp> ramps;
    std::span<const ProfileSegment> profile;
    double tol;
    const std::map<Id, std::size_t>& sides;
};

double axial(const Helix& h, const Vec3& q) { return step::dot(h.axis, step::sub(q, h.origin)); }

// (phase unwrapped toward the segment's middle, radius less the ramps) of q
// against segment s: the distance from the segment's line and the projection.
struct OnLine {
    double dist = 0;
    double t = 0;
};
// A given `radius` stands in for q's own distance from the axis.
OnLine against(const Context& c, const ProfileSegment& s, const Vec3& q,
               std::optional<double> radius = std::nullopt) {
    const double ap = std::abs(c.helix.pitch);
    const HelixCoords hc = helix_coords(c.helix, q);
    const double rho = radius.value_or(hc.radius) - ramp_offset(c.ramps, axial(c.helix, q));
    const double mid = (s[0] + s[2]) / 2;
    const double phi = hc.phase + ap * round_half_away((mid - hc.phase) / ap);
    const double hx = s[2] - s[0], hy = s[3] - s[1];
    const double l2 = std::max(hx * hx + hy * hy, 1e-300);
    const double mx = phi - s[0], my = rho - s[1];
    return {std::abs(hx * my - hy * mx) / std::sqrt(l2), (mx * hx + my * hy) / l2};
}

// The facet's middle is taken at its centroid's phase but at the mean of its
// corners' radii: a flat facet spanning a sixteenth of a turn sags inside the
// surface by a sixtieth of its radius at its centroid, which would put a crest
// facet below the crest however exact the mesh. A facet that bridges turns
// still shows at its centroid's phase, half a pitch off its segment.
bool fits(const Context& c, const ProviderFace& face, double radius, std::size_t k) {
    const ProfileSegment& s = c.profile[k];
    const OnLine o = against(c, s, face.centroid, radius);
    if (!(o.dist <= kCentroidTols * c.tol) || !(o.t >= 0 && o.t <= 1)) return false;
    for (const Vec3& v : face.vertices)
        if (!(against(c, s, v).dist <= c.tol)) return false;
    return true;
}

// Near a corner a facet can fit both segments: a flank's first nodes lie
// within tol of the crest's line where the two meet at an angle, and noise
// moves them further toward it. A part cut off on the flank's side of the
// corner helix stays there: were it given to the crest (the first segment it
// fits), the crest would reach across the helix it is bounded by, and its
// outline would run out and back along the cut.
std::optional<std::size_t> segment_of(const Context& c, Id f) {
    const ProviderFace& face = provider_face(c.provider, f);
    double radius = 0;
    for (const Vec3& v : face.vertices) radius += helix_coords(c.helix, v).radius;
    radius /= static_cast<double>(std::max<std::size_t>(face.vertices.size(), 1));
    if (const auto it = c.sides.find(f); it != c.sides.end() && it->second < c.profile.size() &&
                                          fits(c, face, radius, it->second))
        return it->second;
    for (std::size_t k = 0; k < c.profile.size(); ++k)
        if (fits(c, face, radius, k)) return k;
    return std::nullopt;
}

bool on_profile(const Context& c, Id f) {
    for (const Vec3& v : provider_face(c.provider, f).vertices) {
        bool near = false;
        for (const ProfileSegment& s : c.profile) {
            const OnLine o = against(c, s, v);
            if (o.dist <= c.tol && o.t >= -kProfileSlack && o.t <= 1 + kProfileSlack) {
                near = true;
                break;
            }
        }
        if (!near) return false;
    }
    return true;
}

std::optional<ThreadBand> band_of(const Provider& provider, std::span<const Id> region, double tol) {
    const bool trace = switch_on("QF_TRACE");
    std::optional<ThreadFit> fit = thread_of(provider, region, tol);
    if (!fit) return std::nullopt;
    const Helix helix{fit->origin, fit->axis, fit->pitch};
    std::optional<FacetAssignment> a = assign_segments(provider, helix, {}, fit->profile, region, tol);
    if (!a) {
        if (trace) trace_out("  assign failed");
        return std::nullopt;
    }
    double span_max = 0;
    for (const SegmentGroup& g : a->groups) {
        const ProfileSegment& s = fit->profile[g.segment];
        const double m = (s[0] + s[2]) / 2;
        double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
        for (const Id f : g.facets)
            for (const Vec3& q : provider_face(provider, f).vertices) {
                const double theta = helix_angle(helix, q);
                const double k = round_half_away((axial(helix, q) - m) / helix.pitch - theta / kTwoPi);
                const double psi = theta + kTwoPi * k;
                lo = std::fmin(lo, psi);
                hi = std::fmax(hi, psi);
            }
        span_max = std::fmax(span_max, hi - lo);
    }
    const double turns = span_max / kTwoPi;
    if (trace) trace_out("  bands " + std::to_string(a->groups.size()) + " turns " + fixed_text(turns, 2));
    if (turns < kMinBandTurns) return std::nullopt;
    return ThreadBand{std::move(fit->profile), std::move(a->groups), std::move(a->rest), {}, fit->origin,
                      fit->axis, fit->pitch};
}

}  // namespace

double ramp_offset(std::span<const TaperRamp> ramps, double z) {
    double sum = 0;
    for (const TaperRamp& r : ramps)
        if (r.above ? z > r.at : z <= r.at) sum += r.slope * (z - r.at);
    return sum;
}

std::optional<FacetAssignment> assign_segments(const Provider& provider, const Helix& helix,
                                               std::span<const TaperRamp> ramps,
                                               std::span<const ProfileSegment> profile, std::span<const Id> facets,
                                               double tol, const std::map<Id, std::size_t>& sides) {
    const Context c{provider, helix, ramps, profile, tol, sides};
    const double ap = std::abs(helix.pitch);
    std::map<Id, std::size_t> taken;
    FacetAssignment out;
    for (const Id f : facets) {
        if (const auto k = segment_of(c, f)) taken.emplace(f, *k);
        else out.rest.push_back(f);
    }
    std::size_t on = 0;
    for (const Id f : out.rest)
        if (on_profile(c, f)) ++on;
    if (switch_on("QF_TRACE"))
        trace_out("  assign: " + std::to_string(taken.size()) + " of " + std::to_string(facets.size()) +
                  " facets on a segment, " + std::to_string(taken.size() + on) + " on the profile");
    if (kMinShare * static_cast<double>(facets.size()) > static_cast<double>(taken.size() + on)) return std::nullopt;

    // Growth over neighbours within one pitch of the facets' axial range.
    double zlo = std::numeric_limits<double>::quiet_NaN(), zhi = zlo;
    for (const Id f : facets)
        for (const Vec3& q : provider_face(provider, f).vertices) {
            zlo = std::fmin(zlo, axial(helix, q));
            zhi = std::fmax(zhi, axial(helix, q));
        }
    const std::set<Id> rest(out.rest.begin(), out.rest.end());
    std::vector<Id> work;
    for (const auto& [f, k] : taken) work.push_back(f);
    while (!work.empty()) {
        const Id f = work.back();
        work.pop_back();
        if (f >= provider.neighbours.size()) continue;
        for (const Id n : provider.neighbours[f]) {
            if (taken.contains(n) || rest.contains(n)) continue;
            double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
            for (const Vec3& q : provider_face(provider, n).vertices) {
                lo = std::fmin(lo, axial(helix, q));
                hi = std::fmax(hi, axial(helix, q));
            }
            if (!(lo >= zlo - ap && hi <= zhi + ap)) continue;
            if (const auto k = segment_of(c, n)) {
                taken.emplace(n, *k);
                work.push_back(n);
            }
        }
    }

    // Edge-connected strips per segment.
    std::set<Id> grouped;
    for (std::size_t k = 0; k < profile.size(); ++k)
        for (const auto& [start, seg] : taken) {
            if (seg != k || grouped.contains(start)) continue;
            std::vector<Id> piece{start};
            grouped.insert(start);
            for (std::size_t i = 0; i < piece.size(); ++i) {
                if (piece[i] >= provider.neighbours.size()) continue;
                for (const Id n : provider.neighbours[piece[i]]) {
                    const auto it = taken.find(n);
                    if (it == taken.end() || it->second != k || grouped.contains(n)) continue;
                    grouped.insert(n);
                    piece.push_back(n);
                }
            }
            std::sort(piece.begin(), piece.end());
            out.groups.push_back({k, std::move(piece)});
        }
    return out;
}

std::vector<ThreadBand> find_thread_bands(const Polyhedron& model, double tol) {
    const Provider provider = build_provider(model);
    std::vector<ThreadBand> out;
    for (const std::vector<Id>& region : thread_facets(provider))
        if (auto b = band_of(provider, region, tol)) out.push_back(std::move(*b));
    return out;
}

}  // namespace qel::facet
