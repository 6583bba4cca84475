// The screw motion that a set of oriented surface samples slides along: a turn
// about an axis with an advance along it in proportion to the angle. A thread
// flank or a helicoid has one with a non-zero advance, any surface of
// revolution one with none.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/axis_profile.hpp"

namespace qel::facet {

struct Provider;

// An axis through `origin` along the unit `axis`, and the signed advance per
// full turn: positive for a right-handed motion (counterclockwise about `axis`
// while advancing along it), zero for a pure turn.
struct Helix {
    step::Vec3 origin{};
    step::Vec3 axis{};
    double pitch = 0;
};

// A fitted motion: `origin` is the point of the axis nearest the coordinate
// origin; `inliers` the ascending indices of the samples the final fit kept.
struct ScrewMotion : Helix {
    std::vector<std::size_t> inliers;
};

// One weighted least-squares fit of the velocity field d + c x p to which
// every sample's normal is perpendicular, with |c| = 1. Nothing when the
// normals' block is singular (a pivot below 1e-12) or the result is not finite.
std::optional<Helix> fit_screw_lsq(std::span<const ScrewSample> samples);

// How firmly the samples pin the fit's axis: the second smallest eigenvalue
// of the reduced matrix over its largest. Near 0 when a second axis fits
// about as well (a ring of facets at one height, a strip of a cylinder).
// Nothing when the normals' block is singular.
std::optional<double> screw_axis_margin(std::span<const ScrewSample> samples);

// Per sample |n.v(p)| / |v(p)|, v(p) = axis x (p - origin) + pitch / 2pi axis:
// the cosine between the normal and the motion's velocity (0 where the
// velocity vanishes). Weights are not read.
std::vector<double> screw_residuals(const Helix& helix, std::span<const ScrewSample> samples);

// The least-squares fit refitted on the samples within max(3 x median
// residual, 1e-4), until the kept set stops changing (at most eleven fits).
// Nothing when a fit fails or the kept set shrinks to 11 or fewer while it
// still changes.
std::optional<ScrewMotion> fit_screw_motion(std::span<const ScrewSample> samples);

// Whether a cone or torus piece is really a helical sweep: at least 12 samples
// that fit a screw motion advancing by 20 tol or more per turn. A surface of
// revolution slides along a pure turn, so a piece that fits a pitched motion is
// a thread flank or a twisted wall that the cone or torus only follows locally.
inline constexpr std::size_t kScrewTestSamples = 12;
inline constexpr double kScrewPitchTols = 20;
bool follows_screw(std::span<const ScrewSample> samples, double tol);
// The motion behind `follows_screw`: nothing unless it holds.
std::optional<ScrewMotion> pitched_screw(std::span<const ScrewSample> samples, double tol);

// One sample per provider face, in the given order: its centroid, its unit
// normal and the weight 1.
std::vector<ScrewSample> face_samples(const Provider& provider, const std::vector<Id>& faces);

}  // namespace qel::facet
