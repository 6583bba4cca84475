// The small kernels of torus and sphere recognition: the algebraic sphere fit,
// the largest distance of points from a torus or sphere candidate, the vertices
// of a set of rounds, and the snap of a fitted radius to a round value.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel/core/large_arrays.hpp"
#include "qel/facet/rounds/shape.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

struct Provider;

// An ordered set of round indices (ascending): the key of a round group.
using RoundKey = std::set<Id>;

struct SphereFit {
    step::Vec3 center{};
    double r = 0;
    double max_dev = 0;  // largest | |p - center| - r | over the fitted points
};

// Least-squares sphere 2 p.c + k = |p|^2; nothing when the normal equations
// are singular (as for no points) or the squared radius is not positive.
std::optional<SphereFit> fit_sphere(std::span<const step::Vec3> points);

// Largest | sqrt(axial^2 + (radial - major)^2) - minor | over the points, in the
// axis frame of `axis`; NaN distances are skipped, no points give 0.
double torus_max_deviation(std::span<const step::Vec3> points, const step::Vec3& center, const step::Vec3& axis,
                           double major, double minor);

// Largest distance of the points from the candidate's surface, measured with
// the fitted `minor` or `r` (never the snapped radius); NaN skipped, 0 for none.
double max_deviation(const TorusCandidate& candidate, std::span<const step::Vec3> points);

// The vertices of every facet of every round of `key` (ascending index), each
// facet's polygon in order; nothing de-duplicated. An index out of range is an
// internal fault, a removed facet the fault "provider face".
// The list is handed back to the system when freed: fits on worker threads
// make such lists of tens of megabytes, side by side.
returned_array<step::Vec3> torus_candidate_step(const Provider& provider, const std::vector<Shape>& rounds,
                                                const RoundKey& key);
// The same into `points`, emptied first; when it needs more room it takes at
// least half as much again, so that a list reused for growing groups is seldom
// moved.
void fill_candidate_points(const Provider& provider, const std::vector<Shape>& rounds, const RoundKey& key,
                           returned_array<step::Vec3>& points);

// Point lists kept between the fits of a run: a fit reuses the pages of an
// earlier one instead of faulting in fresh ones. At most `keep` lists are kept
// (the roomiest), and they go back to the system with the keeper; a list given
// beyond that goes back at once, so that lists of fits made side by side do not
// stay. Thread-safe.
class PointLists {
public:
    explicit PointLists(std::size_t keep) : keep_(keep) {}
    // A kept list (empty, the roomiest), or a new one.
    returned_array<step::Vec3> take();
    void give(returned_array<step::Vec3> list);

private:
    std::mutex lock_;
    std::size_t keep_;
    std::vector<returned_array<step::Vec3>> kept_;
};

// The radius a candidate builds with: f on the 0.005 grid, or on the
// `radius_step` grid when the coarse one moves it by more than 0.2 tol, as long
// as that stays within tol; otherwise (and for a zero step) f itself.
double snap_fitted_radius(double f, double tol, double radius_step);

}  // namespace qel::facet
