// The region search. A seed first pairs its near rounds (its own neighbours)
// among themselves, then with the rounds one step further out; the triple
// with the smallest score becomes the region, which then grows through a
// frontier of neighbours tried smallest index first. A round the fit refuses
// waits in the refused set and is tried again after any pass in which the
// region grew, since a larger region may pin the surface down better.
// The region reaches the fit callback as an ordered set, the one canonical
// form under which the fit cache shares its results between seeds.
#include "qel/core/sorting.hpp"
#include "qel/facet/torus/region_search.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

// A fit replaces the best only with a strictly smaller score (so a NaN
// score never does, and of equal scores the first stays).
bool better(const MaybeScored& result, const MaybeScored& best) {
    return result && (!best || result->score < best->score);
}

// Runs one search of a batch and packs its result. The search tells `ahead`
// how its region grows and how it ended, and checks before each fit whether
// `ahead` finds it doomed or `yield` (never for the first item) makes it give
// up; from then on it fits nothing.
std::optional<RegionResult> run_job(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded,
                                    const std::vector<Id>& items, std::uint64_t k, const std::atomic<bool>& stop,
                                    const RoundSetFit& fit, ClaimedAhead* ahead, const FitsAhead& lookahead = {},
                                    const YieldBeside& yield = {}) {
    const Id seed = qel::at(items, k);
    std::vector<Id> visited;
    bool gave_up = false;
    const RoundSetFit guarded = [&](const RoundKey& key) -> MaybeScored {
        if (ahead && !gave_up)
            gave_up = ahead->doomed(k, seed, visited);
        if (k > 0 && yield && !gave_up)
            gave_up = yield(key);
        if (gave_up)
            return std::nullopt;
        return fit_unless_stopped(stop, fit, key);
    };
    RegionGrew grew;
    if (ahead)
        grew = [&](const RoundKey& region) { ahead->grew(k, region); };
    Region region = search_region(neighbours, excluded, seed, guarded, visited, grew, lookahead);
    if (stop.load(std::memory_order_acquire))
        return std::nullopt;
    if (ahead)
        ahead->finished(k, region, gave_up);
    sort_distinct(visited);
    if (gave_up)
        return RegionResult{{}, std::nullopt, k, std::move(visited), true};
    return RegionResult{std::move(region.rounds), std::move(region.candidate), k, std::move(visited)};
}

// The sets a growth step goes on to fit if the coming fits go as the last one
// went: all accepted (`grow`: each round joins the region and its neighbours
// the frontier), or all refused (the region stays and is tried with each next
// round of the frontier). At most `window` sets; the first is the region with
// the frontier's first round.
std::vector<RoundKey> coming_sets(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded,
                                  const RoundKey& region, const RoundKey& frontier, bool grow, std::size_t window) {
    std::vector<RoundKey> sets;
    if (!grow) {
        for (auto it = frontier.begin(); it != frontier.end() && sets.size() < window; ++it) {
            sets.push_back(region);
            sets.back().insert(*it);
        }
        return sets;
    }
    RoundKey r = region, f = frontier;
    while (!f.empty() && sets.size() < window) {
        const Id x = *f.begin();
        f.erase(f.begin());
        r.insert(x);
        sets.push_back(r);
        for (const Id m : qel::at(neighbours, x))
            if (!r.contains(m) && !excluded.contains(m))
                f.insert(m);
    }
    return sets;
}

}  // namespace

struct FitsBehind::State {
    std::function<void(const RoundKey&)> fit;
    std::size_t helpers = 0;  // how many to start (0: none, or none could start)
    bool started = false;
    std::mutex lock;
    std::condition_variable handed;
    std::vector<RoundKey> keys;
    std::size_t next = 0;  // the first key no helper has taken
    bool quit = false;
    detail::WorkerThreads threads;  // last: joined before the rest goes

    static void serve(void* self, std::size_t) {
        State& s = *static_cast<State*>(self);
        std::unique_lock held(s.lock);
        while (true) {
            s.handed.wait(held, [&] { return s.quit || s.next < s.keys.size(); });
            if (s.quit)
                return;
            try {
                const RoundKey key = s.keys[s.next++];
                held.unlock();
                s.fit(key);
            } catch (...) {
                // The search meets the fault again when it asks for the set.
            }
            if (!held.owns_lock())
                held.lock();
        }
    }
};

FitsBehind::FitsBehind(std::function<void(const RoundKey&)> fit, std::size_t helpers)
    : state_(std::make_unique<State>()) {
    state_->fit = std::move(fit);
    state_->helpers = helpers;
}

FitsBehind::~FitsBehind() {
    {
        const std::lock_guard held(state_->lock);
        state_->quit = true;
    }
    state_->handed.notify_all();
    state_->threads.join_all();
}

void FitsBehind::hand(const std::vector<RoundKey>& keys) {
    State& s = *state_;
    if (s.helpers == 0)
        return;
    {
        const std::lock_guard held(s.lock);
        s.keys = keys;
        s.next = 0;
    }
    s.handed.notify_all();
    if (!s.started) {
        s.started = true;
        if (s.threads.start(s.helpers, &State::serve, &s) == 0)
            s.helpers = 0;  // the search fits every set itself
    }
}

struct ClaimedAhead::State {
    std::mutex lock;
    std::function<bool(const RoundKey&)> sure;
    std::vector<char> marks;           // per round: claimed by the lead item
    std::vector<Id> marked;
    std::size_t lead = 0;              // the first item not known to come to nothing
    std::size_t leading = 0;
    std::vector<char> nothing;         // per leading item: finished and refused by the run
    std::vector<RoundKey> sure_region; // per leading item: its latest sure region (empty: none yet)

    void claim(const RoundKey& region) {
        for (const Id r : region)
            if (!qel::at(marks, r)) {
                marks[r] = 1;
                marked.push_back(r);
            }
    }
};

ClaimedAhead::ClaimedAhead(std::size_t rounds, std::function<bool(const RoundKey&)> sure)
    : state_(std::make_unique<State>()) {
    state_->sure = std::move(sure);
    state_->marks.assign(rounds, 0);
}

ClaimedAhead::~ClaimedAhead() = default;

void ClaimedAhead::start(std::size_t items, std::size_t leading) {
    State& s = *state_;
    const std::lock_guard held(s.lock);
    for (const Id r : s.marked)
        s.marks[r] = 0;
    s.marked.clear();
    s.lead = 0;
    s.leading = std::min(items, leading);
    s.nothing.assign(s.leading, 0);
    s.sure_region.assign(s.leading, {});
}

void ClaimedAhead::grew(std::uint64_t k, const RoundKey& region) {
    State& s = *state_;
    if (k >= s.leading || !s.sure(region))
        return;
    const std::lock_guard held(s.lock);
    if (k == s.lead)
        s.claim(region);
    else if (k > s.lead)
        s.sure_region[k] = region;
}

void ClaimedAhead::finished(std::uint64_t k, const Region& region, bool gave_up) {
    State& s = *state_;
    if (k >= s.leading || gave_up || (region.candidate && s.sure(region.rounds)))
        return;
    const std::lock_guard held(s.lock);
    s.nothing[k] = 1;
    s.sure_region[k].clear();
    while (s.nothing[s.lead] && s.lead + 1 < s.leading) {
        ++s.lead;
        s.claim(s.sure_region[s.lead]);
    }
}

bool ClaimedAhead::doomed(std::uint64_t k, Id seed, const std::vector<Id>& visited) const {
    State& s = *state_;
    const std::lock_guard held(s.lock);
    if (s.marked.empty() || k == s.lead)
        return false;
    return qel::at(s.marks, seed) || std::any_of(visited.begin(), visited.end(), [&](Id r) { return qel::at(s.marks, r) != 0; });
}

Region search_region(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded, Id seed,
                     const RoundSetFit& fit, std::vector<Id>& visited, const RegionGrew& grew,
                     const FitsAhead& lookahead) {
    std::vector<Id> near;
    for (const Id a : qel::at(neighbours, seed))
        if (!excluded.contains(a)) {
            near.push_back(a);
            visited.push_back(a);
        }
    if (near.empty())
        return {};

    std::vector<RoundKey> triples;
    for (std::size_t i = 0; i < near.size(); ++i)
        for (std::size_t j = i + 1; j < near.size(); ++j)
            triples.push_back({seed, near[i], near[j]});
    const RoundKey near_set(near.begin(), near.end());
    for (const Id a : near)
        for (const Id b : qel::at(neighbours, a)) {
            if (b == seed || near_set.contains(b) || excluded.contains(b))
                continue;
            visited.push_back(b);
            triples.push_back({seed, a, b});
        }

    if (lookahead.fit)
        lookahead.fit(triples);
    RoundKey region;
    MaybeScored best;
    for (const RoundKey& t : triples)
        if (MaybeScored result = fit(t); better(result, best)) {
            best = std::move(result);
            region = t;
        }
    if (!best)
        return {};
    if (grew)
        grew(region);

    RoundKey frontier, refused;
    // The sets last handed to `lookahead`, and how the last fit went.
    std::vector<RoundKey> handed;
    bool last_grew = true;
    const bool look_ahead = lookahead.fit && lookahead.window > 1;
    const auto add_neighbours = [&](Id r) {
        for (const Id m : qel::at(neighbours, r))
            if (!region.contains(m) && !excluded.contains(m)) {
                visited.push_back(m);
                frontier.insert(m);
            }
    };
    // Whether `grown` was not handed over, or is one of the last `refill` sets
    // of a full window (a shorter one already holds all that was guessed).
    const auto running_out = [&](const RoundKey& grown) {
        const auto at = std::find(handed.begin(), handed.end(), grown);
        return at == handed.end() ||
               (handed.size() == lookahead.window && static_cast<std::size_t>(handed.end() - at) <= lookahead.refill);
    };
    for (const Id r : region)
        add_neighbours(r);
    while (true) {
        const std::size_t size = region.size();
        while (!frontier.empty()) {
            const Id x = *frontier.begin();
            RoundKey grown = region;
            grown.insert(x);
            if (look_ahead && running_out(grown)) {
                handed = coming_sets(neighbours, excluded, region, frontier, last_grew, lookahead.window);
                lookahead.fit(handed);
            }
            frontier.erase(frontier.begin());
            MaybeScored result = fit(grown);
            last_grew = result.has_value();
            if (result) {
                region = std::move(grown);
                best = std::move(result);
                refused.erase(x);
                add_neighbours(x);
                if (grew)
                    grew(region);
            } else {
                refused.insert(x);
            }
        }
        if (region.size() == size)
            break;
        frontier = std::move(refused);
        refused.clear();
    }
    return {std::move(region), std::move(best->candidate)};
}

MaybeScored fit_unless_stopped(const std::atomic<bool>& stop, const RoundSetFit& fit, const RoundKey& key) {
    if (stop.load(std::memory_order_acquire))
        return std::nullopt;
    return fit(key);
}

std::optional<RegionResult> torus_search_job(const TorusSearchContext& context, std::uint64_t k,
                                             const std::atomic<bool>& stop) {
    // The first item is the one the run waits for; the others run beside it
    // on the batch's workers already.
    return run_job(context.neighbours, context.excluded, context.items, k, stop, context.fit, context.ahead,
                   k == 0 ? context.lookahead : FitsAhead{}, context.yield);
}

std::optional<RegionResult> torus_grow_job(const SphereGrowContext& context, std::uint64_t k,
                                           const std::atomic<bool>& stop) {
    const RoundSetFit fit = [&](const RoundKey& key) {
        return cached_fit(context.cache, key, [&](const RoundKey& s) { return sphere_of_rounds(context.sphere, s); });
    };
    return run_job(context.neighbours, context.excluded, context.items, k, stop, fit, context.ahead);
}

std::vector<std::pair<std::uint64_t, RegionResult>> torus_search_batch(const TorusSearchContext& context) {
    return parallel_filter_map(context.items.size(), [&](std::uint64_t k, const std::atomic<bool>& stop) {
        return torus_search_job(context, k, stop);
    });
}

std::vector<std::pair<std::uint64_t, RegionResult>> torus_grow_batch(const SphereGrowContext& context) {
    return parallel_filter_map(context.items.size(), [&](std::uint64_t k, const std::atomic<bool>& stop) {
        return torus_grow_job(context, k, stop);
    });
}

}  // namespace qel::facet
