// Least-squares circle of a profile that passes near points and touches
// straight profile lines (a round between two lines), and its radius snapped
// to a round value while the check points stay within tolerance.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/revolve/profile_tools.hpp"

namespace qel::facet {

enum class ProfileFitMode : std::uint8_t {
    centre_and_radius = 0,
    centre_only = 1,  // the radius is held at its start value
};

// At most 20 Gauss-Newton steps (forward-difference Jacobian) on the point
// residuals |q - c| - r and the line residuals (distance of c from the line - r)
// weighted by 10 sqrt(number of points). Never fails: when a step cannot be
// solved the circle reached so far comes back, so no points and no lines give
// the start.
Circle2 fit_profile_lsq(std::span<const step::Vec2> points, const Circle2& start, std::span<const Line2d> lines,
                        ProfileFitMode mode);

// The radii fit_round_circle tries for a free radius, in order: the radius
// rounded (halves away from zero) to 0.1, 0.05, 0.025, 0.01 and 0.005, each kept
// when positive and within 20 percent of the free radius. Repeats stay.
std::vector<double> round_radius_trials(double free_r);

struct RoundCircleInput {
    Circle2 start;
    std::span<const step::Vec2> fit_points;
    std::span<const step::Vec2> check_points;
    double tol = 0;
};

struct SnappedCircle {
    Circle2 free;
    bool snapped = false;
    Circle2 snap;  // meaningful only when snapped
};

// The free circle (fitted when there are lines, else the start as it is) and
// the first round radius whose centre refit leaves every check point within tol.
SnappedCircle fit_round_circle(const RoundCircleInput& in, std::span<const Line2d> lines);

}  // namespace qel::facet
