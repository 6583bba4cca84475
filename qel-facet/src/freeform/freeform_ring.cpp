// The free-form ring: the region's samples are measured by their two angles
// about the torus's centre circle and their distance from it, the covered
// range of the cross-section angle is taken round its mean (so a region that
// straddles the inner side gets a narrow range), and tube radii are fitted on
// growing grids until one carries every sample within its tolerance and the
// rim within 4 tol.
#include "qel/facet/freeform/freeform_ring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"
#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/facet/freeform/ring_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kMinSpread = 1e-6;  // a narrower cross-section range gives no ring
constexpr double kMargin = 0.02;     // the range grows by this share of its width on each side
constexpr double kRimFactor = 4;     // rim points stay within this many tol of the tube
constexpr std::array<std::array<std::uint32_t, 2>, 7> kRingGrids{
    {{8, 4}, {12, 4}, {16, 6}, {24, 6}, {32, 8}, {48, 8}, {64, 12}}};

step::Vec2 tube_angles(const step::Surface& probe, const Vec3& q) {
    const auto uv = step::tubefield_uv(probe, q);
    if (!uv) qel::fault("ring point without tube angles");
    return *uv;
}

// The angle moved into the turn centred on `mean`.
double near_mean(double phi, double mean) {
    double m = std::fmod(phi - mean + kPi, 2 * kPi);
    if (m < 0) m += 2 * kPi;
    return m + mean - kPi;
}

}  // namespace

std::optional<step::Surface> freeform_ring(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                           const step::Surface& surface, double tol) {
    const auto* torus = std::get_if<step::Torus>(&surface);
    if (!torus) return std::nullopt;
    const Vec3 c = torus->center, a = torus->axis;
    const double R = torus->major, r = torus->minor;
    step::TubeField tube;
    tube.center = c;
    tube.axis = a;
    tube.ref_dir = field_frame(a).x;
    tube.major = R;
    tube.phi = {-kPi, kPi};
    tube.nu = 4;
    tube.nv = 4;
    tube.rho.assign(16, r);
    const step::Surface probe = tube;

    const RegionSamples samples = region_samples(p, provider, faces, std::max(r / 8, tol), tol);
    const std::size_t n = samples.points.size();
    std::vector<double> s(n), phi(n), value(n);
    double sum_sin = 0, sum_cos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& q = samples.points[i];
        const step::Vec2 angles = tube_angles(probe, q);
        s[i] = std::fmod(angles[0] / (2 * kPi), 1.0);
        if (s[i] < 0) s[i] += 1;
        phi[i] = angles[1];
        const Vec3 d = step::sub(q, c);
        const double h = step::dot(d, a);
        const double rho = std::sqrt(std::max(step::dot(d, d) - h * h, 0.0));
        value[i] = std::sqrt((rho - R) * (rho - R) + h * h);
        sum_sin += std::sin(phi[i]);
        sum_cos += std::cos(phi[i]);
    }
    const double mean = std::atan2(sum_sin, sum_cos);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double& f : phi) {
        f = near_mean(f, mean);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    for (const Vec3& q : samples.rim_points) {
        const double f = near_mean(tube_angles(probe, q)[1], mean);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    const double spread = hi - lo;
    if (!(spread >= kMinSpread && spread <= kPi)) return std::nullopt;
    tube.phi = {lo - kMargin * spread, hi + kMargin * spread};
    const double width = tube.phi[1] - tube.phi[0];
    std::vector<RingSample> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = {s[i], (phi[i] - tube.phi[0]) / width, value[i]};

    for (const auto& [nu, nv] : kRingGrids) {
        tube.nu = nu;
        tube.nv = nv;
        tube.rho = ring_fit(ring, samples.vertex_count, nu, nv);
        const step::Surface candidate = tube;
        double worst_vertex = 0, worst_over = -std::numeric_limits<double>::infinity(), worst_rim = 0;
        bool fits = true;
        const bool last = nu == kRingGrids.back()[0];
        for (std::size_t i = 0; i < n && (fits || last); ++i) {
            const auto fitted = step::tubefield_rho(candidate, 2 * kPi * ring[i][0], tube.phi[0] + ring[i][1] * width);
            if (!fitted) qel::fault("ring sample without a tube radius");
            const double miss = std::abs(*fitted - value[i]);
            if (i < samples.vertex_count) worst_vertex = std::max(worst_vertex, miss);
            if (i < samples.tolerances.size()) {
                worst_over = std::max(worst_over, miss - samples.tolerances[i]);
                if (!(miss <= samples.tolerances[i])) fits = false;
            }
        }
        for (const Vec3& q : samples.rim_points) {
            if (!fits && !last) break;
            const auto d = surface_distance(candidate, q);
            if (d) worst_rim = std::max(worst_rim, *d);
            if (!d || !(*d <= kRimFactor * tol)) fits = false;
        }
        if (fits) return candidate;
        if (last && switch_on("QF_TRACE"))
            trace_out("ring miss: facets " + std::to_string(faces.size()) + " verts " +
                      std::to_string(samples.vertex_count) + " worst vertex " + fixed_text(worst_vertex * 10, 4) +
                      " mm, worst sample over its tolerance " + fixed_text(worst_over * 10, 4) + " mm, worst rim " +
                      fixed_text(worst_rim * 10, 4) + " mm");
    }
    return std::nullopt;
}

}  // namespace qel::facet
