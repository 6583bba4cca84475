// Cone-fan and parallel-ruling checks of found rounds.
#include "qel/facet/rounds/rulings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/linalg.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kFanSpread = 4;        // rulings within this many degrees of their mean are no fan
constexpr double kWideFanSpread = 20;   // a short round spreading more is a fan wherever its apex lies
constexpr double kParallelSpread = 0.1; // rulings this close (degrees) count as parallel

// The point nearest to all ruling lines (least squares) and its root mean
// square distance from them; infinite when the lines leave it open.
double apex_miss(const std::vector<Ruling>& rulings) {
    // Normal equations of the least-squares point: m is the entry of I - d*dT, which drops the
    // part of a vector along the ruling, so only distance across each line counts. Directions must
    // be unit length for that. Parallel rulings give a singular matrix, as sliding along them
    // costs nothing.
    Mat3 a{};
    std::array<double, 3> b{};
    for (const Ruling& r : rulings) {
        const Vec3& d = r.direction;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double m = (i == j ? 1.0 : 0.0) - d[i] * d[j];
                a[i][j] += m;
                b[i] += m * r.midpoint[j];
            }
    }
    std::vector<std::vector<double>> rows(3);
    for (int i = 0; i < 3; ++i) rows[i].assign(a[i].begin(), a[i].end());
    const auto x = solve_dense(rows, {b.begin(), b.end()}, 3);
    if (!x)
        return std::numeric_limits<double>::infinity();
    const Vec3 apex{(*x)[0], (*x)[1], (*x)[2]};
    double sum = 0;
    for (const Ruling& r : rulings) {
        const Vec3 w = step::sub(apex, r.midpoint);
        const double along = step::dot(w, r.direction);
        // Pythagoras: squared length of w less its squared part along the ruling. Rounding can
        // leave the sum slightly below zero, hence the clamp before the root.
        sum += step::dot(w, w) - along * along;
    }
    return std::sqrt(std::max(0.0, sum / static_cast<double>(rulings.size())));
}

}  // namespace

// Picks for each facet the edge best aligned with the axis, the later one on a tie. A facet
// without a long enough edge adds nothing, so the result may be shorter than round.facets and does
// not match it by index.
std::vector<Ruling> facet_rulings(const Provider& provider, const Shape& round) {
    std::vector<Ruling> out;
    for (const Id id : round.facets) {
        const std::span<const Vec3> p = provider_face(provider, id).vertices;
        const std::size_t n = p.size();
        bool found = false;
        Ruling best;
        double best_along = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 e = step::sub(p[(i + 1) % n], p[i]);
            if (!(std::fabs(step::dot(round.axis, e)) >= 0.25 * round.len))
                continue;
            // Edges run either way round a facet's outline; all are turned to point along the
            // axis, or they would cancel in the mean of ruling_spread.
            Vec3 d = step::unit_or_zero(e);
            if (step::dot(d, round.axis) < 0)
                d = step::scale(d, -1);
            const double along = step::dot(d, round.axis);
            if (!found || along >= best_along) {
                found = true;
                best_along = along;
                best = {step::add(p[i], step::scale(e, 0.5)), d};
            }
        }
        if (found)
            out.push_back(best);
    }
    return out;
}

// Largest angle in degrees from the mean direction, not between two rulings: two rulings 10
// degrees apart give 5. The cap at 1 keeps acos from returning NaN after rounding.
double ruling_spread(const std::vector<Ruling>& rulings) {
    if (rulings.size() < 2)
        return 0;
    Vec3 sum{0, 0, 0};
    for (const Ruling& r : rulings) sum = step::add(sum, r.direction);
    const Vec3 mean = step::unit_or_zero(sum);
    double spread = 0;
    for (const Ruling& r : rulings) spread = std::max(spread, std::acos(std::min(step::dot(r.direction, mean), 1.0)) * kDegreesPerRadian);
    return spread;
}

bool is_cone_fan(const Provider& provider, const Shape& round) {
    if (round.is_cone() || round.axis_snapped || round.full || round.sweep >= 90)
        return false;
    const std::vector<Ruling> rulings = facet_rulings(provider, round);
    const std::size_t m = rulings.size();
    const double spread = ruling_spread(rulings);
    const double miss = m == 0 ? std::numeric_limits<double>::infinity() : apex_miss(rulings);
    if (spread > kFanSpread && switch_on("QF_TRACE")) {
        Vec3 at;
        // Ten times the centre, to one decimal: 1.234 becomes 123 / 10 = 12.3, the same scale as
        // the lengths traced below.
        for (int i = 0; i < 3; ++i) at[i] = std::round(round.centre[i] * 100) / 10;
        trace_out("cone fan? n=" + std::to_string(round.facets.size()) + " r=" + fixed_text(round.r_mid * 10, 3) +
                  " sweep=" + fixed_text(round.sweep, 1) + " len=" + fixed_text(round.len * 10, 3) +
                  " spread=" + fixed_text(spread, 1) + " apex_miss/len=" + fixed_text(miss / round.len, 4) +
                  " at " + point_text(at));
    }
    if (spread <= kFanSpread)
        return false;
    // With len 2 and r 3, a miss up to 0.12 makes a fan. Longer rounds need at least 12 rulings
    // and a tighter miss, and from 1.5 * r_mid on none is a fan.
    if (round.len < round.r)
        return miss <= 0.06 * round.len || spread > kWideFanSpread;
    if (round.len < 1.5 * round.r_mid && m >= 12)
        return miss <= 0.04 * round.len;
    return false;
}

bool has_parallel_rulings(const Provider& provider, const Shape& round) {
    if (!round.is_cone())
        return false;
    const std::vector<Ruling> rulings = facet_rulings(provider, round);
    if (rulings.size() < 8)
        return false;
    const double half_angle = std::atan(std::fabs(round.taper)) * kDegreesPerRadian;
    // Half angle times s approximates the spread a true cone would show: 2 degrees over a sweep of
    // 60 gives 2 * 0.5 = 1, just enough to judge. The cap at 180 stops the sine falling again for
    // wider sweeps.
    const double s = std::sin(std::min(round.sweep, 180.0) / 2 / kDegreesPerRadian);
    return ruling_spread(rulings) <= kParallelSpread && half_angle * s >= 1;
}

}  // namespace qel::facet
