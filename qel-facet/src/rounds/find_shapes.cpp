// Round finding. The steps, in order:
// 1. Candidates: live faces of one loop whose provider facet is thin; seeds
//    are the candidates largest area first (equal areas in ascending id).
// 2. Pass 1, strict seed pass over all candidates (narrow short arcs refused).
// 3. Pass 2: free seeds next to known rounds, detected about those rounds'
//    axes, repeated until a sweep adds nothing.
// 4. Pass 3, relaxed seed pass over what is left; pass 4 seeds only at thin
//    facets with a bend of half a degree.
// 5. Thin quads around the axes of the cylinders found.
// 6. At most 3 refinement cycles: growth passes (neighbours that fit a round
//    better than their owner move to it), regrow, re-measure, coaxial merge;
//    the cycles stop when a merge removed nothing.
// 7. Every long cylinder refitted to its vertices.
// Detections and re-measures run on worker threads; every decision is taken
// here in a fixed order, so the list never depends on the number of threads.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/rounds/sweep_check.hpp"

namespace qel::facet {
namespace {

constexpr double kThinBendCos = 0.9999619230641713;  // cos 0.5 degrees: the bend of pass 4
constexpr int kCycles = 3;                           // refinement cycles at most
constexpr int kGrowthPasses = 4;                     // growth passes per cycle at most
constexpr std::size_t kMinRoundFacets = 3;                // a round keeps at least this many facets
constexpr double kBetterFit = 0.5;                   // a facet moves when it fits this much better

FaceSet candidate_facets(const FaceTable& faces, const Provider& provider) {
    FaceSet out;
    for (Id i = 0; i < faces.size(); ++i) {
        if (!faces[i] || faces[i]->loops.size() != 1) continue;
        if (i >= provider.faces.size() || !provider.faces[i]) continue;
        if (thin_facet(*provider.faces[i])) out.insert(i);
    }
    return out;
}

std::vector<Id> seed_order(const FaceSet& candidates, const Provider& provider) {
    // The areas are read once into a list sorted along with the ids, so the
    // sort compares numbers instead of looking up two facets per comparison.
    std::vector<std::pair<double, Id>> order;
    order.reserve(candidates.size());
    for (const Id c : candidates) {
        const double area = provider_face(provider, c).area;
        if (std::isnan(area) && candidates.size() > 1) fault("facet area is not a number");
        order.emplace_back(area, c);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Id> seeds;
    seeds.reserve(order.size());
    for (const auto& [area, id] : order) seeds.push_back(id);
    return seeds;
}

void claim(std::vector<Shape>& rounds, Shape shape, OwnerTable& owner, IdSet& leftover) {
    const std::size_t m = rounds.size();
    for (const Id f : shape.facets) {
        owner.set(f, m);
        leftover.erase(f);
    }
    rounds.push_back(std::move(shape));
}

// Pass 2: free seeds next to known rounds, detected about those rounds' axes.
void extend_known_rounds(const PassContext& context, std::vector<Shape>& rounds, OwnerTable& owner, IdSet& leftover) {
    HintedDetections hinted(context, rounds);
    for (bool added = true; added;) {
        added = false;
        for (std::size_t pos = 0; pos < context.seeds.size(); ++pos) {
            const Id s = context.seeds[pos];
            if (!leftover.contains(s)) {
                hinted.claimed(s);
                continue;
            }
            for (const std::size_t k : neighbour_owners(context.provider, s, owner)) {
                DetectResult r = hinted.result(pos, k, leftover, owner);
                Shape* shape = std::get_if<Shape>(&r);
                if (!shape || shape->facets.size() < kMinRoundFacets) continue;
                claim(rounds, std::move(*shape), owner, leftover);
                added = true;
                break;
            }
        }
    }
}

// The sweep checks the growth step of a round asks for, made ahead: its own
// check of each neighbour of its facets that it does not own, and, where that
// one fits, the owner's check of the neighbour (kept with the owner it had).
// The checks are one flat list sorted by facet id: the turn that reads them
// pays a binary search per neighbour and nothing to free, where the hash
// nodes of the thousands of checks a large round asks for took longer to
// free than to find.
struct CheckAhead {
    Id facet = 0;
    std::size_t owner = OwnerTable::kNone;  // the owner the theirs check was made for
    SweepCheck mine;
    SweepCheck theirs;
    bool has_theirs = false;
};

// A sweep check made for a round and a facet.
struct MadeCheck {
    std::size_t round = 0;
    Id facet = 0;
    SweepCheck check;
};

// The sweep checks made so far in one growth, per round a list sorted by
// facet id. A check depends only on its round and facet, and the rounds stay
// as they are through the growth passes, so the next pass, which meets nearly
// the same neighbours, reads its checks back instead of making them again.
// The workers only read it; the calling thread adds each window's new checks.
class KnownChecks {
public:
    explicit KnownChecks(std::size_t rounds) : known_(rounds), sorted_(rounds, 0) {}

    const SweepCheck* find(std::size_t round, Id facet) const {
        const auto& list = known_[round];
        const auto it = std::lower_bound(list.begin(), list.end(), facet,
                                         [](const Entry& e, Id id) { return e.first < id; });
        return it != list.end() && it->first == facet ? &it->second : nullptr;
    }

    // A new check, found by find() once settle() has run.
    void add(const MadeCheck& m) {
        auto& list = known_[m.round];
        if (sorted_[m.round] == list.size()) added_.push_back(m.round);
        list.emplace_back(m.facet, m.check);
    }

    // Sorts the checks added since the last call into their lists. A check
    // that two rounds of one window both made is kept once (it is the same).
    void settle() {
        for (const std::size_t r : added_) {
            auto& list = known_[r];
            const auto mid = list.begin() + static_cast<std::ptrdiff_t>(sorted_[r]);
            const auto by_facet = [](const Entry& a, const Entry& b) { return a.first < b.first; };
            std::sort(mid, list.end(), by_facet);
            std::inplace_merge(list.begin(), mid, list.end(), by_facet);
            list.erase(std::unique(list.begin(), list.end(),
                                   [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                       list.end());
            sorted_[r] = list.size();
        }
        added_.clear();
    }

private:
    using Entry = std::pair<Id, SweepCheck>;
    std::vector<std::vector<Entry>> known_;
    std::vector<std::size_t> sorted_;  // the length of each list's sorted part
    std::vector<std::size_t> added_;  // the rounds with checks added since the last settle()
};

struct ChecksAhead {
    std::vector<CheckAhead> checks;  // ascending facet ids, each once
    // The neighbours the turn meets that the round did not own then, in the
    // order the turn meets them (a neighbour of several facets once for each).
    std::vector<Id> met;
    std::vector<MadeCheck> made;  // the checks not known before, for the calling thread to keep

    const CheckAhead* find(Id v) const {
        const auto it = std::lower_bound(checks.begin(), checks.end(), v,
                                         [](const CheckAhead& c, Id id) { return c.facet < id; });
        return it != checks.end() && it->facet == v ? &*it : nullptr;
    }
};

ChecksAhead checks_ahead(const Provider& provider, const std::vector<Shape>& rounds, const FaceSet& set,
                         const OwnerTable& owner, std::size_t i, double tol, const KnownChecks& known) {
    ChecksAhead out;
    const auto check = [&](std::size_t k, Id v, const ProviderFace& face) {
        if (const SweepCheck* c = known.find(k, v)) return *c;
        const SweepCheck c = shape_sweep_check(rounds[k], face);
        out.made.push_back({k, v, c});
        return c;
    };
    for (const Id f : set) {
        if (f >= provider.neighbours.size()) continue;
        for (const Id v : provider.neighbours[f]) {
            const std::size_t j = owner.of(v);
            if (j == i) continue;
            out.met.push_back(v);
            out.checks.push_back({v, j, {}, {}, false});
        }
    }
    // A facet met from several of the round's facets is checked once.
    std::sort(out.checks.begin(), out.checks.end(),
              [](const CheckAhead& a, const CheckAhead& b) { return a.facet < b.facet; });
    out.checks.erase(std::unique(out.checks.begin(), out.checks.end(),
                                 [](const CheckAhead& a, const CheckAhead& b) { return a.facet == b.facet; }),
                     out.checks.end());
    for (CheckAhead& c : out.checks) {
        const ProviderFace& face = provider_face(provider, c.facet);
        c.mine = check(i, c.facet, face);
        if (c.owner != OwnerTable::kNone && c.mine.ok && c.mine.deviation <= tol) {
            c.theirs = check(c.owner, c.facet, face);
            c.has_theirs = true;
        }
    }
    return out;
}

// Neighbours that fit a round (and fit it clearly better than their owner)
// move to it; returns the facet set of every round. The rounds take their
// turns in order, but the checks of the next rounds are made ahead on the
// worker threads (a check depends only on its round and facet, and one made
// in an earlier pass is read back); a check made for an owner that has
// changed since is made again. A round that lost no
// facet since its checks were made visits only the neighbours it did not own
// then, in the order of a visit of all its facets.
std::vector<FaceSet> growth_passes(const Provider& provider, const std::vector<Shape>& rounds, double tol) {
    OwnerTable owner(rounds);
    std::vector<FaceSet> sets;
    sets.reserve(rounds.size());
    for (const Shape& r : rounds) sets.emplace_back(r.facets.begin(), r.facets.end());
    const std::size_t window = 4 * worker_count();
    std::vector<Id> snapshot;  // a round's facets as its turn began
    // lost[k] == window_stamp: round k lost a facet since the current window of checks was made.
    std::vector<std::uint64_t> lost(rounds.size(), 0);
    std::uint64_t window_stamp = 0;
    KnownChecks known(rounds.size());
    for (int pass = 0; pass < kGrowthPasses; ++pass) {
        bool changed = false;
        std::vector<ChecksAhead> ahead;
        std::size_t ahead_from = 0;
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            if (i >= ahead_from + ahead.size()) {
                ahead_from = i;
                ++window_stamp;
                ahead = parallel_map(std::min(window, rounds.size() - i), [&](std::uint64_t k) {
                    return checks_ahead(provider, rounds, sets[i + k], owner, i + k, tol, known);
                });
                for (ChecksAhead& a : ahead) {
                    for (const MadeCheck& m : a.made) known.add(m);
                    std::vector<MadeCheck>().swap(a.made);
                }
                known.settle();
            }
            const ChecksAhead& made = ahead[i - ahead_from];
            // Neighbour v of the round's facets moves to it when it fits.
            const auto visit = [&](Id v) {
                const std::size_t j = owner.of(v);
                if (j == i) return;
                const CheckAhead* m = made.find(v);
                const SweepCheck mine = m ? m->mine : shape_sweep_check(rounds[i], provider_face(provider, v));
                if (!mine.ok || !(mine.deviation <= tol)) return;
                if (j == OwnerTable::kNone) {
                    if (!thin_facet(provider_face(provider, v))) return;
                } else {
                    const SweepCheck theirs = m && m->has_theirs && m->owner == j
                                                  ? m->theirs
                                                  : shape_sweep_check(rounds[j], provider_face(provider, v));
                    if (theirs.ok && mine.deviation >= kBetterFit * theirs.deviation) return;
                    sets[j].erase(v);
                    lost[j] = window_stamp;
                }
                sets[i].insert(v);
                owner.set(v, i);
                changed = true;
            };
            if (lost[i] != window_stamp) {
                // The round has lost no facet since its checks were made: its
                // facets are those the checks saw, and a neighbour it owned
                // then it owns still, so the turn meets only the listed ones.
                for (const Id v : made.met) visit(v);
                continue;
            }
            snapshot.assign(sets[i].begin(), sets[i].end());
            for (const Id f : snapshot) {
                if (f >= provider.neighbours.size()) continue;
                for (const Id v : provider.neighbours[f]) visit(v);
            }
        }
        if (!changed) break;
    }
    return sets;
}

// Rounds take their grown facet sets, and those left with too few facets
// are dropped with their flags. A round whose facets change loses its flags.
void regrow_rounds(std::vector<Shape>& rounds, const std::vector<FaceSet>& sets, std::vector<std::uint8_t>& flags) {
    std::vector<Shape> kept;
    std::vector<std::uint8_t> kept_flags;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        if (sets[i].size() < kMinRoundFacets) continue;
        std::vector<Id>& facets = rounds[i].facets;
        const bool same = std::equal(sets[i].begin(), sets[i].end(), facets.begin(), facets.end());
        if (!same) facets.assign(sets[i].begin(), sets[i].end());
        kept.push_back(std::move(rounds[i]));
        kept_flags.push_back(same ? flags[i] : 0);
    }
    rounds = std::move(kept);
    flags = std::move(kept_flags);
}

}  // namespace

std::vector<Shape> find_shapes(const FaceTable& faces, const Provider& provider, double tol, double angle) {
    const FaceSet candidates = candidate_facets(faces, provider);
    const std::vector<Id> seeds = seed_order(candidates, provider);
    const bool trace = switch_on("QF_TRACE");
    const PassContext context{seeds, provider, candidates, tol, angle, trace};
    // The seed passes start at faces bent from a neighbour by the angle, or by
    // the half-degree cone a planar face grows within when that is smaller.
    // On a finely cut curved surface neighbouring faces are bent by little
    // more than that cone: a larger angle would leave next to no seeds, and
    // the faces that fail it leave the pool, so pass 1 would find few rounds
    // and leave the rest to pass 2, whose repeated sweeps over what is left
    // cost far more than the seed passes would.
    const double bend_cos = std::max(std::cos(angle * std::numbers::pi / 180), kRegionGrowthCos);

    IdSet pool(candidates);
    std::vector<Shape> rounds = seed_pass(context, pool, SeedMode::strict, bend_cos, nullptr, accept_all);
    OwnerTable owner(rounds);
    IdSet leftover;
    for (const Id c : candidates)
        if (!owner.contains(c)) leftover.insert(c);
    extend_known_rounds(context, rounds, owner, leftover);

    IdSet relaxed_pool = leftover;
    for (Shape& s : seed_pass(context, relaxed_pool, SeedMode::relaxed, bend_cos, nullptr, accept_all))
        rounds.push_back(std::move(s));
    IdSet thin_pool = leftover;
    for (const Shape& r : rounds)
        for (const Id f : r.facets) thin_pool.erase(f);
    for (Shape& s : seed_pass(context, thin_pool, SeedMode::relaxed, kThinBendCos, &tol, is_thin_facet))
        rounds.push_back(std::move(s));
    attach_thin_facets(provider, seeds, candidates, rounds, tol, angle, trace);

    // What a cycle may reuse from the one before, per round: kSettledRound,
    // the round is as the last merge left it; kRemeasured, re-measuring it
    // gives it back. A re-measure and a merge attempt depend only on their
    // rounds, so such a round is not re-measured again, and the merge passes
    // over pairs of settled rounds. Growth that moves a facet of a round
    // clears both.
    constexpr std::uint8_t kRemeasured = 2;
    constexpr std::uint8_t kBeforeMerge = 4;  // marks the rounds no merge made
    std::vector<std::uint8_t> flags(rounds.size(), 0);
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        regrow_rounds(rounds, growth_passes(provider, rounds, tol), flags);
        std::vector<std::size_t> stale;
        for (std::size_t i = 0; i < rounds.size(); ++i)
            if (!(flags[i] & kRemeasured)) stale.push_back(i);
        std::vector<Shape> fresh = parallel_map(stale.size(), [&](std::uint64_t k) {
            return remeasure_round(provider, rounds[stale[k]], tol, angle, true, kRoundGrid);
        });
        for (std::size_t k = 0; k < stale.size(); ++k) {
            const std::size_t i = stale[k];
            flags[i] = remeasure_settled(rounds[i], fresh[k]) ? kRemeasured : 0;
            rounds[i] = std::move(fresh[k]);
        }
        const std::size_t before = rounds.size();
        for (std::uint8_t& f : flags) f |= kBeforeMerge;
        coaxial_merge(provider, rounds, tol, angle, &flags);
        for (std::uint8_t& f : flags) f = f ? (f & kRemeasured) | kSettledRound : 0;
        if (rounds.size() == before) break;
    }
    return parallel_map(rounds.size(), [&](std::uint64_t i) {
        return detect_profile(provider, rounds[i], !rounds[i].axis_snapped, tol, angle, kRoundGrid);
    });
}

}  // namespace qel::facet
