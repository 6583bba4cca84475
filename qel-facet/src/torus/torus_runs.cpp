// The torus and sphere runs. A seed's result stays valid while none of the
// rounds its search looked at has been taken; the batch size doubles while
// cached results stay valid and halves (not below the worker count) after a
// batch in which one went stale.
#include "qel/facet/torus/torus_runs.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/torus/region_fit.hpp"
#include "qel/facet/torus/torus_fit.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kMaxBatch = 4096;
constexpr std::size_t kMinFaces = 40;
// Fits of fewer faces than this are not made ahead: starting the threads would
// cost about as much as the fits themselves.
constexpr std::size_t kFitAheadFaces = 2048;
// The lead search hands this many sets per worker ahead at a growth step: its
// guesses nearly always hold, so a long hand-over keeps the helpers busy.
constexpr std::size_t kFitAheadWindow = 4;

using Batch = std::vector<std::pair<std::uint64_t, RegionResult>>;
// Runs a batch; the first `leading` items follow each other in the seed
// order with no seed between them whose cached result the run looks at.
using BatchRunner = std::function<Batch(const std::vector<Id>& items, std::size_t leading)>;

std::vector<const Shape*> shapes_of(const std::vector<Shape>& rounds, const RoundKey& key) {
    std::vector<const Shape*> out;
    for (const Id k : key)
        out.push_back(&qel::at(rounds, k));
    return out;
}

// fit_torus_rounds over a region: the fit, or none when it refuses.
std::optional<RoundTorusFit> refit_region(const TorusRunState& s, const RoundKey& region, bool spindle) {
    const std::vector<const Shape*> shapes = shapes_of(s.rounds, region);
    const auto points = torus_candidate_step(s.provider, s.rounds, region);
    return fit_torus_to_rounds(shapes, points, spindle, 8);
}

std::size_t face_count(const std::vector<Shape>& rounds, const RoundKey& region) {
    std::size_t n = 0;
    for (const Id r : region)
        n += qel::at(rounds, r).facets.size();
    return n;
}

// Run 4: the region must be reachable from the seed over rounds that lie on the candidate.
bool connected_on_candidate(const TorusRunState& s, Id seed, const RoundKey& region, const TorusCandidate& c) {
    RoundKey absorbed;
    const FittingRoundContext context{s.taken, c, s.rounds, s.provider, s.tol};
    for (const Id x : region) {
        const IdSource source = ids_of(qel::at(s.graphs.all, x));
        while (const std::optional<Id> y = next_fitting_round(source, context))
            absorbed.insert(*y);
    }
    RoundKey walk{seed};
    std::vector<Id> stack{seed};
    while (!stack.empty()) {
        const Id x = stack.back();
        stack.pop_back();
        for (const Id y : qel::at(s.graphs.all, x))
            if (absorbed.contains(y) && walk.insert(y).second)
                stack.push_back(y);
    }
    return std::includes(walk.begin(), walk.end(), region.begin(), region.end());
}

struct RunRules {
    std::optional<TorusRun> run;  // none: the sphere run
    const std::vector<RoundKey>& neighbours;
    // Settles a seed's region and candidate where the search's fits iterated
    // on or checked a sample of the points: the fit on all of them replaces
    // the candidate, or the candidate is confirmed on all of them, or the
    // region is searched again with every check on all points (none: the
    // search's result stands).
    std::function<void(Id seed, RoundKey& region, std::optional<TorusCandidate>& candidate)> settle = {};
};

void run_seeds(TorusRunState& s, const RunRules& rules, const BatchRunner& batch_of) {
    const std::size_t workers = worker_count();
    std::unordered_map<Id, RegionResult, IdHash> results;
    std::size_t batch = workers;
    bool halve = false;
    RoundKey seen;
    const bool fourth = rules.run == TorusRun::fourth;

    const auto passes = [&](Id seed) {
        if (s.taken.contains(seed))
            return false;
        if (fourth && (qel::at(s.graphs.extended, seed) == qel::at(s.graphs.shorts, seed) || seen.contains(seed)))
            return false;
        return true;
    };
    const auto valid = [&](Id seed) {
        const auto it = results.find(seed);
        if (it == results.end())
            return false;
        const std::vector<Id>& visited = it->second.visited;
        if (!it->second.gave_up &&
            (visited.empty() || s.taken.empty() ||
             std::none_of(visited.begin(), visited.end(), [&](Id r) { return s.taken.contains(r); })))
            return true;
        results.erase(it);
        halve = true;
        return false;
    };

    for (std::size_t i = 0; i < s.seeds.size(); ++i) {
        const Id seed = s.seeds[i];
        if (!passes(seed))
            continue;
        if (!valid(seed)) {
            if (workers <= 1)
                batch = 1;
            else
                batch = halve ? std::max(workers, batch / 2) : std::min(2 * batch, kMaxBatch);
            halve = false;
            std::vector<Id> items{seed};
            std::optional<std::size_t> leading;
            for (std::size_t j = i + 1; j < s.seeds.size() && items.size() < batch; ++j) {
                const Id next = s.seeds[j];
                if (!passes(next) || std::find(items.begin(), items.end(), next) != items.end())
                    continue;
                if (!valid(next))
                    items.push_back(next);
                else if (!leading)
                    leading = items.size();
            }
            for (auto& [k, result] : batch_of(items, leading.value_or(items.size())))
                results.insert_or_assign(qel::at(items, k), std::move(result));
        }
        const auto it = results.find(seed);
        if (it == results.end())
            fault("no entry found for key");
        if (!it->second.candidate)
            continue;
        RoundKey region = it->second.region;
        std::optional<TorusCandidate> settled = it->second.candidate;
        if (rules.settle) {
            rules.settle(seed, region, settled);
            if (!settled)
                continue;
        }
        TorusCandidate candidate = std::move(*settled);

        if (fourth && !connected_on_candidate(s, seed, region, candidate)) {
            seen.insert(region.begin(), region.end());
            continue;
        }
        std::vector<Id> faces;
        for (const Id r : region) {
            const std::vector<Id>& f = qel::at(s.rounds, r).facets;
            faces.insert(faces.end(), f.begin(), f.end());
        }
        if (rules.run && faces.size() < kMinFaces) {
            if (fourth)
                seen.insert(region.begin(), region.end());
            continue;
        }
        if (rules.run == TorusRun::third) {
            const auto fit = refit_region(s, region, true);
            if (!fit || fit->turn < 60)
                continue;
        }
        if (rules.run == TorusRun::second && !refit_region(s, region, false)) {
            if (switch_on("QF_TRACE"))
                trace_out("long torus turned too little: " + std::to_string(region.size()) + " slices");
            continue;
        }
        candidate_faces(candidate) = std::move(faces);
        std::visit([&](auto& c) { c.rounds.assign(region.begin(), region.end()); }, candidate);
        (rules.run ? s.tori : s.spheres).push_back(std::move(candidate));
        s.taken.insert(region.begin(), region.end());
    }
}

TorusVariant variant_of(TorusRun run) {
    switch (run) {
    case TorusRun::second:
        return TorusVariant::small_turn;
    case TorusRun::third:
        return TorusVariant::inner;
    default:
        return TorusVariant::ordinary;
    }
}

const std::vector<RoundKey>& neighbours_of(const RoundGraphs& g, TorusRun run) {
    switch (run) {
    case TorusRun::second:
        return g.longs;
    case TorusRun::fourth:
        return g.extended;
    default:
        return g.shorts;
    }
}

}  // namespace

void torus_run(TorusRunState& state, TorusRun run, FitCache& cache) {
    // One point list is kept for the next fit: fits made one after another
    // reuse its pages, while those made ahead side by side hand theirs back,
    // which keeps the run's memory near that of one fit at a time.
    PointLists lists(1);
    const RoundPoints table = round_points(state.provider, state.rounds);
    const RoundFitContext fit_context{state.provider, state.rounds, state.tol, kRadiusStep, &lists, &table};
    const TorusVariant variant = variant_of(run);
    const std::vector<RoundKey>& neighbours = neighbours_of(state.graphs, run);
    const auto points_of = [&](const RoundKey& region) {
        std::size_t points = 0;
        for (const Id r : region)
            points += qel::at(table.starts, r).back();
        return points;
    };
    // A region whose points all take part in the search's fits needs no refit;
    // one whose points were all checked keeps its candidate when the refit
    // fails. A larger one's candidate was checked on a sample: it stands only
    // when all its points and centroids pass, and otherwise the seed is
    // searched again with every check made on all points.
    const auto settle = [&](Id seed, RoundKey& region, std::optional<TorusCandidate>& candidate) {
        const std::size_t points = points_of(region);
        if (points <= kSearchFitPoints)
            return;
        if (MaybeScored full = full_region_fit(fit_context, region, variant)) {
            candidate = std::move(full->candidate);
            return;
        }
        if (points <= kSearchCheckPoints)
            return;
        if (auto* torus = std::get_if<TorusForm>(&*candidate)) {
            const std::vector<const Shape*> shapes = shapes_of(state.rounds, region);
            const auto all = torus_candidate_step(state.provider, state.rounds, region);
            torus->dev = torus_max_deviation(all, torus->centre, torus->axis, torus->major, torus->minor);
            if (torus->dev <= state.tol && !facets_off_torus(shapes, state.provider, *torus, state.tol))
                return;
        }
        FitCache exact;
        std::vector<Id> visited;
        const RoundSetFit fit = [&](const RoundKey& key) {
            return torus_region_fit(fit_context, exact, key, variant, 0);
        };
        Region again = search_region(neighbours, state.taken, seed, fit, visited, {}, {});
        region = std::move(again.rounds);
        candidate = std::move(again.candidate);
        if (candidate && points_of(region) > kSearchFitPoints)
            if (MaybeScored full = full_region_fit(fit_context, region, variant))
                candidate = std::move(full->candidate);
    };
    const RunRules rules{run, neighbours, settle};
    // Run 1 accepts the region of a seed it looks at once that holds 40
    // faces; the other runs test more than the region, after it is found.
    std::optional<ClaimedAhead> ahead;
    if (run == TorusRun::first)
        ahead.emplace(state.rounds.size(),
                      [&](const RoundKey& region) { return face_count(state.rounds, region) >= kMinFaces; });
    const auto fit = [&](const RoundKey& key) { return torus_region_fit(fit_context, cache, key, variant); };
    // The lead search's coming fits go into the cache on helper threads while
    // it goes on. A fit is a function of its set alone, so this changes no
    // result. A fault of a fit stays in the cache's cell for the search to
    // meet if it asks for that set.
    //
    // The batch's other searches stay small. One gives up when it comes to a
    // set as large as those whose fits are made ahead: as the lead of a later
    // batch it has the helpers at its side (and finds its fits made so far in
    // the cache). Each gives up once the lead search hands its fits over: the
    // lead is large then, and on one large surface the searches beside it only
    // grow over rounds it is about to take, each such fit made in vain and
    // taking a core from the helpers. A search that gave up is made again when
    // the run comes to its seed, so this too changes no result.
    const std::size_t workers = worker_count();
    run_seeds(state, rules, [&](const std::vector<Id>& items, std::size_t leading) {
        if (ahead)
            ahead->start(items.size(), leading);
        FitsBehind behind([&](const RoundKey& key) { fit(key); }, workers > 1 ? workers - 1 : 0);
        std::atomic<bool> lead_handed{false};
        FitsAhead lookahead;
        YieldBeside yield;
        if (workers > 1) {
            lookahead.window = kFitAheadWindow * workers;
            lookahead.refill = lookahead.window / 2;
            lookahead.fit = [&](const std::vector<RoundKey>& keys) {
                if (keys.size() >= 2 && face_count(state.rounds, keys.front()) >= kFitAheadFaces) {
                    lead_handed.store(true, std::memory_order_relaxed);
                    behind.hand(keys);
                }
            };
            yield = [&](const RoundKey& key) {
                return lead_handed.load(std::memory_order_relaxed) || face_count(state.rounds, key) >= kFitAheadFaces;
            };
        }
        const TorusSearchContext context{rules.neighbours, state.taken, fit, items, ahead ? &*ahead : nullptr,
                                         lookahead, yield};
        return torus_search_batch(context);
    });
}

void sphere_run(TorusRunState& state, FitCache& cache) {
    PointLists lists(1);
    const RoundFitContext fit_context{state.provider, state.rounds, state.tol, kRadiusStep, &lists};
    const RunRules rules{std::nullopt, state.graphs.shorts};
    // The sphere run accepts every region it finds.
    ClaimedAhead ahead(state.rounds.size(), [](const RoundKey&) { return true; });
    run_seeds(state, rules, [&](const std::vector<Id>& items, std::size_t leading) {
        ahead.start(items.size(), leading);
        const SphereGrowContext context{rules.neighbours, state.taken, cache, fit_context, items, &ahead};
        return torus_grow_batch(context);
    });
}

}  // namespace qel::facet
