// Round detection from a seed facet: the strip of narrow plane facets around
// one seed that lies on one cylinder or cone, grown over the provider's
// neighbour lists, fitted and measured as a Shape. Reads the provider only;
// safe to run for many seeds at once on worker threads.
//
// Lengths are model units, angles degrees.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/geometry/residual_bounds.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

// The working fit of a round. The axis line is the set of points p with
// (p.u, p.v) = (cx, cy); the radius at p is r + taper (p.axis - h0).
struct ConeEstimate {
    step::Vec3 axis{};  // unit
    step::Vec3 u{};     // normalize(e x axis), e the coordinate axis least along `axis`
    step::Vec3 v{};     // axis x u
    double cx = 0;
    double cy = 0;
    double r = 0;       // radius at height h0
    double taper = 0;   // radius change per unit height
    double h0 = 0;      // reference height, as p.axis
    std::int32_t sense = 1;  // +1 normals point away from the axis, -1 towards it
};

// A set of facet ids kept as one flag per id up to the largest: the free-facet
// pools of round finding, which every growth tests for each neighbour it
// meets, answer in constant time.
//
// A flag is read and cleared as an atomic byte, so one thread may erase ids
// while others test them (a seed pass claims facets while detections made
// ahead read its pool). Inserting still needs the set to itself.
class FacetMask {
public:
    FacetMask() = default;
    // An empty set with room for the ids below `slots`.
    explicit FacetMask(std::size_t slots) : flags_(slots, 0) {}
    explicit FacetMask(const FaceSet& ids) {
        if (!ids.empty()) flags_.assign(*ids.rbegin() + 1, 0);
        for (const Id f : ids) flags_[f] = 1;
        count_ = ids.size();
    }
    bool contains(Id f) const {
        return f < flags_.size() &&
               std::atomic_ref(const_cast<std::uint8_t&>(flags_[f])).load(std::memory_order_relaxed) != 0;
    }
    void insert(Id f) {
        if (f >= flags_.size()) flags_.resize(f + 1, 0);
        count_ += flags_[f] == 0 ? 1 : 0;
        flags_[f] = 1;
    }
    void erase(Id f) {
        if (!contains(f)) return;
        std::atomic_ref(flags_[f]).store(0, std::memory_order_relaxed);
        --count_;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    std::vector<std::uint8_t> flags_;
    std::size_t count_ = 0;
};

// Stamps over facet ids that clear in constant time: each use takes a new
// generation, and a stamp of an older one counts as unmarked. Growths and
// detections keep one per thread, reused by the worker runner's jobs.
struct FacetStamps {
    std::vector<std::uint32_t> stamps;
    std::uint32_t generation = 0;
    // Makes room for ids below `size`, starts a new generation and returns it.
    std::uint32_t next(std::size_t size) {
        if (stamps.size() < size)
            stamps.resize(size, 0);
        if (++generation == 0) {
            std::fill(stamps.begin(), stamps.end(), 0);
            generation = 1;
        }
        return generation;
    }
};

// Which facets a growth may take: those in `allowed` and in `free`, each when set.
// When `marks` is set it stands for `allowed`: the facets whose mark equals
// `mark`, looked up without a walk down the tree.
struct FacetFilter {
    const FaceSet* allowed = nullptr;
    const FacetMask* free = nullptr;
    const std::vector<std::uint32_t>* marks = nullptr;
    std::uint32_t mark = 0;
    bool admits(Id f) const {
        const bool in_allowed = marks ? f < marks->size() && (*marks)[f] == mark : !allowed || allowed->contains(f);
        return in_allowed && (!free || free->contains(f));
    }
};

// Optional guidance for detect_round.
struct DetectHints {
    std::optional<step::Vec3> axis = std::nullopt;   // use this unit axis instead of the estimated one
    std::optional<step::Vec3> point = std::nullopt;  // a point of the axis line; only with `axis`
    const FaceSet* allowed = nullptr;                // when set, only these facets may join (the seed always does)
    const FacetMask* free = nullptr;                 // the same, as flags; with `allowed`, both must hold
    std::vector<Id>* consulted = nullptr;            // receives every facet id the search or a growth accepted,
                                                     // in no set order, repeats possibly dropped
    std::size_t least = 0;  // with `axis` and no `point`: a settled region of fewer facets is refused
                            // at once, for a caller that takes no smaller round
};

using DetectResult = std::variant<Shape, DetectError>;
using FacetRefs = std::vector<const ProviderFace*>;

// The round through the seed facet, or why there is none. `grid` is the
// diameter step of radius snapping (0: none); `snap_axes` lets the axis snap
// to a coordinate axis.
DetectResult detect_round(const Provider& provider, Id seed, double tol, double angle, bool snap_axes, double grid,
                          const DetectHints& hints = {});

// A detection as far as its own region: the settled estimate and region and
// the widest facet span about it, which the hints' axis and point do not
// change. With `point` set, every hint but the facet filter and `consulted`
// is left to finish_detection, so one course serves a seed's detections
// about several lines while its accepted facets stay free.
struct DetectCourse {
    ConeEstimate estimate;
    std::vector<Id> region;
    double widest = 0;
};

// detect_round in two steps: the course, or why the seed has no round, then
// the round made from the course under the hints' axis and point.
std::variant<DetectError, DetectCourse> detect_course(const Provider& provider, Id seed, double tol, double angle,
                                                      const DetectHints& hints);
DetectResult finish_detection(const Provider& provider, Id seed, DetectCourse course, double tol, double angle,
                              bool snap_axes, double grid, const DetectHints& hints);

// The entries of the given facet ids (internal fault "provider face" for an id without one).
FacetRefs facet_refs(const Provider& provider, std::span<const Id> ids);

std::optional<ConeEstimate> start_estimate(const FacetRefs& facets, const std::optional<step::Vec3>& axis = {});
std::optional<ConeEstimate> fit_about_axis(const FacetRefs& facets, const step::Vec3& axis);
std::optional<ConeEstimate> fit_about_line(const FacetRefs& facets, const step::Vec3& axis, const step::Vec3& point);

// Whether the two lists hold the same ids, repeats and order aside.
bool same_ids(std::vector<Id> a, std::vector<Id> b);

// The refit-and-regrow loop of a detection: from the region grown with the
// first estimate, fit(region) gives the next estimate (nothing ends the loop)
// and grow(estimate) the next region, until a region holds the same facets as
// the one before or `limit` refits were made; returns the last estimate and
// region. Each step depends only on the region list before it, so once a list
// comes back the loop runs in a cycle: then the state the remaining refits
// would reach is taken from the cycle instead of refitting (a growth over a
// curved mesh can swing between a few regions until the limit).
template <class Estimate, class Fit, class Grow>
std::pair<Estimate, std::vector<Id>> refine_region(Estimate estimate, std::vector<Id> region, int limit, Fit fit,
                                                   Grow grow) {
    std::vector<std::vector<Id>> regions{region};  // regions[i]: the region after i refits
    std::vector<Estimate> estimates{estimate};     // estimates[i]: the estimate of refit i (0: the first)
    for (int k = 0; k < limit; ++k) {
        const std::optional<Estimate> refit = fit(regions.back());
        if (!refit) break;
        std::vector<Id> grown = grow(*refit);
        const bool settled = same_ids(grown, regions.back());
        estimates.push_back(*refit);
        regions.push_back(std::move(grown));
        if (settled) break;
        const std::size_t now = regions.size() - 1;
        for (std::size_t j = 0; j + 1 < now; ++j) {
            if (regions[j] != regions[now]) continue;
            // regions[now + t] = regions[j + t % period] for every t, and an
            // estimate is the fit of the region before it.
            const std::size_t period = now - j;
            const auto last = static_cast<std::size_t>(limit);
            const std::size_t at = j + (last - j) % period;
            const std::size_t fitted = j + (last - 1 - j) % period;
            return {estimates[fitted + 1], regions[at]};
        }
    }
    return {estimates.back(), regions.back()};
}

// The facets reached from the seeds over neighbours that fit the estimate:
// seeds first, then in growth order.
std::vector<Id> grow_region(const Provider& provider, std::span<const Id> seeds, const ConeEstimate& estimate,
                            double vtol, double ntol, const FacetFilter& filter);

// Whether a facet can be part of the estimate's wall: thin, its normal along
// the wall's normal within ntol, every vertex within vtol of the wall, less
// than a quarter turn about the axis.
bool facet_fits(const ProviderFace& facet, const ConeEstimate& estimate, double vtol, double ntol);

struct FacetSpan {
    double start = 0;  // degrees in [0, 360), from u towards v
    double span = 0;   // degrees
};
// The angular range the facet's vertices cover about the estimate's axis.
FacetSpan facet_span(const ProviderFace& facet, const ConeEstimate& estimate);

// Distinct facet normals (pairwise dot below cos angle), counted up to 3.
int count_directions(const FacetRefs& facets, double angle);
// Distinct facet normals on a 0.01 grid.
std::uint64_t count_normal_cells(const FacetRefs& facets);
// Root mean square radial residual of all facet vertices; 0 for none.
double rms_residual(const FacetRefs& facets, const ConeEstimate& estimate);
// Bounds sure to hold rms_residual's value, found without hypot; nothing when
// a vertex lies too near the axis (or too far) for the bounds to hold.
std::optional<Bounds> rms_residual_bounds(const FacetRefs& facets, const ConeEstimate& estimate);

// A cylinder radius snapped as round detection snaps it: to the 0.005 grid when
// that moves it by at most 0.2 tol, else its diameter to `grid`; unchanged
// when `grid` is 0.
double snap_cylinder_radius(double r, double tol, double grid);

Shape round_statistics(const FacetRefs& facets, std::span<const Id> ids, const ConeEstimate& estimate,
                       bool axis_snapped, double widest, double tol, double angle, double grid);

}  // namespace qel::facet
