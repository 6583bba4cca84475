// Seed passes: rounds grown from the seed list in order, each accepted round
// claiming its facets. The decisions are sequential, but detections are
// computed ahead on the worker threads and cached by seed; a cached result
// stays usable while every facet its detection accepted is still free.
// Batches (in a seed pass, the window of seeds queued ahead) double while
// results stay usable and halve when one goes stale or goes unused (its seed
// was claimed before its turn). A small group of touching pool facets lends a
// batch one seed, so a batch spreads over the holes of a part instead of
// detecting one hole from many of its seeds.
// Pass 2 of round finding uses the same batches for pairs of a seed and a
// known round, detected with that round's axis as a hint.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/job_queue.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/rounds/rulings.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kSeedBatch = 4096;  // seeds detected ahead at most
constexpr std::size_t kErrorChars = 30;  // characters of a detection error in the trace
constexpr std::size_t kMinAccepted = 4;  // facets of a round a seed pass accepts at least
constexpr std::size_t kRefusedSeedsSkipped = 32;  // facets of a refused round whose seeds may be skipped
constexpr std::size_t kSeedsPassedOver = 64;  // seeds of full groups a batch passes over at most, per seed it holds

std::span<const std::uint32_t> neighbours_of(const Provider& provider, Id f) {
    if (f >= provider.neighbours.size()) return {};
    return provider.neighbours[f];
}

// A detection from `seed` within the free facets, with what it consulted.
CachedDetection detect_from(const Provider& provider, Id seed, double tol, double angle, bool snap_axes,
                            const IdSet& free) {
    CachedDetection out{DetectError{}, {}};
    DetectHints hints;
    hints.free = &free;
    hints.consulted = &out.consulted;
    out.result = detect_round(provider, seed, tol, angle, snap_axes, kRoundGrid, hints);
    sort_distinct(out.consulted);
    return out;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

constexpr std::size_t kNoTurn = ~std::size_t{0};  // a facet no detection ahead expects to claim

// A detection made ahead: none when its worker passed over it.
struct AheadSlot {
    std::optional<CachedDetection> detection;
};

// Whether the seed pass would claim the detected round at its seed's turn, if
// nothing took its facets first (the ruling test aside).
bool claimable(const DetectResult& result, SeedMode mode) {
    const Shape* shape = std::get_if<Shape>(&result);
    return shape && shape->facets.size() >= kMinAccepted && !(mode == SeedMode::strict && shape->ambiguous());
}

// Marks the round's facets with position k where no earlier turn still to
// come marked them.
void mark_expected(std::vector<std::atomic<std::size_t>>& expected, std::size_t turn, const Shape& round,
                   std::size_t k) {
    for (const Id f : round.facets) {
        if (f >= expected.size()) continue;
        std::size_t mark = expected[f].load(std::memory_order_relaxed);
        while ((mark == kNoTurn || mark < turn || k < mark) &&
               !expected[f].compare_exchange_weak(mark, k, std::memory_order_relaxed)) {
        }
    }
}

// Whether the seed at position k lies in a round that an earlier turn still
// to come is expected to claim.
bool expected_claimed(const std::vector<std::atomic<std::size_t>>& expected, std::size_t turn, Id seed,
                      std::size_t k) {
    if (seed >= expected.size()) return false;
    const std::size_t mark = expected[seed].load(std::memory_order_relaxed);
    return mark != kNoTurn && mark >= turn && mark < k;
}

}  // namespace

SeedGroups::SeedGroups(const Provider& provider, const std::vector<Id>& seeds, const IdSet& pool) {
    group_.assign(provider.faces.size(), kNoGroup);
    std::vector<Id> queue;
    for (const Id s : seeds) {
        if (!pool.contains(s) || s >= group_.size() || group_[s] != kNoGroup) continue;
        const auto g = static_cast<std::uint32_t>(share_.size());
        group_[s] = g;
        queue.assign(1, s);
        for (std::size_t head = 0; head < queue.size(); ++head)
            for (const Id v : neighbours_of(provider, queue[head]))
                if (v < group_.size() && group_[v] == kNoGroup && pool.contains(v)) {
                    group_[v] = g;
                    queue.push_back(v);
                }
        share_.push_back(static_cast<std::uint32_t>(std::max<std::size_t>(1, queue.size() / kFacetsPerSeedAhead)));
    }
    taken_.assign(share_.size(), 0);
}

void SeedGroups::clear() {
    for (const std::uint32_t g : touched_) taken_[g] = 0;
    touched_.clear();
}

bool SeedGroups::full(Id seed) const {
    if (seed >= group_.size() || group_[seed] == kNoGroup) return false;
    return taken_[group_[seed]] >= share_[group_[seed]];
}

void SeedGroups::take(Id seed) {
    if (seed >= group_.size() || group_[seed] == kNoGroup) return;
    if (taken_[group_[seed]]++ == 0) touched_.push_back(group_[seed]);
}

bool accept_all(const void*, const Provider&, Id) { return true; }

std::size_t next_batch_size(std::size_t current, std::size_t workers, bool& shrink) {
    if (workers <= 1) return 1;
    if (shrink) {
        shrink = false;
        return std::max(current / 2, workers);
    }
    return std::min(2 * current, kSeedBatch);
}

namespace {

template <class Set>
bool bends(const Provider& provider, const Set& candidates, Id seed, double c) {
    if (candidates.empty()) return false;
    const step::Vec3 n = provider_face(provider, seed).normal;
    for (const Id v : neighbours_of(provider, seed))
        if (candidates.contains(v) && step::dot(n, provider_face(provider, v).normal) < c) return true;
    return false;
}

}  // namespace

bool has_bend(const Provider& provider, const FaceSet& candidates, Id seed, double c) {
    return bends(provider, candidates, seed, c);
}

std::string seed_trace_line(const Provider& provider, Id seed, const DetectResult& result) {
    std::string line = "seed " + std::to_string(seed) + " area=" + fixed_text(provider_face(provider, seed).area * 100, 5);
    if (const DetectError* e = std::get_if<DetectError>(&result))
        return line + " -> err " + e->message.substr(0, kErrorChars);
    const Shape& s = std::get<Shape>(result);
    const bool fan = is_cone_fan(provider, s);
    const bool par = has_parallel_rulings(provider, s);
    line += " -> ok n=" + std::to_string(s.facets.size()) + " r=" + fixed_text(s.r * 10, 4) +
            " sweep=" + fixed_text(s.sweep, 1) + " amb=" + bool_text(s.ambiguous()) + " fan=" + bool_text(fan) +
            " par=" + bool_text(par) + " taper=" + fixed_text(s.taper, 4) + " len=" + fixed_text(s.len * 10, 4);
    return line;
}

std::vector<Shape> seed_pass(const PassContext& context, IdSet& pool, SeedMode mode, double bend_cos,
                             const void* filter_context, SeedFilter filter) {
    const std::size_t workers = worker_count();
    ResultCache<Id, IdHash> cache;
    std::vector<Shape> out;
    const auto& seeds = context.seeds;
    const Provider& provider = context.provider;
    // Facets of the large rounds this pass refused twice over. A seed among
    // them is not detected again: once a second seed inside a refused round
    // has grown the very same facets, the round's other seeds mostly grow it
    // once more and are refused the same way, and a round holds more seeds
    // the finer the mesh, so detecting from each would cost the round's size
    // times its facet count. A round refused once, or one under 32 facets, is
    // tried from each of its seeds as before (a later seed may grow it into a
    // different round). The seeds stay in the pool for the later passes.
    IdSet refused;
    std::set<std::vector<Id>> refused_once;  // sorted facets of the large rounds refused so far
    // The candidates as flags: the bend test looks up every neighbour of each
    // seed, at its turn and again whenever a batch considers it.
    const FacetMask candidates(context.candidates);
    const auto bent = [&](Id t) { return bends(provider, candidates, t, bend_cos); };
    const auto eligible = [&](Id t) {
        return pool.contains(t) && !refused.contains(t) && bent(t) && filter(filter_context, provider, t);
    };

    // With one worker each seed is detected at its turn. With more, the
    // detections run on a queue ahead of the turns, starting the earliest
    // seed first, and this thread waits only for the seed whose turn it is: a
    // seed that grows a long round holds up neither the detections queued
    // behind it nor the turns whose results are in. The detections read the
    // pool while this thread claims facets from it. That is exact: the pool
    // only shrinks, so a facet a detection found taken is taken at its turn
    // too, and a result is used only while every facet it accepted is still
    // free, as for any result made ahead.
    //
    // Marks steer which seeds are detected ahead; they never change a result.
    // A finished detection whose round its turn would claim marks the round's
    // facets with its position, the earliest such position winning. A later
    // seed among them is most likely claimed before its own turn, so it is not
    // queued ahead, and a worker about to detect it passes over it instead of
    // detecting it mostly in vain. A seed passed over whose turn comes after
    // all is detected then; a mark before the current turn is spent.
    const bool marking = workers > 1;
    std::vector<std::atomic<std::size_t>> expected(marking ? provider.faces.size() : 0);
    for (auto& e : expected) e.store(kNoTurn, std::memory_order_relaxed);
    std::atomic<std::size_t> turn{0};  // the position whose turn it is
    std::optional<SeedGroups> groups;
    std::optional<JobQueue> queue;  // after what its jobs read, so that it is closed first
    struct Ahead {
        std::size_t pos;  // the key in the queue
        std::shared_ptr<AheadSlot> slot;
        bool done;  // the job has finished and its key is forgotten
    };
    std::unordered_map<Id, Ahead, IdHash> ahead;  // seeds on the queue
    if (workers > 1) {
        groups.emplace(provider, seeds, pool);
        queue.emplace(workers);
    }
    // Drops the seed's detection made or queued ahead, which came to nothing.
    const auto drop = [&](Id t) {
        drop_unused(cache, t);
        if (!queue) return;
        if (const auto it = ahead.find(t); it != ahead.end()) {
            queue->cancel(it->second.pos);
            ahead.erase(it);
            cache.shrink = true;
        }
    };
    // Queues the detection of the seed at position k.
    const auto push = [&](std::size_t k) {
        auto slot = std::make_shared<AheadSlot>();
        queue->push(k, [&provider, &context, &pool, &expected, &turn, mode, slot, k, seed = seeds[k]] {
            if (expected_claimed(expected, turn.load(std::memory_order_relaxed), seed, k)) return;
            slot->detection = detect_from(provider, seed, context.tol, context.angle, true, pool);
            const DetectResult& result = slot->detection->result;
            if (claimable(result, mode))
                mark_expected(expected, turn.load(std::memory_order_relaxed), std::get<Shape>(result), k);
        });
        ahead.insert_or_assign(seeds[k], Ahead{k, std::move(slot), false});
    };
    // After a claim: the detections of the seeds it took came to nothing and
    // are dropped at once, before the workers start those still queued; the
    // finished detections it spoilt are queued again at once, so the workers
    // make them anew before their turns come.
    const auto requeue_spoilt = [&] {
        for (auto it = ahead.begin(); it != ahead.end();) {
            auto& [t, a] = *it;
            if (!pool.contains(t)) {
                if (!a.done) queue->cancel(a.pos);
                cache.shrink = true;
                it = ahead.erase(it);
                continue;
            }
            if (a.done || queue->try_wait(a.pos)) {
                a.done = true;
                const auto& made = a.slot->detection;
                if (made && !std::all_of(made->consulted.begin(), made->consulted.end(),
                                         [&](Id f) { return pool.contains(f); })) {
                    cache.shrink = true;
                    push(a.pos);
                }
            }
            ++it;
        }
    };
    // Queues eligible seeds after `pos` that have no usable result and are
    // not queued yet, behind `first` when given, until `window` seeds are on
    // the queue.
    std::size_t window = workers;  // seeds on the queue at most, sized as the batches are
    std::size_t used = 0;          // results used since the window last changed
    std::size_t scanned = 0;       // where the last look for seeds to queue stopped
    const auto queue_ahead = [&](std::size_t pos, std::optional<std::size_t> first) {
        std::vector<std::size_t> batch;
        groups->clear();
        if (first) {
            batch.push_back(*first);
            groups->take(seeds[*first]);
        }
        std::set<Id> in_batch;
        std::size_t passed_over = 0;  // seeds of groups that lent the batch their share
        std::size_t k = first ? pos + 1 : std::max(pos + 1, scanned);
        for (; k < seeds.size() && ahead.size() + batch.size() < window; ++k) {
            const Id t = seeds[k];
            if (groups->full(t)) {
                if (++passed_over > kSeedsPassedOver * window) break;
                continue;
            }
            if (expected_claimed(expected, pos, t, k)) continue;
            if (eligible(t) && !ahead.contains(t) && !in_batch.contains(t) && !cached_result_valid(cache, t, pool)) {
                batch.push_back(k);
                in_batch.insert(t);
                groups->take(t);
            }
        }
        scanned = k;
        for (const std::size_t b : batch) push(b);
    };
    // Moves the seed's queued detection, once done, into the cache.
    const auto collect = [&](Id t) {
        const auto it = ahead.find(t);
        if (it == ahead.end()) return;
        const Ahead a = it->second;
        ahead.erase(it);
        if (!a.done) queue->wait(a.pos);
        if (a.slot->detection) cache.entries.insert_or_assign(t, std::move(*a.slot->detection));
    };

    for (std::size_t pos = 0; pos < seeds.size(); ++pos) {
        const Id s = seeds[pos];
        turn.store(pos, std::memory_order_relaxed);
        if (!pool.contains(s)) {
            drop(s);
            continue;
        }
        if (!bent(s)) {
            pool.erase(s);
            continue;
        }
        if (!filter(filter_context, provider, s)) continue;
        if (refused.contains(s)) {
            drop(s);
            continue;
        }
        if (queue) {
            // The window halves after a stale or unused result, as a batch
            // would, and doubles once as many results were used unspoilt.
            if (cache.shrink || used >= window) {
                window = next_batch_size(window, workers, cache.shrink);
                used = 0;
            }
            const bool missing = !ahead.contains(s) && !cached_result_valid(cache, s, pool);
            // Tops the queue up while it still holds work for the workers, so
            // none waits for this thread.
            if (missing || queue->waiting() < workers)
                queue_ahead(pos, missing ? std::optional<std::size_t>(pos) : std::nullopt);
            collect(s);
            if (!cached_result_valid(cache, s, pool)) {  // detected before a claim it depends on
                queue_ahead(pos, pos);
                collect(s);
            }
            ++used;
        } else if (!cached_result_valid(cache, s, pool)) {
            cache.entries.insert_or_assign(s, detect_from(provider, s, context.tol, context.angle, true, pool));
        }
        const auto it = cache.entries.find(s);
        if (it == cache.entries.end()) fault("seed pass: no cached result for the seed");
        const DetectResult result = it->second.result;
        if (context.trace) trace_out(seed_trace_line(provider, s, result));
        const Shape* shape = std::get_if<Shape>(&result);
        if (!shape || shape->facets.size() < kMinAccepted) continue;
        if ((mode == SeedMode::strict && shape->ambiguous()) || has_parallel_rulings(provider, *shape)) {
            if (shape->facets.size() >= kRefusedSeedsSkipped) {
                std::vector<Id> facets = shape->facets;
                std::sort(facets.begin(), facets.end());
                if (!refused_once.insert(std::move(facets)).second)
                    for (const Id f : shape->facets) refused.insert(f);
            }
            continue;
        }
        for (const Id f : shape->facets) pool.erase(f);
        out.push_back(*shape);
        if (queue) requeue_spoilt();
    }
    return out;
}

std::size_t PairKeyOfHash::operator()(const PairKeyOf& k) const noexcept {
    const IdHash h;
    return h(static_cast<Id>(h(k.seed)) ^ static_cast<Id>(k.round));
}

std::vector<std::size_t> neighbour_owners(const Provider& provider, Id seed, const OwnerTable& owner) {
    std::vector<std::size_t> out;
    for (const Id v : neighbours_of(provider, seed)) {
        const std::size_t k = owner.of(v);
        if (k != OwnerTable::kNone && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    }
    return out;
}

HintedDetections::HintedDetections(const PassContext& context, const std::vector<Shape>& rounds)
    : context_(context), rounds_(rounds), workers_(worker_count()), batch_(workers_) {}

DetectResult HintedDetections::result(std::size_t position, std::size_t round, const IdSet& leftover,
                                      const OwnerTable& owner) {
    const auto& seeds = context_.seeds;
    const PairKeyOf key{seeds.at(position), round};
    if (!cached_result_valid(cache_, key, leftover)) {
        batch_ = next_batch_size(batch_, workers_, cache_.shrink);
        std::vector<PairKeyOf> batch{key};
        const auto consider = [&](const PairKeyOf& p) {
            if (batch.size() < batch_ && std::find(batch.begin(), batch.end(), p) == batch.end() &&
                !cached_result_valid(cache_, p, leftover))
                batch.push_back(p);
        };
        // The current seed's remaining owners, then the later seeds' pairs.
        const std::vector<std::size_t> own = neighbour_owners(context_.provider, key.seed, owner);
        auto at = std::find(own.begin(), own.end(), round);
        for (auto k = at == own.end() ? at : at + 1; k != own.end(); ++k) consider({key.seed, *k});
        for (std::size_t pos = position + 1; pos < seeds.size() && batch.size() < batch_; ++pos) {
            if (!leftover.contains(seeds[pos])) continue;
            for (const std::size_t k : neighbour_owners(context_.provider, seeds[pos], owner))
                consider({seeds[pos], k});
        }
        // The pairs by seed, in the order of the batch: each seed's course
        // is made once (or read back) and finished about each of its rounds.
        std::vector<Id> seeds;
        std::vector<std::vector<std::size_t>> pairs;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto at = std::find(seeds.begin(), seeds.end(), batch[i].seed);
            if (at == seeds.end()) {
                seeds.push_back(batch[i].seed);
                pairs.emplace_back(1, i);
            } else {
                pairs[static_cast<std::size_t>(at - seeds.begin())].push_back(i);
            }
        }
        std::vector<const CachedCourse*> known;
        known.reserve(seeds.size());
        for (const Id seed : seeds) known.push_back(valid_course(seed, leftover));
        struct SeedDetections {
            std::optional<CachedCourse> course;  // made here, none when read back
            std::vector<CachedDetection> detections;  // one per pair of the seed, in batch order
        };
        std::vector<SeedDetections> made = parallel_map(seeds.size(), [&](std::uint64_t g) {
            SeedDetections out;
            const Id seed = seeds[g];
            const CachedCourse* course = known[g];
            if (!course) {
                CachedCourse c{DetectError{}, {}};
                DetectHints hints;
                hints.free = &leftover;
                hints.consulted = &c.consulted;
                c.course = detect_course(context_.provider, seed, context_.tol, context_.angle, hints);
                sort_distinct(c.consulted);
                out.course = std::move(c);
                course = &*out.course;
            }
            for (const std::size_t i : pairs[g]) {
                CachedDetection d{DetectError{}, course->consulted};
                if (const DetectError* e = std::get_if<DetectError>(&course->course)) {
                    d.result = *e;
                } else {
                    const Shape& round = rounds_.at(batch[i].round);
                    DetectHints hints;
                    hints.free = &leftover;
                    hints.consulted = &d.consulted;
                    hints.axis = round.axis;
                    hints.point = round.centre;
                    d.result = finish_detection(context_.provider, seed, std::get<DetectCourse>(course->course),
                                                context_.tol, context_.angle, false, kRoundGrid, hints);
                    sort_distinct(d.consulted);
                }
                out.detections.push_back(std::move(d));
            }
            return out;
        });
        for (std::size_t g = 0; g < seeds.size(); ++g) {
            if (made[g].course) courses_.insert_or_assign(seeds[g], std::move(*made[g].course));
            for (std::size_t k = 0; k < pairs[g].size(); ++k) {
                const PairKeyOf& p = batch[pairs[g][k]];
                cache_.entries.insert_or_assign(p, std::move(made[g].detections[k]));
                made_for_[p.seed].push_back(p.round);
            }
        }
    }
    const auto it = cache_.entries.find(key);
    if (it == cache_.entries.end()) fault("seed pass: no cached result for the pair");
    return it->second.result;
}

const HintedDetections::CachedCourse* HintedDetections::valid_course(Id seed, const IdSet& leftover) {
    const auto it = courses_.find(seed);
    if (it == courses_.end()) return nullptr;
    for (const Id id : it->second.consulted)
        if (!leftover.contains(id)) {
            courses_.erase(it);
            return nullptr;
        }
    return &it->second;
}

void HintedDetections::claimed(Id seed) {
    courses_.erase(seed);
    const auto it = made_for_.find(seed);
    if (it == made_for_.end()) return;
    for (const std::size_t round : it->second) drop_unused(cache_, PairKeyOf{seed, round});
    made_for_.erase(it);
}

}  // namespace qel::facet
