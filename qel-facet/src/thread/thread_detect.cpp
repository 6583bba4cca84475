// Thread detection. Candidate regions are edge-connected groups of small or
// narrow facets, large enough to carry a thread. A facet is judged by the
// corners of its outline, not by its vertices: where planar-region growth
// merged a straight run of facets (a section of a swept profile), the face has
// many vertices in a row along its sides but only a few corners. For one region, a screw motion is
// fitted to the facets' centroids and normals; its pitch is only a first guess
// (a thread's flanks alone do not fix the advance well), so the pitch is then
// searched over a factor of two either way by how thinly the facets' vertices
// collapse onto one profile curve in the (phase, radius) plane, and refined in
// two narrower sweeps. The profile itself is the median radius in 96 phase
// bins, simplified to a few straight segments from crest to crest.
#include "qel/facet/thread/thread_detect.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <string>
#include <unordered_map>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::size_t kMinGroup = 200;      // facets a candidate region needs
constexpr double kMaxResidual = 0.02;       // median turning residual of a thread
constexpr double kMaxNoiseAllowance = 0.02; // most the residual's noise floor may add to kMaxResidual
constexpr double kMinPitchTols = 6;         // |pitch| below this many tol is a revolved region
constexpr int kPhaseBins = 96;              // phase bins over one pitch
constexpr int kRadialClasses = 64;          // radial classes of the pitch search
constexpr int kSearchTrials = 400;          // pitch trials over [p/2, 2p)
constexpr int kRefineTrials = 200;          // refinement trials over [c - w, c + w)
constexpr double kMinDepthTols = 4;         // a profile shallower than this many tol is no thread
constexpr std::size_t kSmallCorners = 16;           // a face of at most this many corners is small
constexpr std::size_t kThinCorners = 64;            // a thin face has at most this many corners
constexpr double kThinRatio = 0.02;                 // area over squared perimeter of a thin face
constexpr double kCosEndPlane = 0.985;              // |cos| of a facet lying flat in an end plane (10 degrees)
constexpr double kMinFlankCos = 0.1;                // |cos| to the axis of a facet on a flank, at least

// How far a facet is from being tangent to the motion: the turning residual
// (the cosine between its normal and the motion's velocity) is linear in the
// point along the facet up to the velocity's length, so the facet is tangent
// somewhere on it when the signed values at its corners straddle zero, and is
// otherwise as far off as its best corner. A flat facet inscribed in a screw
// surface is tangent to the motion along a line through it, not at its
// centroid: measured at the centroid, a facet spanning a sixteenth of a turn
// about the axis would be off by several hundredths however exact the mesh.
double facet_residual(const Helix& helix, std::span<const Vec3> polygon, const Vec3& normal) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& q : polygon) {
        const Vec3 v = step::add(step::cross(helix.axis, step::sub(q, helix.origin)),
                                 step::scale(helix.axis, helix.pitch / kTwoPi));
        const double t = step::norm(v);
        const double r = t < 1e-300 ? 0 : step::dot(normal, v) / t;
        lo = std::fmin(lo, r);
        hi = std::fmax(hi, r);
    }
    if (!(lo <= hi)) return 0;
    if (lo <= 0 && hi >= 0) return 0;
    return std::min(std::abs(lo), std::abs(hi));
}

// How much of the turning residual is noise: the upper median, over pairs of
// neighbouring inlier facets, of the difference of their residuals. On a
// screw surface the residual is near zero everywhere, so neighbours differ
// only by the tilt that noise gives each facet; a fine noisy mesh (facets a
// few times the noise across) tilts every facet by a few hundredths and
// lifts the median residual past the limit although the facets follow the
// motion. On a surface off the motion the residual changes smoothly from
// facet to facet and the difference stays small.
double residual_noise(const Provider& provider, std::span<const Id> facets, std::span<const std::size_t> inliers,
                      std::span<const double> residuals) {
    // Residuals by facet, for the group's inliers only (a group is a small part
    // of a large model).
    std::unordered_map<Id, double, IdHash> of;
    of.reserve(inliers.size());
    for (std::size_t k = 0; k < inliers.size(); ++k) of.insert_or_assign(facets[inliers[k]], residuals[k]);
    std::vector<double> steps;
    for (const std::size_t i : inliers) {
        const Id f = facets[i];
        if (f >= provider.neighbours.size()) continue;
        const double here = of.at(f);
        for (const Id g : provider.neighbours[f])
            if (const auto it = of.find(g); g > f && it != of.end() && !std::isnan(it->second))
                steps.push_back(std::abs(here - it->second));
    }
    return upper_median(steps).value_or(0);
}

struct PitchSamples {
    std::vector<std::array<double, 3>> coords;  // (axial position, turns, radius)
    std::vector<int> classes;                   // radial class 0..63
};

// (z, turns, radius) about the axis of `helix`.
std::array<double, 3> axial_turns_radius(const Helix& helix, const HelixFrame& frame, const Vec3& q) {
    const Vec3 d = step::sub(q, helix.origin);
    const double z = step::dot(helix.axis, d);
    const double rho = step::norm(step::sub(d, step::scale(helix.axis, z)));
    const double theta = std::atan2(step::dot(frame.r2, d), step::dot(frame.r1, d));
    return {z, theta / kTwoPi, rho};
}

PitchSamples pitch_samples(std::span<const Vec3> points, const Helix& helix) {
    const HelixFrame frame = helix_frame(helix.axis);
    PitchSamples s;
    s.coords.reserve(points.size());
    double rmin = std::numeric_limits<double>::quiet_NaN(), rmax = rmin;
    for (const Vec3& q : points) {
        s.coords.push_back(axial_turns_radius(helix, frame, q));
        const double r = s.coords.back()[2];
        rmin = std::fmin(rmin, r);
        rmax = std::fmax(rmax, r);
    }
    const double span = std::max(rmax - rmin, 1e-300);
    s.classes.reserve(points.size());
    for (const auto& c : s.coords)
        s.classes.push_back(std::min(saturating_cast<int>((c[2] - rmin) / span * kRadialClasses), kRadialClasses - 1));
    for (int& c : s.classes) c = std::max(c, 0);
    return s;
}

// The phase bin of a point at trial pitch x.
int phase_bin(const std::array<double, 3>& c, double x) {
    const double ax = std::abs(x);
    double r = std::fmod(c[0] - c[1] * x, ax);
    if (r < 0) r += ax;
    const int b = saturating_cast<int>(r / ax * kPhaseBins);
    return std::clamp(b, 0, kPhaseBins - 1);
}

std::size_t pitch_score(const PitchSamples& s, double x) {
    std::vector<char> cells(kPhaseBins * kRadialClasses, 0);
    std::size_t marked = 0;
    for (std::size_t i = 0; i < s.coords.size(); ++i) {
        char& cell = cells[static_cast<std::size_t>(phase_bin(s.coords[i], x) * kRadialClasses + s.classes[i])];
        if (!cell) ++marked;
        cell = 1;
    }
    return marked;
}

double refine_pitch(const PitchSamples& s, double c, double w) {
    std::vector<double> trials;
    for (int i = 0; i < kRefineTrials; ++i) trials.push_back(c + (2.0 * i / kRefineTrials - 1) * w);
    trials.push_back(c + w);
    std::vector<double> scores;
    for (const double t : trials) scores.push_back(static_cast<double>(pitch_score(s, t)));
    const double best = *std::min_element(scores.begin(), scores.end());
    std::vector<double> low;
    for (std::size_t i = 0; i < trials.size(); ++i)
        if (scores[i] <= best + 1e-12) low.push_back(trials[i]);
    return low[low.size() / 2];
}

double profile_spread(std::span<const std::array<double, 3>> coords, double x) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> lo(kPhaseBins, nan), hi(kPhaseBins, nan);
    std::vector<char> hit(kPhaseBins, 0);
    for (const auto& c : coords) {
        const auto b = static_cast<std::size_t>(phase_bin(c, x));
        hit[b] = 1;
        lo[b] = std::fmin(lo[b], c[2]);
        hi[b] = std::fmax(hi[b], c[2]);
    }
    double sum = 0;
    for (int b = 0; b < kPhaseBins; ++b)
        if (hit[b]) sum += hi[b] - lo[b];
    return sum;
}

double line_distance(const std::array<double, 2>& q, const std::array<double, 2>& a, const std::array<double, 2>& b) {
    const double bx = b[0] - a[0], by = b[1] - a[1];
    const double qx = q[0] - a[0], qy = q[1] - a[1];
    return std::abs(qx * by - qy * bx) / std::max(std::hypot(bx, by), 1e-300);
}

void simplify_profile(const std::vector<std::array<double, 2>>& pts, std::size_t f, std::size_t l, double t,
                      std::vector<char>& keep) {
    if (l <= f + 1) return;
    std::size_t far = f + 1;
    double best = -1;
    for (std::size_t i = f + 1; i < l; ++i) {
        const double d = line_distance(pts[i], pts[f], pts[l]);
        if (d > best) {
            best = d;
            far = i;
        }
    }
    if (!(best > t)) return;
    keep[far] = 1;
    simplify_profile(pts, f, far, t, keep);
    simplify_profile(pts, far, l, t, keep);
}

// Median radius per non-empty phase bin, rotated to start at the crest and
// closed one pitch on; empty when fewer than 4 bins are filled.
std::vector<std::array<double, 2>> binned_profile(std::span<const Vec3> points, const Helix& helix) {
    const double ap = std::abs(helix.pitch);
    std::vector<std::vector<double>> bins(kPhaseBins);
    for (const Vec3& q : points) {
        const HelixCoords hc = helix_coords(helix, q);
        const int b = std::clamp(saturating_cast<int>(hc.phase / ap * kPhaseBins), 0, kPhaseBins - 1);
        bins[static_cast<std::size_t>(b)].push_back(hc.radius);
    }
    std::vector<std::array<double, 2>> pts;
    for (int b = 0; b < kPhaseBins; ++b) {
        auto& r = bins[static_cast<std::size_t>(b)];
        if (r.empty()) continue;
        pts.push_back({(b + 0.5) * ap / kPhaseBins, *upper_median(r)});
    }
    if (pts.size() < 4) return {};
    std::size_t crest = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (!total_less(pts[i][1], pts[crest][1])) crest = i;
    std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(crest), pts.end());
    const double first = pts[0][0];
    for (auto& p : pts)
        if (p[0] < first) p[0] += ap;
    pts.push_back({first + ap, pts[0][1]});
    return pts;
}

std::vector<ProfileSegment> profile_segments(const std::vector<std::array<double, 2>>& pts, double ap, double tol) {
    if (pts.empty()) return {};
    std::vector<char> keep(pts.size(), 0);
    keep.front() = keep.back() = 1;
    simplify_profile(pts, 0, pts.size() - 1, 0.5 * tol, keep);
    std::vector<std::array<double, 2>> kept;
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (keep[i]) kept.push_back(pts[i]);
    std::vector<ProfileSegment> seg;
    for (std::size_t i = 1; i < kept.size(); ++i)
        seg.push_back({kept[i - 1][0], kept[i - 1][1], kept[i][0], kept[i][1]});
    if (seg.size() >= 3) {
        const std::array<double, 2> a{seg.back()[0], seg.back()[1]};
        const std::array<double, 2> b{seg.front()[2] + ap, seg.front()[3]};
        if (line_distance(kept.back(), a, b) <= 0.5 * tol) {
            seg.front() = {a[0], a[1], b[0], b[1]};
            seg.pop_back();
        }
    }
    return seg;
}

}  // namespace

HelixFrame helix_frame(const Vec3& a) {
    Vec3 e{0, 0, 0};
    const double ax = std::abs(a[0]), ay = std::abs(a[1]), az = std::abs(a[2]);
    if (ax <= ay && ax <= az) e[0] = 1;
    else if (ay > az) e[2] = 1;
    else e[1] = 1;
    const Vec3 c = step::cross(e, a);
    const double len = step::norm(c);
    if (len == 0) return {};
    const Vec3 r1 = step::divide(c, len);
    return {r1, step::cross(a, r1)};
}

double helix_angle(const Helix& helix, const Vec3& q) {
    const HelixFrame f = helix_frame(helix.axis);
    const Vec3 d = step::sub(q, helix.origin);
    return std::atan2(step::dot(f.r2, d), step::dot(f.r1, d));
}

HelixCoords helix_coords(const Helix& helix, const Vec3& q) {
    const auto c = axial_turns_radius(helix, helix_frame(helix.axis), q);
    const double ap = std::abs(helix.pitch);
    double phase = std::fmod(c[0] - helix.pitch * c[1], ap);
    if (phase < 0) phase += ap;
    return {phase, c[2]};
}

std::size_t outline_corners(std::span<const Vec3> polygon) {
    // The direction of each edge of non-zero length, in polygon order.
    std::vector<Vec3> dirs;
    dirs.reserve(polygon.size());
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vec3 d = step::sub(polygon[(i + 1) % polygon.size()], polygon[i]);
        const double len = step::norm(d);
        if (len > 0) dirs.push_back(step::divide(d, len));
    }
    std::size_t corners = 0;
    for (std::size_t i = 0; i < dirs.size(); ++i)
        if (!(step::dot(dirs[i], dirs[(i + 1) % dirs.size()]) >= kCosOneDegree)) ++corners;
    return corners;
}

bool thread_candidate(const ProviderFace& face) {
    if (thin_facet(face)) return true;
    const std::size_t corners = outline_corners(face.vertices);
    if (corners <= kSmallCorners) return true;
    if (corners > kThinCorners) return false;
    const double per = perimeter(face.vertices);
    return per > 0 && face.area / (per * per) < kThinRatio;
}

namespace {

// Edge-connected groups of at least kMinGroup candidates, each ascending.
std::vector<std::vector<Id>> candidate_groups(const Provider& provider, const std::vector<char>& candidate) {
    std::vector<char> seen(provider.faces.size(), 0);
    std::vector<std::vector<Id>> groups;
    for (const Id start : provider.ids) {
        if (!candidate[start] || seen[start]) continue;
        std::vector<Id> group{start};
        seen[start] = 1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i] >= provider.neighbours.size()) continue;
            for (const Id n : provider.neighbours[group[i]])
                if (n < candidate.size() && candidate[n] && !seen[n]) {
                    seen[n] = 1;
                    group.push_back(n);
                }
        }
        if (group.size() < kMinGroup) continue;
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

std::vector<std::vector<Id>> thread_facets(const Provider& provider) {
    // Groups of narrow facets first; then groups that also count merged
    // straight runs by their corners. Such a wide group replaces the narrow
    // groups inside it when there are several of them or they hold less than
    // half of its faces: there the merged runs cut the thread's facets into
    // pieces (a swept thread with many slices per pitch), whereas a chamfer's
    // few merged strips beside one thread of narrow facets stay out of it.
    std::vector<char> narrow(provider.faces.size(), 0), wide(provider.faces.size(), 0);
    for (const Id id : provider.ids) {
        narrow[id] = thin_facet(*provider.faces[id]) ? 1 : 0;
        wide[id] = narrow[id] || thread_candidate(*provider.faces[id]) ? 1 : 0;
    }
    const std::vector<std::vector<Id>> narrow_groups = candidate_groups(provider, narrow);
    std::vector<std::size_t> owner(provider.faces.size(), narrow_groups.size());
    for (std::size_t g = 0; g < narrow_groups.size(); ++g)
        for (const Id f : narrow_groups[g]) owner[f] = g;
    std::vector<char> replaced(narrow_groups.size(), 0);
    std::vector<std::vector<Id>> groups;
    for (auto& g : candidate_groups(provider, wide)) {
        std::size_t held = 0;
        std::vector<std::size_t> inside;
        for (const Id f : g)
            if (owner[f] < narrow_groups.size()) {
                ++held;
                if (std::find(inside.begin(), inside.end(), owner[f]) == inside.end()) inside.push_back(owner[f]);
            }
        if (inside.size() == 1 && 2 * held >= g.size()) continue;
        for (const Id f : g)
            if (owner[f] < narrow_groups.size()) replaced[owner[f]] = 1;
        groups.push_back(std::move(g));
    }
    for (std::size_t g = 0; g < narrow_groups.size(); ++g)
        if (!replaced[g]) groups.push_back(narrow_groups[g]);
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return groups;
}

std::string profile_text(std::span<const ProfileSegment> profile) {
    std::string s = "[";
    for (std::size_t i = 0; i < profile.size(); ++i) {
        if (i) s += ", ";
        s += "(";
        for (int k = 0; k < 4; ++k) {
            if (k) s += ", ";
            append_real(s, round_half_away(profile[i][static_cast<std::size_t>(k)] * 10 * 1000) / 1000);
        }
        s += ")";
    }
    return s + "]";
}

namespace {

// The pitch and profile of a thread on `motion`'s axis through the points,
// none when they do not collapse onto one shallow-enough profile.
std::optional<ThreadFit> profile_fit(const ScrewMotion& motion, std::vector<Vec3> points, double tol) {
    const bool trace = switch_on("QF_TRACE");
    ThreadFit fit;
    fit.points = std::move(points);

    // Pitch search from half to twice the fitted pitch, then two refinements.
    const PitchSamples s = pitch_samples(fit.points, motion);
    const double p = motion.pitch;
    std::vector<double> trials;
    for (int k = 0; k < kSearchTrials; ++k) trials.push_back(p * std::exp2(2.0 * k / kSearchTrials - 1));
    trials.push_back(2 * p);
    std::vector<std::size_t> scores;
    for (const double t : trials) scores.push_back(pitch_score(s, t));
    const double best = static_cast<double>(*std::min_element(scores.begin(), scores.end()));
    double chosen = trials.back();
    for (std::size_t i = 0; i < trials.size(); ++i)
        if (static_cast<double>(scores[i]) <= 1.1 * best) {
            chosen = trials[i];
            break;
        }
    const double w = 0.1 * std::abs(chosen);
    const double p1 = refine_pitch(s, chosen, w);
    const double p2 = refine_pitch(s, p1, w / 100);
    const Helix helix{motion.origin, motion.axis, p2};

    fit.profile = profile_segments(binned_profile(fit.points, helix), std::abs(p2), tol);
    if (trace) trace_out("  refined pitch " + fixed_text(p2 * 10, 4) + " mm, profile " + profile_text(fit.profile));
    if (fit.profile.size() < 2) return std::nullopt;

    double rlo = std::numeric_limits<double>::quiet_NaN(), rhi = rlo;
    for (const ProfileSegment& g : fit.profile) {
        rlo = std::fmin(rlo, std::fmin(g[1], g[3]));
        rhi = std::fmax(rhi, std::fmax(g[1], g[3]));
    }
    const double depth = rhi - rlo;
    if (kMinDepthTols * tol > depth) return std::nullopt;

    const double s0 = profile_spread(s.coords, p2);
    const double s1 = std::fmin(profile_spread(s.coords, 0.8 * p2), profile_spread(s.coords, 1.25 * p2));
    if (trace)
        trace_out("  depth " + fixed_text(depth * 10, 3) + " mm, profile spread " + fixed_text(s0 * 10, 3) +
                  " at the pitch, " + fixed_text(s1 * 10, 3) + " off it");
    if (s0 > 0.5 * s1) return std::nullopt;
    fit.origin = motion.origin;
    fit.axis = motion.axis;
    fit.pitch = p2;
    return fit;
}

}  // namespace

std::optional<ThreadFit> thread_of(const Provider& provider, std::span<const Id> facets, double tol,
                                   bool past_end_planes) {
    const bool trace = switch_on("QF_TRACE");
    std::vector<ScrewSample> samples;
    samples.reserve(facets.size());
    for (const Id f : facets) {
        const ProviderFace& face = provider_face(provider, f);
        samples.push_back({face.centroid, face.normal, 1.0});
    }
    const std::optional<ScrewMotion> motion = fit_screw_motion(samples);
    if (!motion) {
        if (trace) trace_out("thread_of n=" + std::to_string(facets.size()) + ": no motion");
        return std::nullopt;
    }
    std::vector<double> kept;
    for (const std::size_t i : motion->inliers)
        kept.push_back(facet_residual(*motion, provider_face(provider, facets[i]).vertices, samples[i].normal));
    const double m = upper_median(kept).value_or(0);
    if (trace)
        trace_out("thread_of n=" + std::to_string(facets.size()) + " inliers " + std::to_string(kept.size()) +
                  " pitch " + fixed_text(motion->pitch * 10, 4) + " mm residual median " + fixed_text(m, 4));
    if (std::abs(motion->pitch) < kMinPitchTols * tol) return std::nullopt;
    if (m > kMaxResidual) {
        const double noise = std::min(residual_noise(provider, facets, motion->inliers, kept), kMaxNoiseAllowance);
        if (trace) trace_out("  residual noise " + fixed_text(noise, 4));
        if (m > kMaxResidual + noise) return std::nullopt;
    }

    const auto points_of = [&](auto&& keep) {
        std::vector<Vec3> points;
        for (const std::size_t i : motion->inliers) {
            const ProviderFace& face = provider_face(provider, facets[i]);
            if (keep(face)) points.insert(points.end(), face.vertices.begin(), face.vertices.end());
        }
        return points;
    };
    std::vector<Vec3> all = points_of([](const ProviderFace&) { return true; });
    const std::size_t count = all.size();
    std::optional<ThreadFit> fit = profile_fit(*motion, std::move(all), tol);
    if (fit || !past_end_planes) return fit;

    // The group can run on over an end face to the part's outer wall (a noisy
    // tapped block breaks its end faces and its wall into small facets).
    // Facets lying flat in an end plane are inliers of any motion about the
    // axis of a fine pitch, and those on a coaxial cylinder are inliers of any
    // motion about the axis; the wall's radius in a few phase bins spreads the
    // profile at every pitch. So a profile that fails is tried once more
    // without the facets in an end plane and those reaching radially beyond
    // the flanks (facets neither flat across the axis nor along it, which span
    // the thread's radii from root to crest) by more than tol.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const std::size_t i : motion->inliers)
        for (const Vec3& q : provider_face(provider, facets[i]).vertices) {
            const double z = step::dot(motion->axis, q);
            lo = std::fmin(lo, z);
            hi = std::fmax(hi, z);
        }
    const auto in_end_plane = [&](const ProviderFace& face) {
        if (!(std::abs(step::dot(face.normal, motion->axis)) >= kCosEndPlane)) return false;
        bool at_lo = true, at_hi = true;
        for (const Vec3& q : face.vertices) {
            const double z = step::dot(motion->axis, q);
            at_lo = at_lo && z - lo <= tol;
            at_hi = at_hi && hi - z <= tol;
        }
        return at_lo || at_hi;
    };
    double rlo = std::numeric_limits<double>::infinity(), rhi = -rlo;
    for (const std::size_t i : motion->inliers) {
        const ProviderFace& face = provider_face(provider, facets[i]);
        const double c = std::abs(step::dot(face.normal, motion->axis));
        if (!(c >= kMinFlankCos && c < kCosEndPlane)) continue;
        for (const Vec3& q : face.vertices) {
            const double r = helix_coords(*motion, q).radius;
            rlo = std::fmin(rlo, r);
            rhi = std::fmax(rhi, r);
        }
    }
    const auto off_flanks = [&](const ProviderFace& face) {
        if (!(rlo <= rhi)) return false;
        for (const Vec3& q : face.vertices) {
            const double r = helix_coords(*motion, q).radius;
            if (r < rlo - tol || r > rhi + tol) return true;
        }
        return false;
    };
    std::vector<Vec3> inside =
        points_of([&](const ProviderFace& face) { return !in_end_plane(face) && !off_flanks(face); });
    if (inside.size() == count) return std::nullopt;
    if (trace)
        trace_out("  again without the end planes' facets and those beyond the flanks' radii " +
                  fixed_text(rlo * 10, 3) + ".." + fixed_text(rhi * 10, 3) + " mm");
    return profile_fit(*motion, std::move(inside), tol);
}

}  // namespace qel::facet
