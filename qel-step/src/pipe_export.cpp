/*
 * Writes a pipe surface as a B-spline surface through points sampled on it. A span that counts as
 * a full turn goes to the periodic writer. A shorter one is interpolated here as a tensor product,
 * first along the spine and then around it, before its points and knots are written.
 */
#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::step {

namespace {

Vec3 pipe_sample(const Surface& surface, double u, double v) {
    const auto p = pipe_point(surface, u, v);
    if (!p) fault("surface point cannot be evaluated");
    return *p;
}

}  // namespace

// The limit is a full turn less 1e-9, so a span rounded slightly short still closes. sampled_seam
// repeats this test and the nv_s formula, so change them together.
bool pipe_written_whole(const Pipe& pipe) { return pipe.phi[1] - pipe.phi[0] >= 6.283185306179586; }

std::uint64_t write_pipe_surface(StepWriter& w, const Surface& surface) {
    const auto* pipe = std::get_if<Pipe>(&surface);
    if (!pipe) fault("unreachable kind");
    const std::size_t nu_s = std::max<std::size_t>(32, 4 * std::size_t{pipe->nu});
    const std::size_t nv_s =
        std::max({std::size_t{16}, 2 * std::size_t{pipe->nv}, 4 * pipe->spine.size()});
    const double phi0 = pipe->phi[0];
    const double span = pipe->phi[1] - phi0;

    // A face closing around the spine is written closed in the angle.
    if (pipe_written_whole(*pipe))
        return write_periodic_surface(w, nu_s, nv_s, [&](double u, double t) {
            return pipe_point(surface, u + phi0, t);
        });

    // Part of a turn: interpolation in both directions. Below a full turn the
    // count stays at most nu_s; a negative or NaN span gives the least count.
    const double around = std::ceil(static_cast<double>(nu_s) * span / 6.283185307179586);
    // With nu_s = 32 and a span of 2 radians, 32 * 2 / 6.2832 = 10.19 gives 11 poles.
    const std::size_t j = std::max<std::size_t>(6, qel::saturating_cast<std::size_t>(around));
    const std::size_t k = nv_s;
    const auto mj = collocation_rows(j);
    const auto mk = collocation_rows(k);

    std::vector<std::vector<Vec3>> along(j);
    for (std::size_t n = 0; n < j; ++n) {
        const double angle = span * greville(n, j) + phi0;
        std::vector<Vec3> samples(k);
        for (std::size_t l = 0; l < k; ++l) samples[l] = pipe_sample(surface, angle, greville(l, k));
        along[n] = solve_points(mk, samples);
    }
    // The second solve takes the first one's poles as its data, one column per spine pole. Its
    // result is indexed [spine][angle], so the net below swaps the indices back to put the angle
    // first.
    std::vector<std::vector<Vec3>> around_rows(k);
    for (std::size_t i = 0; i < k; ++i) {
        std::vector<Vec3> column(j);
        for (std::size_t n = 0; n < j; ++n) column[n] = along[n][i];
        around_rows[i] = solve_points(mj, column);
    }

    std::vector<std::vector<std::uint64_t>> net(j);
    for (std::size_t n = 0; n < j; ++n)
        for (std::size_t i = 0; i < k; ++i) net[n].push_back(write_point(w, around_rows[i][n]));
    BsplineSurfaceText form;
    std::tie(form.u_mults, form.u_knots) = clamped_knot_texts(j);
    std::tie(form.v_mults, form.v_knots) = clamped_knot_texts(k);
    return write_bspline_surface(w, net, form);
}

}  // namespace qel::step
