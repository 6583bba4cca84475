// The cache that lets the region searches of the torus driver fit each set of
// rounds once, however many seeds and worker threads ask for it, and the
// sphere test that the sphere run computes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {

// Shards of key -> compute-once cell, each shard under its own lock. The lock
// is held only to find or insert a key's cell, never while a fit runs.
class FitCache {
public:
    explicit FitCache(std::size_t shards = 64);
    ~FitCache();
    FitCache(const FitCache&) = delete;
    FitCache& operator=(const FitCache&) = delete;

    struct Shard;

private:
    friend MaybeScored cached_fit(FitCache& cache, const RoundKey& key,
                                  const std::function<MaybeScored(const RoundKey&)>& compute);
    std::vector<std::unique_ptr<Shard>> shards_;
};

// A copy of the scored candidate (or "no fit") of `key`, computed by
// `compute` on the first request and shared by every later one. Callers of a
// key that is being computed wait for that computation. A compute step that
// fails leaves its fault in the cell: it is raised again to every caller of
// the key, so none is left waiting. A cache without shards or a poisoned
// shard is an internal fault.
MaybeScored cached_fit(FitCache& cache, const RoundKey& key,
                       const std::function<MaybeScored(const RoundKey&)>& compute);

// Per round, where each of its facets' vertices start in the round's list of
// points (facets in order), the list's length last; and every step-th point
// of that list, at most kRoundCheckPoints of them. Built once for a run, it
// lets a fit size its group and sample the group's points by looking up the
// rounds instead of visiting every facet: on a large region the visits cost
// as much as the fit, at every step of the region's growth.
struct RoundPoints {
    std::vector<std::vector<std::uint32_t>> starts;
    std::vector<std::vector<step::Vec3>> checks;
};

constexpr std::size_t kRoundCheckPoints = 512;

RoundPoints round_points(const Provider& provider, const std::vector<Shape>& rounds);

// What the round-group fits read: the provider's faces, the round list, the
// working tolerance and the radius step of snapping (0: no snapping); and,
// when given, the run's point lists to take a group's points into and the
// rounds' point table.
struct RoundFitContext {
    const Provider& provider;
    const std::vector<Shape>& rounds;
    double tol = 0;
    double radius_step = kRadiusStep;
    PointLists* lists = nullptr;
    const RoundPoints* round_points = nullptr;
};

// The points of `key` (torus_candidate_step) in a list of the context's, given
// back to it when the holder goes.
class GroupPoints {
public:
    GroupPoints(const RoundFitContext& context, const RoundKey& key);
    ~GroupPoints();
    GroupPoints(const GroupPoints&) = delete;
    GroupPoints& operator=(const GroupPoints&) = delete;
    std::span<const step::Vec3> points() const { return points_; }

private:
    PointLists* lists_;
    returned_array<step::Vec3> points_;
};

// Whether the rounds of `key` lie together on one sphere: a sphere-form
// candidate scored by its largest deviation, or "no fit".
MaybeScored sphere_of_rounds(const RoundFitContext& context, const RoundKey& key);

}  // namespace qel::facet
