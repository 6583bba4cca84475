// The fit cache and the sphere test of a round group.
//
// A key picks its shard by the system's integer hash (its member count, then
// its members ascending). The shard's lock covers only the lookup or insertion
// of the key's cell; the cell has a lock of its own, and the first caller that
// finds it empty marks it busy, computes outside every lock, stores the value
// (or the fault the computation raised) and wakes the callers waiting on it.
#include "qel/facet/torus/fit_cache.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kSphereCentroidTols = 10;   // facet centroids may lie this many tol off the sphere
constexpr double kRoundRadiusShare = 0.1;    // a round's radius may differ this share from the sphere's
constexpr double kMinAxisSpread = 8;         // degrees: rounds about (nearly) one axis are no sphere

enum class CellState { empty, busy, filled, failed };

struct Cell {
    std::mutex lock;
    std::condition_variable filled;
    CellState state = CellState::empty;
    MaybeScored value;
    std::exception_ptr fault;
};

// The shard's lock, refused when an earlier holder failed while holding it.
std::unique_lock<std::mutex> lock_shard(std::mutex& lock, const bool& poisoned) {
    std::unique_lock<std::mutex> held(lock);
    if (poisoned)
        fault("fit cache shard poisoned");
    return held;
}

}  // namespace

// A key as stored: its members ascending, which hash as the ordered set does.
// A run keeps every key its searches fitted, and a list takes one word per
// member where the set takes a tree node of six.
using StoredKey = std::vector<Id>;

struct FitCache::Shard {
    std::mutex lock;
    bool poisoned = false;
    std::unordered_map<StoredKey, std::shared_ptr<Cell>, IntHash> cells;
};

FitCache::FitCache(std::size_t shards) {
    shards_.reserve(shards);
    for (std::size_t i = 0; i < shards; ++i)
        shards_.push_back(std::make_unique<Shard>());
}

FitCache::~FitCache() = default;

MaybeScored cached_fit(FitCache& cache, const RoundKey& key,
                       const std::function<MaybeScored(const RoundKey&)>& compute) {
    if (cache.shards_.empty())
        fault("fit cache without shards");
    FitCache::Shard& shard = *cache.shards_[IntHash{}(key) % cache.shards_.size()];
    StoredKey stored(key.begin(), key.end());

    std::shared_ptr<Cell> cell;
    {
        auto held = lock_shard(shard.lock, shard.poisoned);
        try {
            auto& slot = shard.cells[std::move(stored)];
            if (!slot)
                slot = std::make_shared<Cell>();
            cell = slot;
        } catch (...) {
            shard.poisoned = true;
            throw;
        }
    }

    std::unique_lock<std::mutex> held(cell->lock);
    if (cell->state == CellState::empty) {
        cell->state = CellState::busy;
        held.unlock();
        MaybeScored value;
        std::exception_ptr failure;
        try {
            value = compute(key);
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        cell->value = std::move(value);
        cell->fault = failure;
        cell->state = failure ? CellState::failed : CellState::filled;
        cell->filled.notify_all();
    } else {
        cell->filled.wait(held, [&] { return cell->state == CellState::filled || cell->state == CellState::failed; });
    }
    if (cell->state == CellState::failed)
        std::rethrow_exception(cell->fault);
    return cell->value;
}

RoundPoints round_points(const Provider& provider, const std::vector<Shape>& rounds) {
    // Each round's entries are its own: a large model's rounds are tabled on
    // the workers.
    struct Entry {
        std::vector<std::uint32_t> starts;
        std::vector<Vec3> check;
    };
    std::vector<Entry> entries = parallel_map(rounds.size(), [&](std::uint64_t r) {
        Entry e;
        std::vector<std::uint32_t>& s = e.starts;
        s.reserve(rounds[r].facets.size() + 1);
        std::size_t at = 0;
        for (const Id f : rounds[r].facets) {
            s.push_back(static_cast<std::uint32_t>(at));
            at += provider_face(provider, f).vertices.size();
            if (at > UINT32_MAX)
                fault("round of more than 2^32 points");
        }
        s.push_back(static_cast<std::uint32_t>(at));
        const std::size_t step = (at + kRoundCheckPoints - 1) / kRoundCheckPoints;
        std::vector<Vec3>& check = e.check;
        check.reserve(at / std::max<std::size_t>(step, 1) + 1);
        std::size_t first = 0;  // the list index of the facet's first point
        for (const Id f : rounds[r].facets) {
            const auto& v = provider_face(provider, f).vertices;
            for (std::size_t j = (step - first % step) % step; j < v.size(); j += step)
                check.push_back(v[j]);
            first += v.size();
        }
        return e;
    });
    RoundPoints table;
    table.starts.reserve(entries.size());
    table.checks.reserve(entries.size());
    for (Entry& e : entries) {
        table.starts.push_back(std::move(e.starts));
        table.checks.push_back(std::move(e.check));
    }
    return table;
}

GroupPoints::GroupPoints(const RoundFitContext& context, const RoundKey& key)
    : lists_(context.lists), points_(lists_ ? lists_->take() : returned_array<Vec3>{}) {
    fill_candidate_points(context.provider, context.rounds, key, points_);
}

GroupPoints::~GroupPoints() {
    if (!lists_)
        return;
    try {
        lists_->give(std::move(points_));
    } catch (...) {
        // Not kept: the list is freed instead.
    }
}

MaybeScored sphere_of_rounds(const RoundFitContext& context, const RoundKey& key) {
    const GroupPoints group(context, key);
    const std::span<const Vec3> points = group.points();
    const auto sphere = fit_sphere(points);
    if (!sphere || sphere->max_dev > context.tol)
        return std::nullopt;
    const Vec3& c = sphere->center;
    const double r = sphere->r;
    for (const Id k : key)
        for (const Id f : qel::at(context.rounds, k).facets) {
            const Vec3& centroid = provider_face(context.provider, f).centroid;
            if (std::fabs(step::norm(step::sub(centroid, c)) - r) > kSphereCentroidTols * context.tol)
                return std::nullopt;
        }
    for (const Id k : key)
        if (std::fabs(qel::at(context.rounds, k).r - r) > kRoundRadiusShare * r)
            return std::nullopt;
    double spread = 0;
    for (const Id i : key)
        for (const Id j : key) {
            const double cos = std::fabs(step::dot(context.rounds[i].axis, context.rounds[j].axis));
            const double angle = std::acos(std::min(cos, 1.0)) * kDegreesPerRadian;
            if (angle > spread)
                spread = angle;
        }
    if (spread < kMinAxisSpread)
        return std::nullopt;
    SphereForm s;
    s.centre = c;
    s.r = r;
    s.r_use = snap_fitted_radius(r, context.tol, context.radius_step);
    s.dev = sphere->max_dev;
    return ScoredCandidate{s, sphere->max_dev};
}

}  // namespace qel::facet
