// Coaxial merge: one cylinder found as several neighbouring rounds becomes
// one round. A pair of neighbouring rounds of equal sense is a candidate when
// it lies on one cylinder (route A: same radius and axis line) or when both
// are narrow arcs whose axis lines lie apart by their radius difference
// (route B). A candidate is merged by a detection within the two facet sets
// about the first round's axis, or else, for two long rounds, by describing
// the union. Each pair is tried at most once per step; a merged round gets a
// new group id and so forms new pairs.
// The decisions are sequential, but an attempt depends only on its two rounds,
// so the attempts the scan is about to meet are made ahead on the worker
// threads and kept by the pair's group ids until the scan reaches them. One
// batch takes every attempt ahead of the scan: an attempt is made in vain only
// when an earlier merge takes one of its rounds, which is rare (on a fine
// torus, a few merges in hundreds of attempts), and a merged round's new pairs
// form the next batch.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/find_shapes.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kMaxTaper = 0.1;      // rounds tapering more than this are never merged
constexpr double kArcSweep = 30;       // route B needs an arc narrower than this (degrees)
constexpr double kArcRadius = 0.05;    // route B: radii within this share of the larger
constexpr std::size_t kTraceFacets = 15;  // merges of rounds this large are traced
constexpr std::size_t kMergeBatch = 4096;  // attempts made ahead at most

// Distance of p from the line through c along the unit d.

std::string round_text(const Shape& s) {
    return "(n=" + std::to_string(s.facets.size()) + " r=" + fixed_text(s.r * 10, 4) + " len=" +
           fixed_text(s.len * 10, 4) + ")";
}

// The merged round, if the pair merges, and the trace line of the attempt
// (empty unless traced).
struct Attempt {
    std::optional<Shape> merged;
    std::string trace;
};

std::optional<Shape> merged_round(const Provider& provider, const Shape& a, const Shape& b, MergeRoute route,
                                  double tol, double angle, std::string* trace) {
    if (a.facets.empty() || b.facets.empty()) fault("round without facets");
    const FaceSet united = [&] {
        FaceSet u(a.facets.begin(), a.facets.end());
        u.insert(b.facets.begin(), b.facets.end());
        return u;
    }();
    const bool traced = trace && (a.facets.size() >= kTraceFacets || b.facets.size() >= kTraceFacets);
    const bool long_pair = a.len >= 5 * a.r_mid && b.len >= 5 * b.r_mid && a.full == b.full;
    // Off the trace, the detection only serves a same-cylinder pair, and only
    // when it takes all but two facets of the union.
    if (!traced && route != MergeRoute::same_cylinder && !long_pair) return std::nullopt;
    DetectHints hints;
    hints.axis = a.axis;
    hints.allowed = &united;
    if (!traced) hints.least = united.size() > 2 ? united.size() - 2 : 0;
    const bool detect = traced || route == MergeRoute::same_cylinder;
    const DetectResult d = detect ? detect_round(provider, a.facets.front(), tol, angle, true, kRoundGrid, hints)
                                  : DetectResult{DetectError{a.facets.front(), "no detection needed"}};
    const Shape* ds = std::get_if<Shape>(&d);
    if (traced) {
        std::string line = "merge try a" + round_text(a) + " b" + round_text(b) + " -> ";
        if (ds)
            line += "n=" + std::to_string(ds->facets.size()) + " of " + std::to_string(united.size()) +
                    " r=" + fixed_text(ds->r * 10, 4) + " cone=" + (ds->is_cone() ? "true" : "false");
        else {
            const DetectError& e = std::get<DetectError>(d);
            line += "Err DetectError { face_id: " + std::to_string(e.face_id) + ", message: \"" + e.message + "\" }";
        }
        *trace = std::move(line);
    }
    if (route == MergeRoute::same_cylinder && ds && ds->facets.size() + 2 >= united.size() && !ds->is_cone())
        return *ds;
    if (long_pair) {
        const std::vector<Id> ids(united.begin(), united.end());
        const auto e = describe_round(provider, ids, a.axis, std::nullopt, tol, angle, kRoundGrid);
        if (!e || e->shape.is_cone()) return std::nullopt;
        const Shape& s = e->shape;
        for (const ProviderFace* f : facet_refs(provider, ids))
            for (const Vec3& p : f->vertices)
                if (!(std::fabs(step::distance_from_line(p, s.centre, s.axis) - s.r_mid) <= tol)) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

Attempt attempt(const Provider& provider, const Shape& a, const Shape& b, MergeRoute route, double tol, double angle,
                bool trace) {
    Attempt out;
    out.merged = merged_round(provider, a, b, route, tol, angle, trace ? &out.trace : nullptr);
    return out;
}

using GroupPair = std::pair<std::uint64_t, std::uint64_t>;

// A pair the scan meets: the scanning round i and the round j owning a
// neighbour of one of its facets.
struct Meeting {
    std::size_t i = 0;
    std::size_t j = 0;
    MergeRoute route = MergeRoute::none;
};

constexpr std::uint64_t kNoRound = ~std::uint64_t{0};  // stands for a neighbour of no round

// Rounds whose whole scan met nothing, by group, each with the groups that
// owned a neighbour of its facets (kNoRound for a neighbour of no round, its
// own group for a neighbour of its own). Such a round meets nothing again
// while those owners stay: its shape and facets stay with its group, the pairs
// it saw keep their routes, and tried pairs only grow. So later scans pass
// over it until a merge changes the owner of a facet once owned by one of
// those groups.
class QuietRounds {
public:
    bool contains(std::uint64_t g) const { return seen_.contains(g); }
    void add(std::uint64_t g, std::vector<std::uint64_t> seen) {
        sort_distinct(seen);
        seen_.emplace(g, std::move(seen));
    }
    // Forgets the rounds of, or that saw, a group of `changed`.
    void forget(std::vector<std::uint64_t> changed) {
        sort_distinct(changed);
        std::erase_if(seen_, [&](const auto& entry) {
            const auto& [g, seen] = entry;
            return std::binary_search(changed.begin(), changed.end(), g) ||
                   std::any_of(seen.begin(), seen.end(),
                               [&](std::uint64_t x) { return std::binary_search(changed.begin(), changed.end(), x); });
        });
    }

private:
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> seen_;
};

// The scan of one step: rounds in order, their facets in order, each facet's
// neighbours in order. It meets every pair of neighbouring rounds with a
// merge route whose groups are not in `skip`, passing over quiet rounds; the
// scan of the step records the rounds it finds quiet, a look-ahead copy
// (whose skip may pass over more) does not.
class Scan {
public:
    Scan(const Provider& provider, const std::vector<Shape>& rounds, const std::vector<std::uint64_t>& group,
         const OwnerTable& owner, QuietRounds& quiet, double tol, double angle)
        : provider_(&provider), rounds_(&rounds), group_(&group), owner_(&owner), quiet_(&quiet), tol_(tol),
          angle_(angle) {}

    GroupPair key(const Meeting& m) const { return std::minmax((*group_)[m.i], (*group_)[m.j]); }
    GroupPair ordered(const Meeting& m) const { return {(*group_)[m.i], (*group_)[m.j]}; }

    // A copy that goes on from here without recording.
    Scan look_ahead() const {
        Scan copy = *this;
        copy.records_ = false;
        copy.seen_.clear();
        return copy;
    }

    template <class Skip>
    std::optional<Meeting> next(const Skip& skip) {
        const auto& rounds = *rounds_;
        const auto& group = *group_;
        for (; i_ < rounds.size(); ++i_, fi_ = 0, ni_ = 0) {
            if (fi_ == 0 && ni_ == 0) {
                if (quiet_->contains(group[i_])) continue;
                seen_.clear();
            }
            for (; fi_ < rounds[i_].facets.size(); ++fi_, ni_ = 0) {
                const Id f = rounds[i_].facets[fi_];
                if (f >= provider_->neighbours.size()) continue;
                const auto& around = provider_->neighbours[f];
                while (ni_ < around.size()) {
                    const Id v = around[ni_++];
                    const std::size_t j = owner_->of(v);
                    if (records_) {
                        const std::uint64_t g = j == OwnerTable::kNone ? kNoRound : group[j];
                        if (seen_.empty() || seen_.back() != g) seen_.push_back(g);
                    }
                    if (j == OwnerTable::kNone || j == i_) continue;
                    Meeting m{i_, j};
                    if (skip(key(m))) continue;
                    m.route = merge_candidate(rounds[m.i], rounds[m.j], tol_, angle_);
                    if (m.route == MergeRoute::none) continue;
                    return m;
                }
            }
            // Every meeting of this round was returned and tried: it meets nothing now.
            if (records_) quiet_->add(group[i_], std::move(seen_));
            seen_.clear();
        }
        return std::nullopt;
    }

private:
    const Provider* provider_;
    const std::vector<Shape>* rounds_;
    const std::vector<std::uint64_t>* group_;
    const OwnerTable* owner_;
    QuietRounds* quiet_;
    double tol_;
    double angle_;
    bool records_ = true;
    std::vector<std::uint64_t> seen_;  // the owners' groups met in this round so far
    std::size_t i_ = 0, fi_ = 0, ni_ = 0;
};

}  // namespace

MergeRoute merge_candidate(const Shape& a, const Shape& b, double tol, double angle) {
    if (a.sense != b.sense || std::fabs(a.taper) > kMaxTaper || std::fabs(b.taper) > kMaxTaper)
        return MergeRoute::none;
    const bool parallel = std::fabs(step::dot(a.axis, b.axis)) >= std::cos(angle * std::numbers::pi / 180);
    const double dr = std::fabs(a.r_mid - b.r_mid);
    const double dist = step::distance_from_line(b.centre, a.centre, a.axis);
    if (dr <= 2 * tol && parallel && dist <= tol) return MergeRoute::same_cylinder;
    if (!a.full && !b.full && std::min(a.sweep, b.sweep) < kArcSweep && parallel &&
        dr <= kArcRadius * std::max(a.r_mid, b.r_mid) && std::fabs(dist - dr) <= 2 * tol)
        return MergeRoute::arcs;
    return MergeRoute::none;
}

void coaxial_merge(const Provider& provider, std::vector<Shape>& rounds, double tol, double angle,
                   std::vector<std::uint8_t>* flags) {
    const bool trace = switch_on("QF_TRACE");
    const std::size_t batch_size = worker_count() > 1 ? kMergeBatch : 1;
    if (flags && flags->size() != rounds.size()) fault("coaxial merge: one flag per round expected");
    std::vector<std::uint64_t> group(rounds.size());
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
    // The rounds as they came are groups 0 to first_new - 1, the merged ones
    // come after: a pair of two settled rounds as they came counts as tried.
    const std::uint64_t first_new = rounds.size();
    std::uint64_t next_group = first_new;
    std::vector<char> came_settled(rounds.size(), 0);
    if (flags)
        for (std::size_t i = 0; i < rounds.size(); ++i) came_settled[i] = ((*flags)[i] & kSettledRound) != 0;
    const auto settled_pair = [&](const GroupPair& k) {
        return k.second < first_new && came_settled[k.first] && came_settled[k.second];
    };
    std::set<GroupPair> tried;
    std::map<GroupPair, Attempt> made;  // attempts made ahead, by (scanning round's group, other's group)
    const auto was_tried = [&](const GroupPair& k) { return tried.contains(k) || settled_pair(k); };
    QuietRounds quiet;
    for (bool merged = true; merged;) {
        merged = false;
        const OwnerTable owner(rounds);
        Scan scan(provider, rounds, group, owner, quiet, tol, angle);
        while (const auto m = scan.next(was_tried)) {
            auto it = made.find(scan.ordered(*m));
            if (it == made.end()) {
                // This attempt and the next ones the scan would meet, unless a
                // merge comes first: those left over wait for a later scan.
                std::vector<Meeting> batch{*m};
                std::set<GroupPair> pending{scan.key(*m)};
                Scan ahead = scan.look_ahead();
                while (batch.size() < batch_size) {
                    const auto n =
                        ahead.next([&](const GroupPair& k) { return was_tried(k) || pending.contains(k); });
                    if (!n) break;
                    pending.insert(scan.key(*n));
                    if (!made.contains(scan.ordered(*n))) batch.push_back(*n);
                }
                std::vector<Attempt> results = parallel_map(batch.size(), [&](std::uint64_t k) {
                    return attempt(provider, rounds[batch[k].i], rounds[batch[k].j], batch[k].route, tol, angle, trace);
                });
                for (std::size_t k = 0; k < batch.size(); ++k) made.emplace(scan.ordered(batch[k]), std::move(results[k]));
                it = made.find(scan.ordered(*m));
                if (it == made.end()) fault("coaxial merge: no attempt for the pair");
            }
            Attempt a = std::move(it->second);
            made.erase(it);
            tried.insert(scan.key(*m));
            if (!a.trace.empty()) trace_out(a.trace);
            if (!a.merged) continue;
            const std::size_t i = m->i, j = m->j;
            const std::uint64_t gone_i = group[i], gone_j = group[j];
            // The facets that may change owner: those of the two rounds and of the merged one.
            std::vector<std::uint64_t> changed{gone_i, gone_j};
            for (const Id f : a.merged->facets) {
                const std::size_t o = owner.of(f);
                changed.push_back(o == OwnerTable::kNone ? kNoRound : group[o]);
            }
            quiet.forget(std::move(changed));
            // Attempts made ahead with either round are of no use now.
            std::erase_if(made, [&](const auto& entry) {
                const GroupPair& k = entry.first;
                return k.first == gone_i || k.first == gone_j || k.second == gone_i || k.second == gone_j;
            });
            rounds[i] = std::move(*a.merged);
            group[i] = next_group++;
            rounds.erase(rounds.begin() + static_cast<std::ptrdiff_t>(j));
            group.erase(group.begin() + static_cast<std::ptrdiff_t>(j));
            if (flags) {
                (*flags)[i] = 0;
                flags->erase(flags->begin() + static_cast<std::ptrdiff_t>(j));
            }
            merged = true;
            break;
        }
    }
}

}  // namespace qel::facet
