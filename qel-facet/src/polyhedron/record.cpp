#include <stdexcept>

#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

std::size_t IdHash::operator()(Id id) const noexcept { return IntHash{}(id); }

// The two ids of the key in order, as a pair hashes.
std::size_t PairKeyHash::operator()(const PairKey& k) const noexcept { return IntHash{}(std::pair{k.lo, k.hi}); }

PairKey pair_key(Id a, Id b) { return a <= b ? PairKey{a, b} : PairKey{b, a}; }

std::array<PairKey, 3> triangle_sides(const Triangle& t) {
    return {pair_key(t[0], t[1]), pair_key(t[1], t[2]), pair_key(t[2], t[0])};
}

namespace {
constexpr std::size_t kMinSlots = 16;
// Slots needed for n entries: a power of two at most 3/4 full.
std::size_t slots_for(std::size_t n) {
    std::size_t c = kMinSlots;
    while (c / 4 * 3 < n) c *= 2;
    return c;
}
}  // namespace

void PairMap::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    shift_ = 64;
}

void PairMap::reserve(std::size_t n) {
    if (slots_for(n) > slots_.size()) rehash(slots_for(n));
}

void PairMap::rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = large_vector(capacity, Slot{kFree, kFree, 0});
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    const std::size_t mask = capacity - 1;
    for (const Slot& e : old) {
        if (e.lo == kFree) continue;
        std::size_t at = home(e.lo, e.hi);
        while (slots_[at].lo != kFree) at = (at + 1) & mask;
        slots_[at] = e;
    }
}

Id PairMap::at(const PairKey& key) const {
    const std::size_t at = slot_of(key);
    if (at == kNoSlot) throw std::out_of_range("PairMap::at");
    return slots_[at].id;
}

std::pair<std::size_t, bool> PairMap::place(const PairKey& key, Id id) {
    // A key or id that does not fit the slot is a broken invariant: the solid
    // names vertices and edges with 32-bit ids, and kFree marks a free slot.
    if (!storable(key) || id > kFree) fault("index out of range");
    const auto lo = static_cast<std::uint32_t>(key.lo), hi = static_cast<std::uint32_t>(key.hi);
    if (size_ + 1 > slots_.size() / 4 * 3) rehash(slots_for(size_ + 1));
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(lo, hi);
    for (; slots_[at].lo != kFree; at = (at + 1) & mask)
        if (slots_[at].lo == lo && slots_[at].hi == hi) return {at, false};
    slots_[at] = {lo, hi, static_cast<std::uint32_t>(id)};
    ++size_;
    return {at, true};
}

std::pair<PairMap::iterator, bool> PairMap::try_emplace(const PairKey& key, Id id) {
    const auto [at, fresh] = place(key, id);
    return {iterator{slots_.data() + at, slots_.data() + slots_.size()}, fresh};
}

bool PairMap::insert_or_assign(const PairKey& key, Id id) {
    const auto [at, fresh] = place(key, id);
    slots_[at].id = static_cast<std::uint32_t>(id);
    return fresh;
}

std::size_t PairMap::erase(const PairKey& key) {
    const std::size_t at = slot_of(key);
    if (at == kNoSlot) return 0;
    erase_slot(at);
    return 1;
}

void PairMap::erase(const_iterator it) { erase_slot(static_cast<std::size_t>(it.at_ - slots_.data())); }

// Backward-shift deletion: each later entry of the probe run whose home slot
// does not lie between the hole and itself moves back into the hole, so no
// lookup ever needs a marker for a removed entry.
void PairMap::erase_slot(std::size_t hole) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next].lo != kFree; next = (next + 1) & mask) {
        const std::size_t h = home(slots_[next].lo, slots_[next].hi);
        // Distances measured forward around the table: the entry may move when
        // its home is no further from the hole than from itself.
        if (((next - h) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = {kFree, kFree, 0};
    --size_;
}

bool operator==(const PairMap& x, const PairMap& y) {
    if (x.size() != y.size()) return false;
    for (const auto& [key, id] : x) {
        const auto it = y.find(key);
        if (it == y.end() || it->second != id) return false;
    }
    return true;
}

Polyhedron::Polyhedron() : Polyhedron(Points{}) {}

Polyhedron::Polyhedron(Points vertices_in)
    : vertices(std::move(vertices_in)), orig(std::make_shared<const Points>()) {}

Polyhedron::~Polyhedron() = default;
Polyhedron::Polyhedron(Polyhedron&&) noexcept = default;
Polyhedron& Polyhedron::operator=(Polyhedron&&) noexcept = default;

namespace {

std::unique_ptr<Journal> clone_journal(const Journal* j) {
    if (!j) return nullptr;
    auto copy = std::make_unique<Journal>();
    copy->old_vertices = j->old_vertices;  // shared, never changed
    copy->saved_faces = j->saved_faces;
    copy->saved_loops = j->saved_loops;
    copy->saved_edges = j->saved_edges;
    copy->edge_keys = j->edge_keys;
    copy->arc_keys = j->arc_keys;
    copy->edge_count = j->edge_count;
    copy->face_count = j->face_count;
    if (j->snapshot) copy->snapshot = std::make_unique<Polyhedron>(clone_polyhedron(*j->snapshot));
    copy->parent = clone_journal(j->parent.get());
    return copy;
}

}  // namespace

Polyhedron clone_polyhedron(const Polyhedron& p) {
    Polyhedron c;
    c.vertices = p.vertices;
    c.edges = p.edges;
    c.faces = p.faces;
    c.tris = p.tris;
    c.triangles = p.triangles;
    c.edge_map = p.edge_map;
    c.arc_map = p.arc_map;
    c.orig = p.orig;
    c.merged_tris = p.merged_tris;
    c.journal = clone_journal(p.journal.get());
    return c;
}

void put_back(Polyhedron& p, const Polyhedron& from) {
    p = Polyhedron();
    p = clone_polyhedron(from);
}

step::Vec3 build_position(const Polyhedron& p, Id v) {
    if (p.orig && v < p.orig->size()) return (*p.orig)[v];
    return qel::at(p.vertices, v);
}

}  // namespace qel::facet
