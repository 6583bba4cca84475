/*
 * Fits cubic B-spline surfaces through sampled points and writes them as STEP entities. For a
 * surface closed in u, each angle's samples at the Greville abscissae are first solved into a
 * column of control points along v, then the columns are solved against each other round the turn.
 * The resulting net is written point by point, and the surface entity refers to those points, so
 * they have to be written before it. The tube field is such a surface, with its tube angle range
 * mapped to v.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "qel/core/fault.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::step {

// Mean of the three inner knots of control point i, with knots clamped to the ends. For n = 5 the
// abscissae are 0, 1/6, 1/2, 5/6 and 1.
double greville(std::size_t i, std::size_t n) {
    if (n < 4) fault("a clamped cubic direction needs four control points");
    const auto spans = static_cast<long long>(n - 3);
    const auto knot = [&](long long m) {
        return static_cast<double>(std::clamp(m, 0LL, spans)) / static_cast<double>(spans);
    };
    const auto k = static_cast<long long>(i);
    return (knot(k - 2) + knot(k - 1) + knot(k)) / 3.0;
}

// A row holds at most four weights that are not zero. The first and last rows have a single 1, so
// the end control points equal the end samples. An n of 1 to 3 faults in greville.
std::vector<std::vector<double>> collocation_rows(std::size_t n) {
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        const BsplineBasis b = bspline_basis(greville(i, n), n);
        for (std::size_t k = 0; k < 4; ++k) qel::at(rows[i], b.first + k) = b.w[k];
    }
    return rows;
}

std::vector<Vec3> solve_points(const std::vector<std::vector<double>>& rows,
                               const std::vector<Vec3>& points) {
    const std::size_t n = rows.size();
    if (points.size() != n) fault("index out of range");
    for (const auto& r : rows)
        if (r.size() != n) fault("index out of range");
    std::vector<std::vector<double>> a = rows;
    std::vector<Vec3> b = points;
    // For doubles without a sign, the bit patterns order as the values do, with NaN above
    // infinity; a plain >= on doubles would be false for every NaN.
    const auto magnitude = [](double x) { return std::bit_cast<std::uint64_t>(std::fabs(x)); };
    for (std::size_t j = 0; j < n; ++j) {
        // Largest magnitude wins, the later row on ties; a NaN ranks highest.
        std::size_t pivot = j;
        for (std::size_t r = j + 1; r < n; ++r)
            if (magnitude(a[r][j]) >= magnitude(a[pivot][j])) pivot = r;
        std::swap(a[j], a[pivot]);
        std::swap(b[j], b[pivot]);
        for (std::size_t l = j + 1; l < n; ++l) {
            const double f = a[l][j] / a[j][j];
            if (f == 0.0) continue;
            for (std::size_t c = j; c < n; ++c) a[l][c] -= a[j][c] * f;
            b[l] = sub(b[l], scale(b[j], f));
        }
    }
    // Back substitution from the last row up: x[t] needs the x[m] with m > t to be final.
    std::vector<Vec3> x(n);
    for (std::size_t t = n; t-- > 0;) {
        Vec3 acc = b[t];
        for (std::size_t m = t + 1; m < n; ++m) acc = sub(acc, scale(x[m], a[t][m]));
        x[t] = scale(acc, 1.0 / a[t][t]);
    }
    return x;
}

// For n = 5 the multiplicities are 4, 1, 4 and the knots 0, 0.5, 1. The multiplicities add up to n
// + 4, as a cubic needs.
std::pair<std::string, std::string> clamped_knot_texts(std::size_t n) {
    if (n < 4) fault("a clamped cubic direction needs four control points");
    const std::size_t spans = n - 3;
    std::vector<std::string> mults{"4"};
    std::vector<std::string> knots;
    for (std::size_t k = 0; k < spans; ++k) {
        if (k > 0) mults.emplace_back("1");
        knots.push_back(step_real(static_cast<double>(k) / static_cast<double>(spans)));
    }
    mults.emplace_back("4");
    knots.push_back(step_real(static_cast<double>(spans) / static_cast<double>(spans)));
    return {join_texts(mults), join_texts(knots)};
}

std::uint64_t write_bspline_surface(StepWriter& w, const std::vector<std::vector<std::uint64_t>>& net,
                                    const BsplineSurfaceText& form) {
    std::vector<std::string> rows;
    rows.reserve(net.size());
    for (const auto& row : net) {
        std::string text(1, '(');
        text += join_refs(row);
        text += ')';
        rows.push_back(std::move(text));
    }
    // The three flags in a row say closed in u, closed in v and self-intersecting; the arguments
    // have to keep the order the schema gives them.
    return write_entity(w, "B_SPLINE_SURFACE_WITH_KNOTS(''," + std::to_string(form.degree_u) + "," +
                               std::to_string(form.degree_v) + ",(" + join_texts(rows) +
                               "),.UNSPECIFIED.," + (form.u_closed ? ".T." : ".F.") +
                               ",.F.,.F.,(" + form.u_mults + "),(" + form.v_mults + "),(" +
                               form.u_knots + "),(" + form.v_knots + "),.UNSPECIFIED.)");
}

// Needs nv of at least 4, else greville or clamped_knot_texts faults. The point rule has to give a
// point for every grid position, since one gap faults the whole surface.
std::uint64_t write_periodic_surface(StepWriter& w, std::size_t nu, std::size_t nv,
                                     const SurfacePointRule& point) {
    if (nu == 0) fault("a closed direction without samples");
    std::vector<double> t(nv);
    for (std::size_t l = 0; l < nv; ++l) t[l] = greville(l, nv);
    const auto m = collocation_rows(nv);

    // Per angle, the column of control points through that angle's samples.
    std::vector<std::vector<Vec3>> q(nu);
    for (std::size_t i = 0; i < nu; ++i) {
        const double u = (static_cast<double>(i) * 6.283185307179586) / static_cast<double>(nu);
        std::vector<Vec3> p(nv);
        for (std::size_t l = 0; l < nv; ++l) {
            const auto s = point(u, t[l]);
            if (!s) fault("surface point cannot be evaluated");
            p[l] = *s;
        }
        q[i] = solve_points(m, p);
    }

    // Around the turn: the periodic cubic whose curve passes through the
    // columns, (P[i-1] + 4 P[i] + P[i+1]) / 6 = Q[i-1], by Gauss-Seidel sweeps.
    std::vector<std::vector<Vec3>> p = q;
    // The neighbours weigh 2 against the diagonal's 4, so each sweep at least halves the error,
    // and 80 sweeps bring it below double precision. Updating p in place lets later columns use
    // the new values.
    for (int sweep = 0; sweep < 80; ++sweep)
        for (std::size_t i = 0; i < nu; ++i) {
            const std::size_t prev = (i + nu - 1) % nu, next = (i + 1) % nu;
            for (std::size_t l = 0; l < nv; ++l)
                p[i][l] = scale(sub(scale(q[prev][l], 6.0), add(p[prev][l], p[next][l])), 0.25);
        }

    // The first three columns are repeated at the end to close the surface smoothly. With knots 0
    // to nu+6 the domain runs from 3 to nu+3, and at knot 3 the curve is (P[0] + 4 P[1] + P[2]) /
    // 6 = Q[0], so angle 0 lies at its start.
    std::vector<std::vector<std::uint64_t>> net(nu + 3);
    for (std::size_t r = 0; r < nu + 3; ++r)
        for (const Vec3& c : p[r % nu]) net[r].push_back(write_point(w, c));

    BsplineSurfaceText form;
    form.u_closed = true;
    std::vector<std::string> u_mults(nu + 7, "1"), u_knots;
    for (std::size_t k = 0; k < nu + 7; ++k) u_knots.push_back(step_real(static_cast<double>(k)));
    form.u_mults = join_texts(u_mults);
    form.u_knots = join_texts(u_knots);
    std::tie(form.v_mults, form.v_knots) = clamped_knot_texts(nv);
    return write_bspline_surface(w, net, form);
}

std::uint64_t write_tubefield_surface(StepWriter& w, const Surface& surface) {
    const auto* tube = std::get_if<TubeField>(&surface);
    if (!tube) fault("unreachable kind");
    const Vec2 phi = tube->phi;
    // The grid grows with the field's own: nu = 30 gives 120 angles, nu = 10 the minimum of 96.
    return write_periodic_surface(
        w, std::max<std::size_t>(96, 4 * std::size_t{tube->nu}),
        std::max<std::size_t>(16, 2 * std::size_t{tube->nv}),
        [&](double u, double t) { return tubefield_point(surface, u, phi[0] + t * (phi[1] - phi[0])); });
}

}  // namespace qel::step
