// Round finding: every cylinder and cone strip of the model, grown from seed
// facets largest first on worker threads, extended, re-measured, merged when
// coaxial and refitted, with no facet in two rounds. The decisions are taken
// on the calling thread in a fixed order, so the list never depends on the
// number of threads.
//
// Lengths are model units, angles degrees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/detect.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

inline constexpr double kRoundGrid = 0.001;  // diameter snapping step of every detection of round finding

using IdSet = FacetMask;  // free facets, also the `free` set of detections

// The round that owns each facet: the last round listing it. One entry per
// facet id up to the largest listed, where the steps that look up every
// neighbour of every facet of a large mesh (growth, pass 2, the coaxial merge)
// would otherwise hash each one.
class OwnerTable {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};  // a facet of no round

    explicit OwnerTable(const std::vector<Shape>& rounds) {
        Id largest = 0;
        bool any = false;
        for (const Shape& r : rounds)
            for (const Id f : r.facets) {
                largest = std::max(largest, f);
                any = true;
            }
        owner_.assign(any ? largest + 1 : 0, kNone);
        for (std::size_t i = 0; i < rounds.size(); ++i)
            for (const Id f : rounds[i].facets) owner_[f] = i;
    }

    // The owner of f, or kNone.
    std::size_t of(Id f) const { return f < owner_.size() ? owner_[f] : kNone; }
    bool contains(Id f) const { return of(f) != kNone; }

    void set(Id f, std::size_t round) {
        if (f >= owner_.size()) owner_.resize(f + 1, kNone);
        owner_[f] = round;
    }

private:
    std::vector<std::size_t> owner_;
};

// All rounds of the model. `faces` is the model's face table, `provider` built from it.
std::vector<Shape> find_shapes(const FaceTable& faces, const Provider& provider, double tol, double angle);

// ---- Seed passes --------------------------------------------------------

// What every detection of a seed pass shares.
struct PassContext {
    const std::vector<Id>& seeds;  // in seed order
    const Provider& provider;
    const FaceSet& candidates;
    double tol = 0;
    double angle = 0;
    bool trace = false;
};

enum class SeedMode { strict, relaxed };

using SeedFilter = bool (*)(const void* context, const Provider& provider, Id seed);
bool accept_all(const void* context, const Provider& provider, Id seed);

// A detection result with the facets it depended on (ascending, distinct).
struct CachedDetection {
    DetectResult result;
    std::vector<Id> consulted;
};

// Detection results keyed by seed (or by a pair), with the flag that halves
// the next batch after a stale entry was dropped.
template <class Key, class Hash>
struct ResultCache {
    std::unordered_map<Key, CachedDetection, Hash> entries;
    bool shrink = false;
};

// The size of the next batch: 1 with one worker; else halved (not below the
// worker count) after a stale or unused entry, doubled (at most 4096) otherwise.
std::size_t next_batch_size(std::size_t current, std::size_t workers, bool& shrink);

// Whether the entry under key is still usable: all its consulted facets free.
// A stale entry is dropped and raises the shrink flag.
template <class Key, class Hash, class Free>
bool cached_result_valid(ResultCache<Key, Hash>& cache, const Key& key, const Free& free) {
    const auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return false;
    for (const Id id : it->second.consulted)
        if (!free.contains(id)) {
            cache.entries.erase(it);
            cache.shrink = true;
            return false;
        }
    return true;
}

// Drops the entry under key, if any: its seed was claimed or passed over
// before its turn, so the detection was made in vain. Like a stale entry, it
// raises the shrink flag, so the batches stay near what the seeds use.
template <class Key, class Hash>
void drop_unused(ResultCache<Key, Hash>& cache, const Key& key) {
    if (cache.entries.erase(key) > 0) cache.shrink = true;
}

// True when a candidate neighbour of the seed bends against it (normal dot below c).
bool has_bend(const Provider& provider, const FaceSet& candidates, Id seed, double c);

// The groups of a pass's pool facets joined over shared edges, and which of
// the later seeds a batch of detections made ahead takes. The seeds come
// largest first, and the alike facets of one hole's wall come one after
// another, so a batch of consecutive seeds would hold one hole many times
// over: its first detection claims the hole and the others are wasted. So
// each group lends a batch at most one seed per 128 of its facets (at least
// one), and the batch reaches further down the seed list for other groups.
// Which detections are made ahead never changes the rounds, only the work.
class SeedGroups {
public:
    SeedGroups(const Provider& provider, const std::vector<Id>& seeds, const IdSet& pool);
    // Starts a new batch: every group lends its share again.
    void clear();
    // Whether the seed's group has lent the batch its whole share (false for a facet outside the pool).
    bool full(Id seed) const;
    // Counts the seed, taken into the batch, against its group's share.
    void take(Id seed);

private:
    static constexpr std::uint32_t kNoGroup = 0xffffffffu;
    static constexpr std::size_t kFacetsPerSeedAhead = 128;
    std::vector<std::uint32_t> group_;    // per facet id
    std::vector<std::uint32_t> share_;    // per group: seeds a batch may take
    std::vector<std::uint32_t> taken_;    // per group: seeds the current batch took
    std::vector<std::uint32_t> touched_;  // groups the current batch took from
};

// Rounds grown from the free seeds of the pool in seed order; the pool loses
// the facets of accepted rounds and the seeds without a bend. A seed inside a
// round of 32 facets or more that two seeds grew alike and the pass refused is
// not detected again (it stays in the pool).
std::vector<Shape> seed_pass(const PassContext& context, IdSet& pool, SeedMode mode, double bend_cos,
                             const void* filter_context, SeedFilter filter);

// The trace line of one seed's detection.
std::string seed_trace_line(const Provider& provider, Id seed, const DetectResult& result);

// Pass 2: hinted detections for pairs (seed, round) along the seed list.
struct PairKeyOf {
    Id seed = 0;
    std::size_t round = 0;
    bool operator==(const PairKeyOf&) const = default;
};
struct PairKeyOfHash {
    std::size_t operator()(const PairKeyOf& k) const noexcept;
};

class HintedDetections {
public:
    HintedDetections(const PassContext& context, const std::vector<Shape>& rounds);
    // The hinted detection of the pair, the seed at `position` of the seed list.
    DetectResult result(std::size_t position, std::size_t round, const IdSet& leftover, const OwnerTable& owner);
    // The seed was claimed: the detections made ahead for it are dropped.
    void claimed(Id seed);

private:
    // A seed's course (the detection as far as its own region, which the
    // round's line does not change) with the facets it depended on.
    struct CachedCourse {
        std::variant<DetectError, DetectCourse> course;
        std::vector<Id> consulted;  // ascending, distinct
    };
    const CachedCourse* valid_course(Id seed, const IdSet& leftover);

    const PassContext& context_;
    const std::vector<Shape>& rounds_;
    ResultCache<PairKeyOf, PairKeyOfHash> cache_;
    // The seeds' courses, shared by the detections of a seed about each of
    // its neighbouring rounds and kept while their facets stay free.
    std::unordered_map<Id, CachedCourse, IdHash> courses_;
    std::unordered_map<Id, std::vector<std::size_t>, IdHash> made_for_;  // rounds of each seed's cached pairs
    std::size_t workers_;
    std::size_t batch_;
};

// The distinct owners of the seed's neighbours, in neighbour order.
std::vector<std::size_t> neighbour_owners(const Provider& provider, Id seed, const OwnerTable& owner);

// ---- Coaxial merge ------------------------------------------------------

enum class MergeRoute { none, same_cylinder, arcs };
MergeRoute merge_candidate(const Shape& a, const Shape& b, double tol, double angle);
// Merges neighbouring rounds of one cylinder in place. With `flags`, one per
// round: kSettledRound marks a round its caller knows to be exactly as an
// earlier merge left it, and a pair of two such rounds (tried then, and not
// merged) is passed over. The flags follow their rounds; a round a merge made
// gets 0.
constexpr std::uint8_t kSettledRound = 1;
void coaxial_merge(const Provider& provider, std::vector<Shape>& rounds, double tol, double angle,
                   std::vector<std::uint8_t>* flags = nullptr);

// ---- Thin facets --------------------------------------------------------

bool is_thin_quad(std::span<const step::Vec3> vertices, double min_len);
// Filter of the last seed pass; the context is the tolerance (a double).
bool is_thin_facet(const void* tol, const Provider& provider, Id facet);
// Regions of thin quads around the axes of known cylinders, appended as rounds.
void attach_thin_facets(const Provider& provider, const std::vector<Id>& seeds, const FaceSet& candidates,
                        std::vector<Shape>& rounds, double tol, double angle, bool trace);

}  // namespace qel::facet
