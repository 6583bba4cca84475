// Thread profile fitting. The crest and root samples are binned over one pitch
// and each arc starts after the longest run of empty bins, so a crest that
// straddles phase 0 reads as one arc. A flank is first fitted through its two
// arc ends (anchored), then, when enough nodes lie in the middle of the depth,
// fitted freely there; the free fit is kept only when it carries its nodes and
// its slope stays near the anchored one. Corners move onto the samples only
// where the nearby nodes agree closely. Nothing here changes the model.
#include "qel/facet/thread/thread_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

namespace {

constexpr double kOccupiedShare = 0.05;   // of the fullest bin: a bin with fewer counts is empty
constexpr std::size_t kFewPoints = 12;    // a line fit with fewer points keeps its anchors
constexpr double kMiddleCut = 0.2;        // of the depth, cut off at each end for the middle fit
constexpr double kOnLineShare = 0.9;      // of the middle points the free fit must carry
constexpr double kSlopeRatio = 0.65;      // the free fit's slope within this ratio of the anchored one
constexpr double kSlopeRatioInv = 1.5384615384615383;
constexpr std::size_t kMinCorner = 10;    // samples a corner needs to move

// Ordinary least squares of x on r; nothing for fewer than two points or no
// spread in r.
std::optional<FlankLine> least_squares(std::span<const PhasePoint> pts) {
    if (pts.size() < 2) return std::nullopt;
    const double n = static_cast<double>(pts.size());
    double xm = 0, rm = 0;
    for (const auto& [x, r] : pts) {
        xm += x;
        rm += r;
    }
    xm /= n;
    rm /= n;
    double srr = 0, srx = 0;
    for (const auto& [x, r] : pts) {
        srr += (r - rm) * (r - rm);
        srx += (r - rm) * (x - xm);
    }
    if (!(srr > 0)) return std::nullopt;
    const double e = srx / srr;
    return FlankLine{xm - rm * e, e};
}

}  // namespace

double reduce_phase(double x, double abs_pitch) { return rem_euclid(x, abs_pitch); }

double profile_radius_at(std::span<const ProfileSegment> profile, double abs_pitch, double x) {
    for (const ProfileSegment& s : profile) {
        const double at = x + abs_pitch * std::ceil((s[0] - x) / abs_pitch);
        if (at <= s[2]) return s[1] + (at - s[0]) * (s[3] - s[1]) / std::max(s[2] - s[0], 1e-300);
    }
    return profile.empty() ? 0.0 : profile.front()[1];
}

std::optional<PhaseArc> phase_arc(std::span<const PhasePoint> samples, double abs_pitch, std::size_t m,
                                  const std::function<bool(double)>& keep) {
    if (m == 0) return std::nullopt;
    const auto bin_of = [&](double t) {
        return std::min(m - 1, saturating_cast<std::size_t>(std::floor(t)));
    };
    const double dm = static_cast<double>(m);
    std::vector<double> phases;
    for (const auto& [x, r] : samples)
        if (keep(r)) phases.push_back(reduce_phase(x, abs_pitch));
    std::vector<std::size_t> count(m, 0);
    for (const double phi : phases) ++count[bin_of(dm * phi / abs_pitch)];
    const std::size_t fullest = *std::max_element(count.begin(), count.end());
    const double need = std::max(1.0, std::ceil(kOccupiedShare * static_cast<double>(fullest)));
    std::vector<bool> occupied(m);
    for (std::size_t b = 0; b < m; ++b) occupied[b] = static_cast<double>(count[b]) >= need;

    // The longest run of empty bins over two turns, so that one wrapping past
    // the last bin counts whole; the first of equal runs wins.
    std::size_t run = 0, gap = 0, gap_end = 0;
    for (std::size_t k = 0; k < 2 * m; ++k) {
        run = occupied[k % m] ? 0 : run + 1;
        if (run > gap) {
            gap = run;
            gap_end = k % m;
        }
    }
    if (gap == 0 || gap >= m) return std::nullopt;

    const std::size_t s = (gap_end + 1) % m;
    const double start = static_cast<double>(s) * abs_pitch / dm;
    std::optional<PhaseArc> arc;
    for (const double phi : phases) {
        const double u = phi < start ? phi + abs_pitch : phi;
        if (!occupied[(s + bin_of((u - start) / abs_pitch * dm)) % m]) continue;
        if (!arc) {
            arc = PhaseArc{u, u};
        } else {
            arc->lo = std::min(arc->lo, u);
            arc->hi = std::max(arc->hi, u);
        }
    }
    return arc;
}

std::optional<FlankLine> fit_phase_line(std::span<const PhasePoint> points, PhasePoint start, PhasePoint end,
                                        double tol, bool anchored) {
    std::optional<FlankLine> line;
    if (anchored) {
        const auto [xa, ra] = start;
        const auto [xb, rb] = end;
        const double t = (ra + rb) / 2;
        const double u = (ra - t) * (ra - t) + (rb - t) * (rb - t);
        if (!(u > 0)) return std::nullopt;
        const double fm = (xa + xb) / 2;
        const double e = ((xa - fm) * (ra - t) + (xb - fm) * (rb - t)) / u;
        line = FlankLine{fm - t * e, e};
    } else {
        line = least_squares(points);
        if (!line) return std::nullopt;
    }
    for (const double band : {tol, tol / 2, tol / 4}) {
        std::vector<PhasePoint> picked;
        for (const PhasePoint& p : points)
            if (std::abs(p.second * line->e + line->f - p.first) <= band) picked.push_back(p);
        if (anchored || picked.size() < kFewPoints) {
            picked.push_back(start);
            picked.push_back(end);
        }
        line = least_squares(picked);
        if (!line) return std::nullopt;
    }
    return line;
}

std::optional<FlankLine> flank_line(std::span<const PhasePoint> samples, double abs_pitch, double r_root,
                                    double r_crest, double q, double tol, PhasePoint start, PhasePoint end) {
    std::vector<PhasePoint> flank;
    for (const auto& [x, r] : samples) {
        const double w = x + abs_pitch * std::ceil((start.first - x) / abs_pitch);
        if (w < end.first && r_root + q < r && r < r_crest - q) flank.emplace_back(w, r);
    }
    const std::optional<FlankLine> first = fit_phase_line(flank, start, end, tol, true);
    if (!first) return std::nullopt;
    const double depth = r_crest - r_root;
    std::vector<PhasePoint> middle;
    for (const PhasePoint& p : flank)
        if (r_root + kMiddleCut * depth < p.second && p.second < r_crest - kMiddleCut * depth) middle.push_back(p);
    if (middle.size() < kFewPoints) return first;
    const std::optional<FlankLine> second = fit_phase_line(middle, start, end, tol, false);
    if (!second) return first;
    std::size_t on = 0;
    for (const auto& [x, r] : middle)
        if (std::abs(second->at(r) - x) <= tol / 4) ++on;
    if (switch_on("QF_TRACE"))
        trace_out("  flank middle: " + std::to_string(on) + " of " + std::to_string(middle.size()) +
                  " nodes on its line");
    const double ratio = std::abs(second->e) / std::max(std::abs(first->e), 1e-300);
    if (static_cast<double>(on) >= kOnLineShare * static_cast<double>(middle.size()) && ratio >= kSlopeRatio &&
        ratio <= kSlopeRatioInv)
        return second;
    return first;
}

double refine_corner(std::span<const PhasePoint> samples, double q, double abs_pitch, double tol, double x,
                     double r) {
    std::vector<double> near;
    for (const auto& [xs, rs] : samples) {
        if (!(std::abs(rs - r) <= q)) continue;
        const double c = xs + abs_pitch * round_half_away((x - xs) / abs_pitch);
        if (std::abs(c - x) <= tol / 2) near.push_back(c);
    }
    const std::size_t n = near.size();
    if (n < kMinCorner) return x;
    std::sort(near.begin(), near.end(), TotalLess{});
    const double spread = near[3 * n / 4] - near[n / 4];
    if (switch_on("QF_TRACE"))
        trace_out("  corner " + fixed_text(x * 10, 4) + " mm: " + std::to_string(n) + " nodes near, quartiles " +
                  fixed_text(spread * 10, 4) + " mm apart");
    return spread <= tol / 10 ? near[n / 2] : x;
}

std::vector<Id> thread_zone_faces(std::span<const Id> ids, const Provider& provider, const Helix& helix,
                                  std::span<const TaperRamp> ramps, const ThreadRecord& record, double abs_pitch,
                                  double tol) {
    std::vector<Id> out;
    for (const Id f : ids) {
        const ProviderFace& face = provider_face(provider, f);
        const bool inside = std::all_of(face.vertices.begin(), face.vertices.end(), [&](const step::Vec3& v) {
            const step::Vec3 d = step::sub(v, helix.origin);
            const double z = step::dot(helix.axis, d);
            const double rho = step::norm(step::sub(d, step::scale(helix.axis, z)));
            const double o = ramp_offset(ramps, z);
            return record.z_min - abs_pitch <= z && z <= record.z_max + abs_pitch &&
                   record.r_min - tol <= rho - o && rho - o <= record.r_max + tol;
        });
        if (inside) out.push_back(f);
    }
    return out;
}

std::string phase_points_text(std::span<const PhasePoint> points) {
    std::string s = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) s += ", ";
        s += "(";
        append_real(s, round_half_away(points[i].first * 10000) / 1000);
        s += ", ";
        append_real(s, round_half_away(points[i].second * 10000) / 1000);
        s += ")";
    }
    return s + "]";
}

}  // namespace qel::facet
