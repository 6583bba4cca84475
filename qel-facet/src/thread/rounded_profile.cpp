// The rounded thread profile. When nine in ten samples lie on the ideal
// trapezoid it stands. Otherwise the samples are binned finely over one pitch
// (median per bin, gaps interpolated round the circle, a five-bin median
// smoothing), and the measured points that leave the ideal profile in runs of
// at least three replace it there; a run of one or two is taken for noise. The
// points are simplified (Douglas-Peucker at tol / 2), thinned to 3 tol apart,
// near-level pairs are squared onto the samples' mean radius or a coaxial
// cylinder's radius, and corners move onto the samples where they agree. The
// model is not changed.
#include "qel/facet/thread/rounded_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qel/core/env.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"

namespace qel::facet {

namespace {

constexpr double kFitShare = 0.9;          // share of samples within tol that keeps the ideal profile
constexpr std::size_t kMinBins = 96;       // measured bins over one pitch, at least
constexpr std::size_t kMaxBins = 4000;     // and at most
constexpr double kBinValueShare = 0.05;    // of the fullest bin: a bin with fewer radii has no value
constexpr std::size_t kShortGap = 2;       // on-profile runs this short between off points count as off
constexpr std::size_t kMinOffRun = 3;      // off points needed in a row to replace the ideal profile
constexpr double kThinTols = 3;            // in tol: the least spacing of the rounded points
constexpr double kFlatTols = 2;            // in tol: a pair this level is a flat
constexpr double kFlatBandTols = 3;        // in tol: samples this near a flat's radius measure it
constexpr double kCoaxialTols = 2;         // in tol: a coaxial radius this near a flat takes it
constexpr std::size_t kCornerSamples = 10;     // samples a corner needs to move
constexpr double kBig = std::numeric_limits<double>::max();

struct ProfileMeasure {
    std::span<const ProfileSegment> ideal;
    double abs_pitch;
    double tol;
    std::vector<double> smoothed;  // nb bins
    double width;                  // of one bin
};

// (x, the measured radius at x) when that point leaves the ideal profile by
// more than tol / 2, else (x, y).
PhasePoint measured_point(const ProfileMeasure& m, double x, double y) {
    const double h = bin_radius_at(m.smoothed, m.abs_pitch, reduce_phase(x, m.abs_pitch));
    if (profile_distance(m.ideal, m.abs_pitch, x, h) > m.tol / 2) return {x, h};
    return {x, y};
}

double dist(const PhasePoint& a, const PhasePoint& b) { return std::hypot(a.first - b.first, a.second - b.second); }

// Per bin the upper median of its radii; bins with too few radii have none.
std::vector<std::optional<double>> bin_values(std::span<const PhasePoint> samples, double abs_pitch, double width,
                                              std::size_t nb) {
    std::vector<std::vector<double>> radii(nb);
    for (const auto& [x, r] : samples)
        radii[std::min(nb - 1, saturating_cast<std::size_t>(std::floor(reduce_phase(x, abs_pitch) / width)))]
            .push_back(r);
    std::size_t fullest = 0;
    for (const auto& b : radii) fullest = std::max(fullest, b.size());
    const double need = std::max(1.0, std::ceil(kBinValueShare * static_cast<double>(fullest)));
    std::vector<std::optional<double>> out(nb);
    for (std::size_t j = 0; j < nb; ++j)
        if (!radii[j].empty() && static_cast<double>(radii[j].size()) >= need) out[j] = upper_median(radii[j]);
    return out;
}

// Empty bins interpolated between their valued neighbours round the circle,
// then every bin the median of the five around it.
std::vector<double> fill_and_smooth(const std::vector<std::optional<double>>& values) {
    const std::size_t nb = values.size();
    std::vector<double> filled(nb);
    for (std::size_t j = 0; j < nb; ++j) {
        if (values[j]) {
            filled[j] = *values[j];
            continue;
        }
        std::size_t db = 1, da = 1;
        while (!values[(j + nb - db) % nb]) ++db;
        while (!values[(j + da) % nb]) ++da;
        const double vb = *values[(j + nb - db) % nb], va = *values[(j + da) % nb];
        filled[j] = (va * static_cast<double>(db) + vb * static_cast<double>(da)) / static_cast<double>(da + db);
    }
    std::vector<double> out(nb);
    for (std::size_t j = 0; j < nb; ++j) {
        double five[5];
        for (std::size_t k = 0; k < 5; ++k) five[k] = filled[(j + nb - 2 + k) % nb];
        std::sort(five, five + 5, TotalLess{});
        out[j] = five[2];
    }
    return out;
}

// The coaxial radius nearest m within 2 tol (the first of equally near), or m.
double flat_radius(double m, std::span<const double> coaxial, double tol) {
    std::optional<double> best;
    double best_d = 0;
    for (const double r : coaxial) {
        const double d = std::abs(r - m);
        if (d <= kCoaxialTols * tol && (!best || d < best_d)) {
            best = r;
            best_d = d;
        }
    }
    return best.value_or(m);
}

// The median phase of the samples near (x, y) when ten or more agree within
// tol / 2; else x.
double corner_phase(std::span<const PhasePoint> samples, double abs_pitch, double tol, double x, double y) {
    std::vector<double> near;
    for (const auto& [xs, rs] : samples) {
        if (!(std::abs(rs - y) <= kFlatBandTols * tol)) continue;
        const double c = xs + abs_pitch * round_half_away((x - xs) / abs_pitch);
        if (std::abs(c - x) <= tol) near.push_back(c);
    }
    const std::size_t n = near.size();
    if (n < kCornerSamples) return x;
    std::sort(near.begin(), near.end(), TotalLess{});
    return near[3 * n / 4] - near[n / 4] <= tol / 2 ? near[n / 2] : x;
}

}  // namespace

double profile_distance(std::span<const ProfileSegment> profile, double abs_pitch, double x, double y) {
    double best = kBig;
    for (const ProfileSegment& s : profile) {
        const double hx = s[2] - s[0], hy = s[3] - s[1];
        const double l2 = std::max(hx * hx + hy * hy, 1e-300);
        const double xs = x + abs_pitch * round_half_away(((s[0] + s[2]) / 2 - x) / abs_pitch);
        const double t = ((xs - s[0]) * hx + (y - s[1]) * hy) / l2;
        const double d = t >= 0 && t <= 1 ? std::abs((xs - s[0]) * hy - (y - s[1]) * hx) / std::sqrt(l2) : kBig;
        best = std::fmin(best, d);
    }
    for (const ProfileSegment& s : profile) {
        const double xs = x + abs_pitch * round_half_away((s[0] - x) / abs_pitch);
        best = std::fmin(best, std::hypot(xs - s[0], y - s[1]));
    }
    return best;
}

std::vector<std::pair<std::size_t, std::size_t>> flag_runs(std::size_t n, std::span<const std::uint8_t> flags,
                                                           std::uint8_t value) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t end = std::min(n, flags.size());
    std::size_t i = 0;
    while (i < end) {
        if (flags[i] != value) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && flags[j] == value) ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

void simplify_polyline(std::span<const PhasePoint> points, std::size_t first, std::size_t last, double eps,
                       std::vector<bool>& keep) {
    while (last > first + 1) {
        const PhasePoint& a = points[first];
        const PhasePoint& b = points[last];
        const double cx = b.first - a.first, cy = b.second - a.second;
        const double h = std::max(std::hypot(cx, cy), 1e-300);
        std::size_t far = first + 1;
        double far_d = -kBig;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = std::abs((points[i].first - a.first) * cy - (points[i].second - a.second) * cx) / h;
            if (!total_less(d, far_d)) {
                far = i;
                far_d = d;
            }
        }
        if (!(far_d > eps)) return;
        keep[far] = true;
        simplify_polyline(points, first, far, eps, keep);
        first = far;
    }
}

std::vector<ProfileSegment> round_profile_corners(std::vector<ProfileSegment> ideal,
                                                  std::span<const PhasePoint> samples, double abs_pitch, double tol,
                                                  std::span<const double> coaxial_radii) {
    if (samples.empty() || ideal.size() < 2) return ideal;
    const double P = abs_pitch;
    std::size_t fit = 0;
    for (const auto& [x, r] : samples)
        if (profile_distance(ideal, P, x, r) <= tol) ++fit;
    if (static_cast<double>(fit) >= kFitShare * static_cast<double>(samples.size())) return ideal;

    const std::size_t nb = std::min(kMaxBins, std::max(kMinBins, saturating_cast<std::size_t>(std::ceil(2 * P / tol))));
    const double w = P / static_cast<double>(nb);
    const std::vector<std::optional<double>> values = bin_values(samples, P, w, nb);
    if (std::count_if(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }) < 2) return ideal;
    const ProfileMeasure m{ideal, P, tol, fill_and_smooth(values), w};

    // The measured points over one pitch from the middle of the falling flank.
    const double x_m = (ideal[1][0] + ideal[1][2]) / 2;
    const std::size_t s = saturating_cast<std::size_t>(std::ceil(reduce_phase(x_m, P) / w));
    std::vector<PhasePoint> measured(nb);
    std::vector<std::uint8_t> off(nb);
    for (std::size_t k = 0; k < nb; ++k) {
        const std::size_t j = (s % nb + k) % nb;
        const double x = x_m + reduce_phase((static_cast<double>(j) + 0.5) * w - x_m, P);
        measured[k] = {x, m.smoothed[j]};
        off[k] = profile_distance(ideal, P, x, m.smoothed[j]) > tol / 2 ? 1 : 0;
    }
    for (const auto& [a, b] : flag_runs(nb, off, 0))
        if (b - a <= kShortGap && a != 0 && b != nb) std::fill(off.begin() + static_cast<std::ptrdiff_t>(a),
                                                               off.begin() + static_cast<std::ptrdiff_t>(b), 1);
    std::vector<bool> kept(nb, false);
    bool any = false;
    for (const auto& [a, b] : flag_runs(nb, off, 1))
        if (b - a >= kMinOffRun) {
            std::fill(kept.begin() + static_cast<std::ptrdiff_t>(a), kept.begin() + static_cast<std::ptrdiff_t>(b),
                      true);
            any = true;
        }
    if (!any) return ideal;

    std::vector<PhasePoint> pts;
    const PhasePoint head = measured_point(m, x_m, profile_radius_at(ideal, P, x_m));
    pts.push_back(head);
    for (const ProfileSegment& seg : ideal) {
        const double x = x_m + reduce_phase(seg[0] - x_m, P);
        const double idx = round_half_away(reduce_phase(x - x_m, P) / w - 0.5);
        const std::size_t k = std::min(nb - 1, saturating_cast<std::size_t>(idx));
        if (!kept[k]) pts.push_back(measured_point(m, x, seg[1]));
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (kept[k])
            pts.push_back(measured[k]);
        else if ((k > 0 && kept[k - 1]) || (k + 1 < nb && kept[k + 1]))
            pts.emplace_back(measured[k].first, profile_radius_at(ideal, P, measured[k].first));
    }
    std::stable_sort(pts.begin(), pts.end(), [](const PhasePoint& a, const PhasePoint& b) {
        return total_less(a.first, b.first);
    });
    std::vector<PhasePoint> sorted;
    for (const PhasePoint& p : pts)
        if (sorted.empty() || !(std::abs(p.first - sorted.back().first) < 1e-12)) sorted.push_back(p);
    sorted.emplace_back(x_m + P, head.second);

    // Simplify, then thin to 3 tol apart keeping both ends.
    std::vector<bool> keep(sorted.size(), false);
    keep.front() = keep.back() = true;
    simplify_polyline(sorted, 0, sorted.size() - 1, tol / 2, keep);
    std::vector<PhasePoint> simple;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (keep[i]) simple.push_back(sorted[i]);
    std::vector<PhasePoint> p{simple.front()};
    for (std::size_t i = 1; i + 1 < simple.size(); ++i)
        if (dist(simple[i], p.back()) >= kThinTols * tol) p.push_back(simple[i]);
    if (p.size() >= 2 && dist(p.back(), simple.back()) < kThinTols * tol) p.pop_back();
    p.push_back(simple.back());

    // Flats onto the samples' mean radius or a coaxial cylinder's.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        auto& [xa, ya] = p[i];
        auto& [xb, yb] = p[i + 1];
        if (!(std::abs(ya - yb) <= kFlatTols * tol) || !(xb - xa >= kThinTols * tol)) continue;
        const double yc = (ya + yb) / 2;
        double sum = 0;
        std::size_t n = 0;
        for (const auto& [xs, rs] : samples)
            if (xa - tol + reduce_phase(xs - xa + tol, P) <= xb + tol && std::abs(rs - yc) <= kFlatBandTols * tol) {
                sum += rs;
                ++n;
            }
        if (n == 0) continue;
        ya = yb = flat_radius(sum / static_cast<double>(n), coaxial_radii, tol);
    }
    for (std::size_t i = 0; i + 1 < p.size(); ++i) p[i].first = corner_phase(samples, P, tol, p[i].first, p[i].second);
    p.back() = {p.front().first + P, p.front().second};

    if (switch_on("QF_TRACE"))
        trace_out("  rounded corners: " + std::to_string(p.size() - 1) + " segments " + phase_points_text(p));
    std::vector<ProfileSegment> out;
    for (std::size_t i = 0; i + 1 < p.size(); ++i)
        out.push_back({p[i].first, p[i].second, p[i + 1].first, p[i + 1].second});
    return out;
}

}  // namespace qel::facet
