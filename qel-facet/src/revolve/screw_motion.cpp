// Screw-motion fit. A motion with velocity field v(p) = d + c x p slides a
// surface along itself when every normal n is perpendicular to v; the condition
// c.(p x n) + d.n = 0 is linear in (c, d), so one fit is the smallest
// eigenvector of a 3x3 matrix once d is eliminated. An inlier loop drops the
// samples that are off the surface and refits.
#include "qel/facet/revolve/screw_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kMinThreshold = 1e-4;  // residuals up to this always count as on the surface
constexpr std::size_t kMinInliers = 12;  // a changing kept set smaller than this gives no motion
constexpr int kMaxRounds = 10;           // fits of the inlier loop before the closing fit
constexpr std::size_t kWorkerSamples = 1 << 16;  // residuals of this many samples are worked out on the workers
constexpr std::size_t kSampleStretch = 1 << 14;  // ... in stretches of this many

void add_outer(Mat3& m, const Vec3& a, const Vec3& b, double w) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] += w * a[i] * b[j];
}

// The reduced matrix of the fit: its eigenvector of the smallest eigenvalue is
// the motion's axis; z = C^-1 B^T recovers the slide. Nothing when C is singular.
struct Reduced {
    Mat3 s{}, z{};
};

// The matrix over the samples `each` visits, in its order.
template <class Each>
std::optional<Reduced> reduced_matrix(Each&& each) {
    Mat3 a{}, b{}, c{};
    each([&](const ScrewSample& s) {
        const Vec3 u = step::cross(s.point, s.normal);
        add_outer(a, u, u, s.weight);
        add_outer(b, u, s.normal, s.weight);
        add_outer(c, s.normal, s.normal, s.weight);
    });
    // Z = C^-1 B^T, one column per row of B.
    Mat3 z{};
    for (int j = 0; j < 3; ++j) {
        const auto col = solve3(c, b[j]);
        if (!col) return std::nullopt;
        for (int i = 0; i < 3; ++i) z[i][j] = (*col)[i];
    }
    Mat3 s{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double bz = 0;
            for (int k = 0; k < 3; ++k) bz += b[i][k] * z[k][j];
            s[i][j] = a[i][j] - bz;
        }
    return Reduced{s, z};
}

std::optional<Reduced> reduced_matrix(std::span<const ScrewSample> samples) {
    return reduced_matrix([&](const auto& add) {
        for (const ScrewSample& s : samples) add(s);
    });
}

std::optional<Helix> helix_of(const std::optional<Reduced>& r) {
    if (!r) return std::nullopt;
    const Mat3& z = r->z;
    const Vec3 axis = jacobi_eigen(r->s).vectors[0];
    Vec3 d{};
    for (int i = 0; i < 3; ++i) d[i] = -(z[i][0] * axis[0] + z[i][1] * axis[1] + z[i][2] * axis[2]);
    Helix h{step::cross(axis, d), axis, 2 * std::numbers::pi * step::dot(axis, d)};
    const bool finite = std::isfinite(h.origin[0]) && std::isfinite(h.origin[1]) && std::isfinite(h.origin[2]) &&
                        std::isfinite(h.pitch);
    if (!finite) return std::nullopt;
    return h;
}

// The fit over the samples the subset names, read in place.
std::optional<Helix> fit_subset(std::span<const ScrewSample> samples, const std::vector<std::size_t>& subset) {
    return helix_of(reduced_matrix([&](const auto& add) {
        for (const std::size_t i : subset) add(samples[i]);
    }));
}

}  // namespace

std::optional<double> screw_axis_margin(std::span<const ScrewSample> samples) {
    const auto r = reduced_matrix(samples);
    if (!r) return std::nullopt;
    const auto e = jacobi_eigen(r->s);
    if (!(e.values[2] > 0)) return std::nullopt;
    return e.values[1] / e.values[2];
}

std::optional<Helix> fit_screw_lsq(std::span<const ScrewSample> samples) { return helix_of(reduced_matrix(samples)); }

// Each sample's residual stands alone, so the samples of a large candidate
// (a torus of half a million inner vertices) are read in stretches on the
// workers, each writing its own places.
std::vector<double> screw_residuals(const Helix& helix, std::span<const ScrewSample> samples) {
    const double advance = helix.pitch / (2 * std::numbers::pi);
    std::vector<double> out(samples.size());
    const auto fill = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const ScrewSample& s = samples[i];
            const Vec3 v = step::add(step::cross(helix.axis, step::sub(s.point, helix.origin)),
                                     step::scale(helix.axis, advance));
            const double t = step::norm(v);
            out[i] = t >= 1e-300 ? std::fabs(step::dot(s.normal, v)) / t : 0.0;
        }
        return true;
    };
    if (samples.size() < kWorkerSamples)
        fill(0, samples.size());
    else
        parallel_stretches(samples.size(), kSampleStretch, fill);
    return out;
}

std::optional<ScrewMotion> fit_screw_motion(std::span<const ScrewSample> samples) {
    std::vector<std::size_t> kept(samples.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    for (int round = 1;; ++round) {
        const auto fit = fit_subset(samples, kept);
        if (!fit) return std::nullopt;
        const std::vector<double> res = screw_residuals(*fit, samples);
        std::vector<double> mine;
        mine.reserve(kept.size());
        for (const std::size_t i : kept) mine.push_back(res[i]);
        const double m = upper_median(mine).value_or(std::nan(""));
        const double limit = std::isnan(3 * m) ? kMinThreshold : std::max(3 * m, kMinThreshold);
        std::vector<std::size_t> next;
        for (std::size_t i = 0; i < res.size(); ++i)
            if (res[i] <= limit) next.push_back(i);
        if (next == kept) return ScrewMotion{*fit, std::move(kept)};
        if (next.size() < kMinInliers) return std::nullopt;
        if (round < kMaxRounds) {
            kept = std::move(next);
            continue;
        }
        const auto last = fit_subset(samples, next);
        if (!last) return std::nullopt;
        return ScrewMotion{*last, std::move(next)};
    }
}

std::optional<ScrewMotion> pitched_screw(std::span<const ScrewSample> samples, double tol) {
    if (samples.size() < kScrewTestSamples) return std::nullopt;
    auto motion = fit_screw_motion(samples);
    if (!motion || !(std::fabs(motion->pitch) >= kScrewPitchTols * tol)) return std::nullopt;
    return motion;
}

bool follows_screw(std::span<const ScrewSample> samples, double tol) { return pitched_screw(samples, tol).has_value(); }

std::vector<ScrewSample> face_samples(const Provider& provider, const std::vector<Id>& faces) {
    std::vector<ScrewSample> out;
    out.reserve(faces.size());
    for (const Id f : faces) {
        const ProviderFace& pf = provider_face(provider, f);
        out.push_back({pf.centroid, pf.normal, 1.0});
    }
    return out;
}

}  // namespace qel::facet
