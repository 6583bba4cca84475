// The torus through a group of rounds: each round of a bent tube is a short
// cylinder strip whose axis is tangent to the tube's spine circle. Also the
// residual medians by which the torus search judges its fits.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct RoundTorusFit {
    step::Vec3 center{};  // on the axis, in the plane of the spine circle
    step::Vec3 axis{};    // unit
    double major = 0;     // spine circle radius
    double minor = 0;     // tube radius
    double max_dev = 0;   // largest distance of the fitted points from the torus
    double turn = 0;      // degrees in [0, 90]: widest angle between two round axes about the first axis estimate
    double sweep = 0;     // degrees: angular extent of the round centres about the axis
};

// Fits a torus to the rounds (ascending index) and their facet vertices.
// `inner` asks for a spindle torus (major below minor, at least half of it),
// otherwise major must exceed minor. Nothing when the rounds turn by less
// than `min_turn` degrees, or no start yields an acceptable torus.
// With `fit_points` above zero and more points than that, the iterations run
// on an evenly strided sample of at most that many points and the points all
// serve only to measure each start's largest deviation: a region's fit then
// costs a few passes over its points instead of one per iteration.
std::optional<RoundTorusFit> fit_torus_to_rounds(std::span<const Shape* const> rounds,
                                                 std::span<const step::Vec3> points, bool inner, double min_turn,
                                                 std::size_t fit_points = 0);

// The largest distance of all of a fit's points from a torus (centre, unit
// axis, major and minor radius), NaN distances passed over.
using TorusDeviation = std::function<double(const step::Vec3&, const step::Vec3&, double, double)>;

// fit_torus_to_rounds on `sample`, the points the iterations run on, drawn
// from `points` points that `deviation` measures; for callers that can sample
// and measure a region's points where they lie instead of copying them.
std::optional<RoundTorusFit> fit_torus_to_sample(std::span<const Shape* const> rounds,
                                                 std::span<const step::Vec3> sample, std::size_t points, bool inner,
                                                 double min_turn, const TorusDeviation& deviation);

// The shape a fitted torus must have: major > minor, or for a spindle torus
// minor > major >= minor / 2.
bool torus_shape_holds(double major, double minor, bool inner);

// Element n/2 of the ascending residuals | |p - center| - r |; no points is an
// internal fault.
double sphere_residual_median(std::span<const step::Vec3> points, const step::Vec3& center, double r);

// Element n/2 of the ascending torus distances; no points is an internal fault.
double torus_residual_median(std::span<const step::Vec3> points, const step::Vec3& center, const step::Vec3& axis,
                             double major, double minor);

}  // namespace qel::facet
