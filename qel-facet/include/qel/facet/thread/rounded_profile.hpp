// The rounded thread profile: the ideal trapezoid of a thread kept where the
// samples fit it, replaced by measured points where they contradict it
// (rounded crests and roots), with flats squared onto coaxial radii.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qel/facet/thread/thread_profile.hpp"

namespace qel::facet {

// The distance of (x, y) from the profile repeated with period P: to each
// segment where the point projects onto it, and to each segment start; the
// largest finite double when nothing measures.
double profile_distance(std::span<const ProfileSegment> profile, double abs_pitch, double x, double y);

// The ideal profile, or a closed polyline over one pitch that follows the
// samples wherever at least three adjacent measured points leave it.
std::vector<ProfileSegment> round_profile_corners(std::vector<ProfileSegment> ideal,
                                                  std::span<const PhasePoint> samples, double abs_pitch, double tol,
                                                  std::span<const double> coaxial_radii);

// The maximal runs [start, end) of positions below n whose flag equals value,
// ascending.
std::vector<std::pair<std::size_t, std::size_t>> flag_runs(std::size_t n, std::span<const std::uint8_t> flags,
                                                           std::uint8_t value);

// Douglas-Peucker between points first and last: sets the keep flag of every
// point farther than eps from its chord.
void simplify_polyline(std::span<const PhasePoint> points, std::size_t first, std::size_t last, double eps,
                       std::vector<bool>& keep);

}  // namespace qel::facet
