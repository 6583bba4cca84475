// Angle constants: pi, a full turn, a degree, and the cosines of the angles
// the recognition thresholds name.
#pragma once

#include <numbers>

namespace qel {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2 * std::numbers::pi;
// One degree in radians, and the degrees in one radian.
inline constexpr double kDegree = std::numbers::pi / 180;
inline constexpr double kDegreesPerRadian = 180 / std::numbers::pi;
// An angle in degrees, as radians * 180 / pi.
inline double degrees(double radians) { return radians * 180 / std::numbers::pi; }

inline constexpr double kCosOneDegree = 0.9998476951563913;
inline constexpr double kCosTwoDegrees = 0.9993908270190958;
inline constexpr double kCosThirtyDegrees = 0.8660254037844387;

}  // namespace qel
