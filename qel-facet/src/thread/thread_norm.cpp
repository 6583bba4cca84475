// The profile norm of a modelled thread: its measures (radii, flank angle),
// the phase of its tooth and the node moves onto an ideal ISO 60 degree or
// trapezoidal 30 degree profile of a nominal diameter and pitch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "qel/facet/thread/thread_operations.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kFlankShare = 0.3;       // a profile edge rising more than this share of the depth is a flank
constexpr int kToothSamples = 720;        // phase samples that locate the tooth
constexpr double kIsoHeight = 0.8660254037844386;  // H / P of the ISO 60 degree triangle
constexpr double kTan15 = 0.2679491924311227;      // flank slope of the 30 degree trapezoidal profile

// Radius of a polyline profile of period T at phase u: the first segment that
// reaches u shifted up by whole periods to its start; `fallback` when none.
double radius_at(const std::vector<Vec2>& pts, double T, double u, double fallback) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[i + 1];
        // Rounding up gives the first repeat of u at or after the segment's start: with T = 2, u =
        // 0.5 and a start of 3, s is 4.5. Only the segment's end then needs testing.
        const double s = std::ceil((a[0] - u) / T) * T + u;
        // The tiny floor keeps a vertical step from dividing zero by zero; such a step returns its
        // start radius.
        if (b[0] >= s) return a[1] + (s - a[0]) * (b[1] - a[1]) / std::max(b[0] - a[0], 1e-300);
    }
    return fallback;
}

// The phase of the tooth's middle: the circular mean of the phases where the
// measured profile stands out (external) or in (internal).
double tooth_phase(const ThreadProfile& t, double a, double rmid) {
    // Summing unit vectors lets a tooth straddle the period's border: with a = 2, phases 0.1 and
    // 1.9 average to 0, where a plain mean would give 1.
    double ss = 0, sc = 0;
    for (int k = 0; k < kToothSamples; ++k) {
        const double s = t.polygon[0][0] + a * k / kToothSamples;
        const double r = radius_at(t.polygon, a, s, t.polygon[0][1]);
        if (t.internal ? !(r > rmid) : r > rmid) {
            ss += std::sin(kTwoPi * s / a);
            sc += std::cos(kTwoPi * s / a);
        }
    }
    double c = std::fmod(std::atan2(ss, sc) / kTwoPi * a, a);
    // The arctangent gives a phase between -a/2 and a/2, so negative ones move up a period: with a
    // = 2, -0.5 becomes 1.5.
    if (c < 0) c += a;
    return c;
}

// The six corners of the ideal profile over one pitch P centred on phase ap.
std::vector<Vec2> ideal_corners(std::uint32_t kind, double R, double P, double ap, bool internal) {
    double minor, flat_major, flat_minor;
    if (kind == 1) {
        // With R = 10 and P = 2 the minor radius is 9 and both flats are about 0.732 wide; two
        // flats and two flank runs of 0.268 fill the pitch.
        minor = R - P / 2;
        flat_major = P / 2 - kTan15 * P / 2;
        flat_minor = flat_major;
    } else {
        // With R = 5 and P = 0.8 the minor radius is about 4.567 and the flats are 0.1 and 0.2,
        // which leaves 0.25 of axial run for each flank.
        minor = R - 5.0 / 8 * kIsoHeight * P;
        flat_major = P / 8;
        flat_minor = P / 4;
    }
    // The middle flat is the tooth's crest, which lies at the minor radius on an internal thread
    // and at R on an external one.
    const double r_mid = internal ? minor : R, f_mid = internal ? flat_minor : flat_major;
    const double r_end = internal ? R : minor, f_end = internal ? flat_major : flat_minor;
    return {{ap - P / 2, r_end},         {ap - P / 2 + f_end / 2, r_end}, {ap - f_mid / 2, r_mid},
            {ap + f_mid / 2, r_mid},     {ap + P / 2 - f_end / 2, r_end}, {ap + P / 2, r_end}};
}

// The vector from the axis to q, square to the axis if that has unit length. It is not normalised:
// callers divide by its length and must first rule out a node on the axis.
Vec3 radial_of(const ThreadProfile& t, const Vec3& q) {
    const Vec3 d = step::sub(q, t.origin);
    return step::sub(d, step::scale(t.axis, step::dot(t.axis, d)));
}

}  // namespace

RadialSpan profile_radii(const std::vector<Vec2>& profile) {
    RadialSpan e;
    for (const Vec2& q : profile) {
        e.lo = std::fmin(e.lo, q[1]);
        e.hi = std::fmax(e.hi, q[1]);
    }
    return e;
}

// Averages the half angles of the two profile edges with the greatest radial rise and doubles the
// mean. A lone flank is used by itself, and a profile without flanks gives NaN.
double flank_angle(const std::vector<Vec2>& poly) {
    const RadialSpan r = profile_radii(poly);
    const double h = kFlankShare * (r.hi - r.lo);
    std::vector<std::pair<double, double>> flanks;  // (dr, dx)
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const double dr = std::abs(poly[i + 1][1] - poly[i][1]), dx = std::abs(poly[i + 1][0] - poly[i][0]);
        if (dr > h) flanks.emplace_back(dr, dx);
    }
    if (flanks.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::stable_sort(flanks.begin(), flanks.end(),
                     [](const auto& a, const auto& b) { return total_less(b.first, a.first); });
    const std::size_t taken = std::min<std::size_t>(flanks.size(), 2);
    double sum = 0;
    for (std::size_t i = 0; i < taken; ++i) sum += std::atan2(flanks[i].second, flanks[i].first);
    // The angle is measured from the radial direction: two flanks that rise 0.433 over an axial
    // run of 0.25 are 30 degrees each and give 60.
    return 2 * sum / static_cast<double>(taken) * 180 / std::numbers::pi;
}

// Only proposes moves and leaves the model as it is. Nodes around the thread are shifted by the
// change in profile radius, while the thread's own nodes are placed on the ideal profile itself.
std::vector<std::pair<Id, Vec3>> norm_moves(const Polyhedron& p, const ThreadProfile& t, std::uint32_t kind,
                                           double D, double P, double tol) {
    const double pm = t.pitch, a = std::abs(pm);
    const auto [zmin, zmax] = axial_extent(p, t);
    const double zmid = (zmin + zmax) / 2;
    const RadialSpan r = profile_radii(t.polygon);
    const double rmid = (r.lo + r.hi) / 2;
    const double c = tooth_phase(t, a, rmid);
    // P comes without a sign, so the measured pitch passes on its sign, and with it the hand of
    // the thread.
    const double ps = std::isnan(pm) ? pm : std::copysign(P, pm);
    // Keeps the number of pitches between the tooth's middle and zmid the same under both pitches.
    // The two threads therefore agree at mid height, and the drift from a changed pitch is shared
    // between both ends.
    const double ap = zmid - ps * (zmid - c) / pm;
    const std::vector<Vec2> ideal = ideal_corners(kind, D / 2, P, ap, t.internal);
    const Helix measured{t.origin, t.axis, pm}, fresh{t.origin, t.axis, ps};

    // Substantial faces per node: what a moved node must not leave.
    const Provider provider = build_provider(p);
    const std::set<Id> thread_faces(t.faces.begin(), t.faces.end());
    std::unordered_map<Id, std::vector<Id>, IdHash> holders;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || thread_faces.contains(f)) continue;
        // Thin facets hold no node, since they would otherwise block moves that the substantial
        // faces allow.
        const bool thin = f < provider.faces.size() && provider.faces[f] && thin_facet(*provider.faces[f]);
        if (thin) continue;
        for (const Id v : face_nodes(p, f)) holders[v].push_back(f);
    }
    const auto stays_on_faces = [&](Id v, const Vec3& q) {
        const auto it = holders.find(v);
        if (it == holders.end()) return true;
        for (const Id f : it->second) {
            const auto d = surface_distance(at(p.faces, f)->surface, q);
            // Much tighter than tol, so a moved node stays practically on its faces. A face whose
            // surface gives no distance blocks the move.
            if (!d || *d > tol / 10) return false;
        }
        return true;
    };

    std::vector<Id> thread_nodes;
    for (const Id f : t.faces) {
        const auto nodes = face_nodes(p, f);
        thread_nodes.insert(thread_nodes.end(), nodes.begin(), nodes.end());
    }
    // Adjacent faces share nodes, and a repeated id would produce two moves for one node.
    sort_distinct(thread_nodes);
    const std::set<Id> thread_set(thread_nodes.begin(), thread_nodes.end());
    std::vector<Id> around = ids_not_in(p, provider, thread_faces, thread_set);
    sort_distinct(around);
    const double hw = (r.hi - r.lo) / 2;
    around = nodes_in_band(p.vertices, measured, {zmin, zmax}, {r.lo, r.hi}, hw, around);

    std::vector<std::pair<Id, Vec3>> moves;
    for (const Id v : around) {
        const Vec3& q = at(p.vertices, v);
        // Each profile is read at the phase taken with its own pitch, because the same point has
        // different phases on the two helices.
        const double u_m = helix_coords(measured, q).phase;
        const double u_n = helix_coords(fresh, q).phase;
        const double r_ideal = radius_at(ideal, P, u_n, ideal[0][1]);
        const double r_meas = radius_at(t.polygon, a, u_m, t.polygon[0][1]);
        if (std::abs(r_ideal - r_meas) <= tol / 2) continue;
        const Vec3 radial = radial_of(t, q);
        const double len = step::norm(radial);
        if (len < 1e-12) continue;
        // Shifting by the difference keeps the node's offset from the profile: at radius 9.2, with
        // 9.0 measured and 9.1 ideal, it goes to 9.3.
        const Vec3 moved = step::add(q, step::scale(radial, (r_ideal - r_meas) / len));
        if (stays_on_faces(v, moved)) moves.emplace_back(v, moved);
    }
    for (const Id v : thread_nodes) {
        const Vec3& q = at(p.vertices, v);
        const Vec3 radial = radial_of(t, q);
        const double len = step::norm(radial);
        if (len < 1e-12) continue;
        const auto [u, rq] = helix_coords(fresh, q);
        std::optional<std::size_t> best;
        double best_d = 0, best_w = 0;
        for (std::size_t k = 0; k < ideal.size(); ++k) {
            // Wraps the axial distance to the corner into half a pitch either way, so the nearest
            // repeat is used: with P = 2, a corner at 1.9 and u = 0.1, w is -0.2.
            double w = std::fmod(ideal[k][0] - u + P / 2, P);
            if (w < 0) w += P;
            w -= P / 2;
            const double d = std::hypot(w, ideal[k][1] - rq);
            if (d <= tol && (!best || d < best_d)) {
                best = k;
                best_d = d;
                best_w = w;
            }
        }
        double axial = step::dot(t.axis, step::sub(q, t.origin));
        double radius;
        // A node within tol of a corner slides along the axis onto it, which keeps the profile's
        // edges sharp. Any other node keeps its height and changes only its radius.
        if (best) {
            axial += best_w;
            radius = ideal[*best][1];
        } else {
            radius = radius_at(ideal, P, u, ideal[0][1]);
        }
        // Rebuilding the point from the axis along its old radial direction keeps the node's angle
        // about the axis.
        const Vec3 moved = step::add(step::add(t.origin, step::scale(t.axis, axial)),
                                          step::scale(radial, radius / len));
        // A move that would leave a holding face is dropped whole rather than shortened, so that
        // node stays where it was.
        if (stays_on_faces(v, moved)) moves.emplace_back(v, moved);
    }
    return moves;
}

}  // namespace qel::facet
