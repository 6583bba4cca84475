/*
 * Writes a stretch of a helicoid, from angle a0 to a1, as a B-spline surface that is cubic in the
 * angle and linear along the profile. The range is cut into equal segments, short enough for the
 * largest radius, and helicoid_point supplies points and angle derivatives at their ends. These
 * become rows of poles, and the knots keep the surface's own parameters: angle in u, profile index
 * in v.
 */
#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::step {

namespace {

// More segments than this would only come from a broken range.
constexpr double max_segments = 1 << 24;

}  // namespace

std::uint64_t write_helicoid_surface(StepWriter& w, const Surface& surface, double a0, double a1) {
    const auto* hel = std::get_if<Helicoid>(&surface);
    if (!hel) fault("unreachable kind");
    const std::size_t m = hel->profile.size();
    if (m < 2) fault("helicoid profile of fewer than two points");

    // The angular step at which a cubic Hermite segment stays within 0.001 of
    // the helix at the largest radius.
    double rho = 0;
    for (const Vec2& p : hel->profile)
        if (std::fabs(p[1]) > rho) rho = std::fabs(p[1]);
    // Keeps the division below finite when the whole profile lies on the axis.
    rho = std::max(rho, 1e-9);
    // The error grows with the radius and the fourth power of the step, hence the fourth root. A
    // radius of 6.4 gives a step of 0.5, so a range of 2.2 takes 5 segments of 0.44.
    const double theta = std::min(0.7853981633974483, std::pow(0.001 / (0.0025 * rho), 0.25));
    const double quotient = std::ceil((a1 - a0) / theta);
    if (quotient > max_segments) fault("helicoid range too long to write");
    // At least one segment, so an empty range does not divide by zero.
    const std::size_t n = std::max<std::size_t>(1, qel::saturating_cast<std::size_t>(quotient));
    const double delta = (a1 - a0) / static_cast<double>(n);
    const double f = delta / 3.0;

    const auto eval = [&](double angle, std::size_t j) {
        const auto r = helicoid_point(surface, angle, static_cast<double>(j));
        if (!r) fault("surface point cannot be evaluated");
        return *r;
    };
    std::vector<std::vector<std::uint64_t>> net;
    net.reserve(3 * n + 1);
    for (std::size_t k = 0; k < n; ++k) {
        const double alpha = static_cast<double>(k) * delta + a0;
        const double beta = static_cast<double>(k + 1) * delta + a0;
        // A segment's first row equals the last row of the one before, so only the first segment
        // writes it: two segments give 7 rows, not 8.
        for (int row = k == 0 ? 0 : 1; row < 4; ++row) {
            std::vector<std::uint64_t> refs;
            refs.reserve(m);
            for (std::size_t j = 0; j < m; ++j) {
                const HelicoidPoint a = eval(alpha, j);
                const HelicoidPoint b = eval(beta, j);
                Vec3 p;
                switch (row) {
                    case 0: p = a.point; break;
                    // The inner poles lie a third of the segment along the end tangents, which
                    // turns the Hermite data into Bezier poles.
                    case 1: p = add(a.point, scale(a.du, f)); break;
                    case 2: p = sub(b.point, scale(b.du, f)); break;
                    default: p = b.point; break;
                }
                refs.push_back(write_point(w, p));
            }
            net.push_back(std::move(refs));
        }
    }

    BsplineSurfaceText form;
    form.degree_v = 1;
    std::vector<std::string> u_mults{"4"}, u_knots, v_mults, v_knots;
    for (std::size_t k = 0; k < n; ++k) {
        // Triple inner knots keep each segment a Bezier piece, and the shared derivative makes
        // neighbours join smoothly. Two segments have 4, 3, 4, which sums to 11: 7 rows plus 4.
        if (k > 0) u_mults.emplace_back("3");
        u_knots.push_back(step_real(static_cast<double>(k) * delta + a0));
    }
    u_mults.emplace_back("4");
    u_knots.push_back(step_real(a0 + static_cast<double>(n) * delta));
    for (std::size_t j = 0; j < m; ++j) {
        // Single inner knots at degree 1 let the surface crease at each profile point, as the
        // profile itself does.
        v_mults.emplace_back(j == 0 || j + 1 == m ? "2" : "1");
        v_knots.push_back(step_real(static_cast<double>(j)));
    }
    form.u_mults = join_texts(u_mults);
    form.u_knots = join_texts(u_knots);
    form.v_mults = join_texts(v_mults);
    form.v_knots = join_texts(v_knots);
    return write_bspline_surface(w, net, form);
}

}  // namespace qel::step
