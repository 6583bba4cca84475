// The editable solid of recognition: the three tables of a Brep, the mesh the
// faces cover, the two vertex-pair indexes of edges, the vertex positions as
// built, and the nested journal of trial edits. Also the elementary edits that
// every larger change is made of; each journals what it changes, so it works the
// same inside or outside a trial edit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

// Vertex, edge, face and mesh-triangle ids.
using Id = std::uint64_t;
using Points = std::vector<step::Vec3>;
// A mesh triangle's corners, 32 bits each: the welded mesh has fewer than 2^32
// vertices. Write a corner through corner_of, which refuses a wider id.
using Triangle = std::array<std::uint32_t, 3>;
using FaceTable = std::vector<std::optional<step::Face>>;
using TriLists = std::vector<std::vector<Id>>;
// An ordered set of face ids.
using FaceSet = std::set<Id>;

// A vertex id as a triangle corner; an id beyond 32 bits is a broken invariant,
// not a value to wrap.
inline std::uint32_t corner_of(Id v) {
    if (v > Id{UINT32_MAX}) [[unlikely]]
        fault("index out of range");
    return static_cast<std::uint32_t>(v);
}

// The triangle over three vertex ids, each checked as corner_of does.
inline Triangle triangle_of(Id a, Id b, Id c) { return {corner_of(a), corner_of(b), corner_of(c)}; }

// The integer-keyed hash of the system: per 64-bit word w,
// h = (rotate-left(h, 5) xor w) * 0x517cc1b727220a95, starting from 0.
struct IdHash {
    std::size_t operator()(Id id) const noexcept;
};

// An unordered vertex pair, smaller id first.
struct PairKey {
    Id lo = 0;
    Id hi = 0;
    bool operator==(const PairKey&) const = default;
    bool operator<(const PairKey& o) const { return lo != o.lo ? lo < o.lo : hi < o.hi; }
};
PairKey pair_key(Id a, Id b);
// The pair keys of a triangle's three sides, in corner order.
std::array<PairKey, 3> triangle_sides(const Triangle& t);

struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const noexcept;
};

// Vertex pair -> id, as one flat open-addressing table (linear probing, no
// allocation per entry). It offers the part of std::unordered_map's interface
// that the solid's code uses. Its iteration order depends on the table's
// layout, so nothing may depend on it: whoever lists the entries sorts them.
// Unlike std::unordered_map, an insert may move every entry and an erase may
// move others, so iterators last only until the next change.
//
// An entry is stored as three 32-bit words (the edges and loops of the solid
// name vertices and edges with 32-bit ids), which halves the table of a large
// mesh. So the entries are read as values, not through references, and a value
// is changed with insert_or_assign. A key or id that does not fit 32 bits is
// never stored: inserting one is an internal fault, looking one up finds nothing.
class PairMap {
    struct Slot {
        std::uint32_t lo;
        std::uint32_t hi;
        std::uint32_t id;
    };

public:
    using key_type = PairKey;
    using mapped_type = Id;
    using value_type = std::pair<PairKey, Id>;

    // Reads the entries; dereferencing gives a value, not a reference.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = PairMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        // What -> points into: a copy of the entry.
        struct pointer {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };
        const_iterator() = default;
        const_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skip(); }
        value_type operator*() const { return {PairKey{at_->lo, at_->hi}, at_->id}; }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& x, const const_iterator& y) { return x.at_ == y.at_; }

    private:
        friend class PairMap;
        void skip() {
            while (at_ != end_ && at_->lo == kFree) ++at_;
        }
        const Slot* at_ = nullptr;
        const Slot* end_ = nullptr;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Room for n entries without a rehash.
    void reserve(std::size_t n);
    // Starts loading the slot where the search for `key` begins, so that a
    // caller who knows its next keys ahead overlaps their cache misses. Changes
    // nothing.
    void prefetch(const PairKey& key) const {
        if (!slots_.empty() && storable(key))
            __builtin_prefetch(slots_.data() + home(static_cast<std::uint32_t>(key.lo), static_cast<std::uint32_t>(key.hi)));
    }

    const_iterator find(const PairKey& key) const {
        const std::size_t at = slot_of(key);
        return at == kNoSlot ? end() : const_iterator{slots_.data() + at, slots_.data() + slots_.size()};
    }
    bool contains(const PairKey& key) const { return slot_of(key) != kNoSlot; }
    std::size_t count(const PairKey& key) const { return contains(key) ? 1 : 0; }
    // The value of a present key; std::out_of_range when it is absent.
    Id at(const PairKey& key) const;

    // Inserts key -> id unless the key is present; the entry and whether it is new.
    std::pair<iterator, bool> try_emplace(const PairKey& key, Id id);
    std::pair<iterator, bool> emplace(const PairKey& key, Id id) { return try_emplace(key, id); }
    // Sets key -> id, inserting the key when it is absent; whether it was absent.
    bool insert_or_assign(const PairKey& key, Id id);
    // Removes the key; the number removed (0 or 1).
    std::size_t erase(const PairKey& key);
    void erase(const_iterator it);

    // The same entries, in whatever layout.
    friend bool operator==(const PairMap& x, const PairMap& y);

private:
    // The smaller id of a free slot. No key holds it: inserting a key whose
    // smaller id is this or more is refused.
    static constexpr std::uint32_t kFree = ~std::uint32_t{0};
    static constexpr std::size_t kNoSlot = ~std::size_t{0};

    // Whether the key can be stored: both ids fit 32 bits and the smaller is not kFree.
    static bool storable(const PairKey& key) { return key.lo < kFree && key.hi <= kFree; }

    // The system's hash of the id pair, as 64-bit ids; its top bits pick the home slot.
    std::size_t home(std::uint32_t lo, std::uint32_t hi) const {
        return static_cast<std::size_t>(IntHash{}(std::pair{Id{lo}, Id{hi}}) >> shift_);
    }
    std::size_t slot_of(const PairKey& key) const {
        if (size_ == 0 || !storable(key)) return kNoSlot;
        const auto lo = static_cast<std::uint32_t>(key.lo), hi = static_cast<std::uint32_t>(key.hi);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = home(lo, hi);; at = (at + 1) & mask) {
            const Slot& s = slots_[at];
            if (s.lo == lo && s.hi == hi) return at;
            if (s.lo == kFree) return kNoSlot;
        }
    }
    // The slot holding the key, inserted with `id` when absent; whether it was absent.
    std::pair<std::size_t, bool> place(const PairKey& key, Id id);
    void erase_slot(std::size_t at);
    void rehash(std::size_t capacity);

    std::vector<Slot> slots_;  // a power of two of them, or none
    std::size_t size_ = 0;
    int shift_ = 64;  // home slot: the hash's top bits
};

struct Journal;

struct Polyhedron {
    Points vertices;
    std::vector<step::Edge> edges;
    FaceTable faces;
    TriLists tris;                 // one entry per face slot, also for removed faces
    std::vector<Triangle> triangles;
    PairMap edge_map;              // vertex pair -> the straight edge between them
    PairMap arc_map;               // vertex pair -> the arc edge the torus-region fit made
    std::shared_ptr<const Points> orig;  // build positions, shared by every copy
    std::uint64_t merged_tris = 0;       // covered triangles minus faces, as the build left it
    std::unique_ptr<Journal> journal;    // the innermost open trial edit

    // The empty solid over no vertices.
    Polyhedron();
    // A new polyhedron over a vertex table: no edges, faces or triangles, empty
    // maps, an empty `orig` and no journal.
    explicit Polyhedron(Points vertices);
    ~Polyhedron();
    Polyhedron(Polyhedron&&) noexcept;
    Polyhedron& operator=(Polyhedron&&) noexcept;
    // Copies are explicit: clone_polyhedron.
    Polyhedron(const Polyhedron&) = delete;
    Polyhedron& operator=(const Polyhedron&) = delete;
};

// The record of one open trial edit: what is needed to put the solid back.
struct Journal {
    std::shared_ptr<Points> old_vertices;  // the vertex table at begin; never changed
    std::unordered_map<Id, std::optional<step::Face>, IdHash> saved_faces;
    // Faces of which the edit only replaced whole loops (loop_mut): each
    // replaced loop as it was at begin, by loop index, in the order first
    // replaced. A face is here or in saved_faces, never in both; a reader
    // that needs the whole face at begin has it rebuilt into saved_faces.
    std::unordered_map<Id, std::vector<std::pair<std::size_t, step::Loop>>, IdHash> saved_loops;
    std::unordered_map<Id, step::Edge, IdHash> saved_edges;
    std::unordered_map<PairKey, std::optional<Id>, PairKeyHash> edge_keys;
    std::unordered_map<PairKey, std::optional<Id>, PairKeyHash> arc_keys;
    std::uint64_t edge_count = 0;
    std::uint64_t face_count = 0;
    std::unique_ptr<Polyhedron> snapshot;  // full copy at begin, with QF_JOURNAL_CHECK only
    std::unique_ptr<Journal> parent;       // the enclosing trial edit
};

// Whether f names a face of the table that is not removed.
inline bool is_live_face(const Polyhedron& p, Id f) { return f < p.faces.size() && p.faces[f].has_value(); }

// An independent copy: everything is copied except `orig` and the journals' old
// vertex tables, which the copy shares. The journal chain is copied whole.
Polyhedron clone_polyhedron(const Polyhedron& p);

// Makes p such a copy of `from`, letting go of p's own tables first: a solid
// put back from its backup is not held twice while the copy is made.
void put_back(Polyhedron& p, const Polyhedron& from);

// The position of vertex v as first built: from `orig` when v lies inside it,
// else its current position.
step::Vec3 build_position(const Polyhedron& p, Id v);

// --- Journal -------------------------------------------------------------
// Opens a trial edit nested inside the one already open.
void begin(Polyhedron& p);
// The same with `positions` taken as the vertex table at begin instead of a
// copy: a table equal to p.vertices that the caller keeps up to date between
// edits, and leaves alone while the edit is open (QF_JOURNAL_CHECK compares
// the two).
void begin(Polyhedron& p, std::shared_ptr<Points> positions);
// Closes the innermost trial edit and keeps its changes.
void commit(Polyhedron& p);
// Closes the innermost trial edit and restores the solid as it was at its begin.
void rollback(Polyhedron& p);
// The face slot f as it was at the innermost begin: the journal's saved copy,
// the slot itself when the trial edit has not changed it, and an empty slot for
// a face added since.
const std::optional<step::Face>& face_at_begin(const Polyhedron& p, Id f);

// For its lifetime, shows the solid as it was at the innermost begin, to be
// read only: the vertex table, the face slots and the edges the trial edit
// changed trade places with their saved copies, and the faces added since are
// set aside; the destructor trades them back. Triangle lists, the mesh, the
// vertex-pair maps and the edges added since are left as they are. Nothing may
// change the solid or open or close a trial edit meanwhile.
class AtBegin {
public:
    explicit AtBegin(Polyhedron& p);
    ~AtBegin();
    AtBegin(const AtBegin&) = delete;
    AtBegin& operator=(const AtBegin&) = delete;

private:
    void trade();
    Polyhedron& p_;
    FaceTable added_;
};

// To be called before the first change of an existing face slot / edge.
void save_face(Polyhedron& p, Id face);
// Moves the loop records of face f (or of every face) of the innermost trial
// edit into saved_faces as the whole face at begin; a no-op without them.
void settle_saved_loops(const Polyhedron& p, Id f);
void settle_saved_loops(const Polyhedron& p);
// Whether the innermost trial edit changed face slot f, whole or by loops.
bool face_saved(const Journal& j, Id f);
void save_edge(Polyhedron& p, Id edge);
// To be called before an edge_map / arc_map key (smaller id, larger id) changes.
void note_edge_key(Polyhedron& p, Id a, Id b);
void note_pair_key(Polyhedron& p, Id a, Id b);

// --- Face and edge edits ---------------------------------------------------
// The live face in slot f, to be changed in place (saved first).
step::Face& face_mut(Polyhedron& p, Id f);
// Loop l of the live face in slot f, to be replaced while the face keeps its
// surface, sense and number of loops: the journal keeps that loop alone, which
// spares copying a face of hundreds of loops (a plate's side) for one hole.
step::Loop& loop_mut(Polyhedron& p, Id f, std::size_t l);
// The straight edge between vertices a and b, appended when the pair has none;
// forward is true when the use from a to b runs along it.
step::EdgeUse edge_between(Polyhedron& p, Id a, Id b);
// Makes room in the face table and the triangle lists for n faces plus the
// headroom a full table grows by, so that the first faces later passes append
// find room: growing a full table holds the old table and the new one at once,
// often inside a trial edit that holds many saved faces.
void reserve_faces(Polyhedron& p, std::size_t n);
// Appends a face and its mesh-triangle list; returns the new face id.
Id add_face(Polyhedron& p, step::Face face, std::vector<Id> tris);
// Appends a face whose loops are cycles of vertex ids, each side a use of the
// straight edge between its two vertices; the face's sense is absent.
Id add_face_from_nodes(Polyhedron& p, step::Surface surface,
                       const std::vector<std::vector<Id>>& loops, std::vector<Id> tris);
// Empties face slot f; the open trial edit, if any, keeps the face it held.
// Its entry of `tris` stays.
void remove_face(Polyhedron& p, Id f);
// A copy of every live face in ascending id order, with the sense of sphere
// faces that have none settled from their mesh triangles.
std::vector<step::Face> copy_face(const Polyhedron& p);

}  // namespace qel::facet
