// Edge incidence: which live faces use an edge, and in which direction. A pass
// builds the map once, keeps it, and refreshes it for the faces each change
// touched.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// One use of an edge: the face whose loop names it, and whether the loop runs
// along it from `a` to `b`. Face ids are held in 32 bits; a larger one is an
// internal fault, never truncated.
struct FaceUse {
    std::uint32_t face = 0;
    bool forward = true;

    FaceUse() = default;
    FaceUse(Id f, bool fwd) : face(narrow(f)), forward(fwd) {}
    bool operator==(const FaceUse&) const = default;

private:
    static std::uint32_t narrow(Id f) {
        if (f > 0xFFFFFFFFu) [[unlikely]]
            fault("face id beyond 32 bits in an edge use");
        return static_cast<std::uint32_t>(f);
    }
};

// The uses of one edge: a small vector holding up to two uses in place (an edge
// of a closed solid has two) and more on the heap. Its iterators are pointers.
// The top bit of the count belongs to EdgeFaces (whether the slot is an entry):
// a copy or move constructor takes it along with the uses (the table's own
// copies and reallocations keep their entries), an assignment leaves the
// destination's bit as it was.
class FaceUses {
public:
    using value_type = FaceUse;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = FaceUse&;
    using const_reference = const FaceUse&;
    using pointer = FaceUse*;
    using const_pointer = const FaceUse*;
    using iterator = FaceUse*;
    using const_iterator = const FaceUse*;

    FaceUses() noexcept : words_{0, 0} {}
    FaceUses(std::initializer_list<FaceUse> list) : FaceUses() { assign(list.begin(), list.end()); }
    FaceUses(const FaceUse* first, const FaceUse* last) : FaceUses() { assign(first, last); }
    FaceUses(const FaceUses& o) : FaceUses() {
        assign(o.begin(), o.end());
        set_entry(o.entry());
    }
    FaceUses(FaceUses&& o) noexcept : FaceUses() {
        take(o);
        set_entry(o.entry());
    }
    FaceUses& operator=(const FaceUses& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    FaceUses& operator=(FaceUses&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    FaceUses& operator=(std::initializer_list<FaceUse> list) {
        assign(list.begin(), list.end());
        return *this;
    }
    ~FaceUses() { release(); }

    std::size_t size() const noexcept { return n_ & kCount; }
    bool empty() const noexcept { return size() == 0; }
    FaceUse* data() noexcept { return on_heap() ? heap() : local_; }
    const FaceUse* data() const noexcept { return on_heap() ? heap() : local_; }
    FaceUse* begin() noexcept { return data(); }
    FaceUse* end() noexcept { return data() + size(); }
    const FaceUse* begin() const noexcept { return data(); }
    const FaceUse* end() const noexcept { return data() + size(); }
    const FaceUse* cbegin() const noexcept { return begin(); }
    const FaceUse* cend() const noexcept { return end(); }
    FaceUse& operator[](std::size_t i) noexcept { return data()[i]; }
    const FaceUse& operator[](std::size_t i) const noexcept { return data()[i]; }
    FaceUse& front() noexcept { return data()[0]; }
    const FaceUse& front() const noexcept { return data()[0]; }
    FaceUse& back() noexcept { return data()[size() - 1]; }
    const FaceUse& back() const noexcept { return data()[size() - 1]; }

    void push_back(const FaceUse& u) {
        const std::size_t n = size();
        if (n == capacity_for(n)) {
            const FaceUse copy = u;  // `u` may lie in the storage about to move
            grow_to(n + 1);
            set_size(n + 1);
            data()[n] = copy;
        } else {
            data()[n] = u;
            set_size(n + 1);
        }
    }
    template <class... Args>
    FaceUse& emplace_back(Args&&... args) {
        push_back(FaceUse(std::forward<Args>(args)...));
        return back();
    }
    void pop_back() noexcept { shrink_to(size() - 1); }
    void clear() noexcept {
        release();
        words_[0] = words_[1] = 0;
        set_size(0);
    }

    // Inserts [first, last) before `pos`; the range may lie in this list.
    template <class It>
    FaceUse* insert(const FaceUse* pos, It first, It last) {
        const std::size_t at = static_cast<std::size_t>(pos - begin());
        const std::size_t n = size() + static_cast<std::size_t>(std::distance(first, last));
        FaceUse keep[kLocal];
        FaceUse* out = n <= kLocal ? keep : new FaceUse[capacity_for(n)];
        FaceUse* w = std::copy(begin(), begin() + at, out);
        w = std::copy(first, last, w);
        std::copy(begin() + at, end(), w);
        release();
        if (out == keep)
            std::copy(keep, keep + n, local_);
        else
            set_heap(out);
        set_size(n);
        return begin() + at;
    }
    FaceUse* insert(const FaceUse* pos, const FaceUse& u) {
        const FaceUse one[1] = {u};
        return insert(pos, one, one + 1);
    }
    FaceUse* erase(const FaceUse* first, const FaceUse* last) noexcept {
        const std::size_t at = static_cast<std::size_t>(first - begin());
        FaceUse* b = begin();
        FaceUse* out = std::copy(b + (last - b), end(), b + at);
        shrink_to(static_cast<std::size_t>(out - b));
        return begin() + at;
    }
    FaceUse* erase(const FaceUse* pos) noexcept { return erase(pos, pos + 1); }

    template <class Pred>
    friend std::size_t erase_if(FaceUses& c, Pred pred) {
        FaceUse* out = std::remove_if(c.begin(), c.end(), pred);
        const std::size_t gone = static_cast<std::size_t>(c.end() - out);
        c.erase(out, c.end());
        return gone;
    }

    friend bool operator==(const FaceUses& x, const FaceUses& y) noexcept {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    friend class EdgeFaces;
    template <bool>
    friend class EdgeFacesIterator;
    static constexpr std::uint32_t kEntry = 0x80000000u;
    static constexpr std::uint32_t kCount = 0x7FFFFFFFu;
    static constexpr std::size_t kLocal = 2;

    // In place up to two uses; beyond, a heap block of at least
    // capacity_for(size) uses, so no capacity needs storing.
    static std::size_t capacity_for(std::size_t n) noexcept {
        if (n <= kLocal) return kLocal;
        std::size_t c = 4;
        while (c < n) c *= 2;
        return c;
    }
    bool on_heap() const noexcept { return size() > kLocal; }
    FaceUse* heap() const noexcept {
        FaceUse* p;
        std::memcpy(&p, words_, sizeof p);
        return p;
    }
    void set_heap(FaceUse* p) noexcept { std::memcpy(words_, &p, sizeof p); }
    void set_size(std::size_t n) {
        if (n > kCount) fault("too many uses of one edge");
        n_ = (n_ & kEntry) | static_cast<std::uint32_t>(n);
    }
    bool entry() const noexcept { return (n_ & kEntry) != 0; }
    void set_entry(bool on) noexcept { n_ = on ? (n_ | kEntry) : (n_ & kCount); }
    void release() noexcept {
        if (on_heap()) delete[] heap();
    }
    // Takes o's uses and leaves it empty; both keep their entry bits.
    void take(FaceUses& o) noexcept {
        words_[0] = o.words_[0];
        words_[1] = o.words_[1];
        words_[2] = o.words_[2];
        words_[3] = o.words_[3];
        n_ = (n_ & kEntry) | (o.n_ & kCount);
        o.n_ &= kEntry;
    }
    // Moves the uses (a full list) to a heap block with room for `n`.
    void grow_to(std::size_t n) {
        FaceUse* block = new FaceUse[capacity_for(n)];
        std::copy(begin(), end(), block);
        release();
        set_heap(block);
    }
    void shrink_to(std::size_t n) noexcept {
        if (on_heap() && n <= kLocal) {
            FaceUse* block = heap();
            FaceUse keep[kLocal];
            std::copy(block, block + n, keep);
            delete[] block;
            std::copy(keep, keep + n, local_);
        }
        n_ = (n_ & kEntry) | static_cast<std::uint32_t>(n);
    }
    void assign(const FaceUse* first, const FaceUse* last) {
        const std::size_t n = static_cast<std::size_t>(last - first);
        if (n <= kLocal) {
            FaceUse keep[kLocal];
            std::copy(first, last, keep);
            release();
            std::copy(keep, keep + n, local_);
        } else {
            FaceUse* block = new FaceUse[capacity_for(n)];
            std::copy(first, last, block);
            release();
            set_heap(block);
        }
        set_size(n);
    }

    union {
        FaceUse local_[kLocal];
        std::uint32_t words_[4];  // a heap block's address, when on the heap
    };
    std::uint32_t n_ = 0;  // the count, and the entry bit on top
};

// An entry of EdgeFaces as its iterators show it: the edge id and its uses.
template <class Uses>
struct EdgeFacesEntry {
    Id first;
    Uses& second;
};

// Forward iterator over the entries of EdgeFaces, in ascending edge id. It
// builds the entry it shows in itself, so a reference from `*it` lasts as long
// as `it` stays where it is.
template <bool Const>
class EdgeFacesIterator {
    using Uses = std::conditional_t<Const, const FaceUses, FaceUses>;

public:
    using value_type = EdgeFacesEntry<Uses>;
    using reference = value_type&;
    using pointer = value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    EdgeFacesIterator() noexcept = default;
    EdgeFacesIterator(Uses* slots, std::size_t at, std::size_t end) noexcept : slots_(slots), at_(at), end_(end) {}
    EdgeFacesIterator(const EdgeFacesIterator& o) noexcept : slots_(o.slots_), at_(o.at_), end_(o.end_) {}
    template <bool C = Const, class = std::enable_if_t<C>>
    EdgeFacesIterator(const EdgeFacesIterator<false>& o) noexcept
        : slots_(o.slots_), at_(o.at_), end_(o.end_) {}
    EdgeFacesIterator& operator=(const EdgeFacesIterator& o) noexcept {
        slots_ = o.slots_;
        at_ = o.at_;
        end_ = o.end_;
        return *this;
    }

    reference operator*() const noexcept { return *::new (static_cast<void*>(shown_)) value_type{at_, slots_[at_]}; }
    pointer operator->() const noexcept { return &**this; }
    EdgeFacesIterator& operator++() noexcept {
        do ++at_;
        while (at_ < end_ && !slots_[at_].entry());
        return *this;
    }
    EdgeFacesIterator operator++(int) noexcept {
        EdgeFacesIterator was = *this;
        ++*this;
        return was;
    }
    friend bool operator==(const EdgeFacesIterator& x, const EdgeFacesIterator& y) noexcept {
        return x.at_ == y.at_;
    }

private:
    friend class EdgeFaces;
    template <bool>
    friend class EdgeFacesIterator;
    Uses* slots_ = nullptr;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    alignas(value_type) mutable unsigned char shown_[sizeof(value_type)];
};

// Edge id -> its uses, in ascending face id; the uses of one face in loop order
// and use order. An edge that no live face uses has no entry.
//
// A dense table indexed by edge id (edge ids are small and nearly all in use),
// grown on demand, with std::unordered_map's interface as the passes use it.
// Iteration runs in ascending edge id. As with a vector, growing the table (a
// new entry beyond its end, or reserve) invalidates iterators and references;
// other changes invalidate only those to the entries they erase.
class EdgeFaces {
public:
    using key_type = Id;
    using mapped_type = FaceUses;
    using size_type = std::size_t;
    using iterator = EdgeFacesIterator<false>;
    using const_iterator = EdgeFacesIterator<true>;
    using value_type = iterator::value_type;

    EdgeFaces() = default;
    EdgeFaces(const EdgeFaces&) = default;
    EdgeFaces(EdgeFaces&&) noexcept = default;
    // Copy and swap: assigning slot by slot would keep the old entry marks.
    EdgeFaces& operator=(const EdgeFaces& o) {
        if (this != &o) *this = EdgeFaces(o);
        return *this;
    }
    EdgeFaces& operator=(EdgeFaces&&) noexcept = default;
    EdgeFaces(std::initializer_list<std::pair<const Id, FaceUses>> entries) {
        for (const auto& [edge, uses] : entries) try_emplace(edge, uses);
    }

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void clear() noexcept {
        slots_ = {};
        count_ = 0;
    }
    // Room for edge ids below `ids` without growing again.
    void reserve(std::size_t ids) { slots_.reserve(ids); }
    // Empty slots for edge ids below `ids`, made in one step rather than one
    // growth per new largest id.
    void cover(std::size_t ids) {
        if (ids > slots_.size()) slots_.resize(ids);
    }

    iterator begin() noexcept { return {slots_.data(), first_entry(), slots_.size()}; }
    iterator end() noexcept { return {slots_.data(), slots_.size(), slots_.size()}; }
    const_iterator begin() const noexcept { return {slots_.data(), first_entry(), slots_.size()}; }
    const_iterator end() const noexcept { return {slots_.data(), slots_.size(), slots_.size()}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool contains(Id edge) const noexcept { return edge < slots_.size() && slots_[edge].entry(); }
    std::size_t count(Id edge) const noexcept { return contains(edge) ? 1 : 0; }
    iterator find(Id edge) noexcept {
        return contains(edge) ? iterator{slots_.data(), static_cast<std::size_t>(edge), slots_.size()} : end();
    }
    const_iterator find(Id edge) const noexcept {
        return contains(edge) ? const_iterator{slots_.data(), static_cast<std::size_t>(edge), slots_.size()} : end();
    }
    // std::out_of_range when the edge has no entry, as std::unordered_map.
    FaceUses& at(Id edge);
    const FaceUses& at(Id edge) const;
    // The entry of `edge`, made empty when it had none.
    FaceUses& operator[](Id edge) {
        FaceUses& slot = slot_of(edge);
        if (!slot.entry()) {
            slot.set_entry(true);
            ++count_;
        }
        return slot;
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(Id edge, Args&&... args) {
        FaceUses& slot = slot_of(edge);
        const bool fresh = !slot.entry();
        if (fresh) {
            slot = FaceUses(std::forward<Args>(args)...);
            slot.set_entry(true);
            ++count_;
        }
        return {iterator{slots_.data(), static_cast<std::size_t>(edge), slots_.size()}, fresh};
    }
    template <class Uses>
    std::pair<iterator, bool> emplace(Id edge, Uses&& uses) {
        return try_emplace(edge, std::forward<Uses>(uses));
    }
    template <class Pair>
    std::pair<iterator, bool> insert(Pair&& entry) {
        return try_emplace(entry.first, std::forward<Pair>(entry).second);
    }
    std::size_t erase(Id edge) noexcept {
        if (!contains(edge)) return 0;
        drop(slots_[edge]);
        return 1;
    }
    iterator erase(const_iterator it) noexcept {
        iterator next{slots_.data(), it.at_, slots_.size()};
        ++next;
        drop(slots_[it.at_]);
        return next;
    }
    iterator erase(iterator it) noexcept { return erase(const_iterator(it)); }

    // Equal entries, as std::unordered_map compares.
    friend bool operator==(const EdgeFaces& x, const EdgeFaces& y) noexcept { return x.equals(y); }

private:
    std::size_t first_entry() const noexcept {
        std::size_t i = 0;
        while (i < slots_.size() && !slots_[i].entry()) ++i;
        return i;
    }
    FaceUses& slot_of(Id edge);
    bool equals(const EdgeFaces& o) const noexcept;
    void drop(FaceUses& slot) noexcept {
        slot.clear();
        slot.set_entry(false);
        --count_;
    }

    std::vector<FaceUses> slots_;
    std::size_t count_ = 0;  // slots that are entries
};

EdgeFaces edge_faces(const FaceTable& faces);

// The uses of an edge that the caller requires to have an entry: internal fault
// "no entry found for key" when it has none.
const FaceUses& edge_uses(const EdgeFaces& map, Id edge);

// Updates the map after the faces `face_ids` changed; `edge_ids` names further
// edges whose uses may have changed (normally those the faces used before).
void refresh_edge_faces(const FaceTable& faces, EdgeFaces& map, const std::vector<Id>& face_ids,
                        std::vector<Id> edge_ids);

// With QF_JOURNAL_CHECK set: internal fault "edge_faces out of date" when the
// map differs from a fresh one. Without it: nothing.
void check_edge_faces(const Polyhedron& p, const EdgeFaces& map);

// Edges not used exactly twice, or used twice in the same direction; ascending.
std::vector<Id> bad_edges(const FaceTable& faces);

struct ChangedFaces {
    std::vector<Id> faces;  // touched since begin, ascending, each once
    std::vector<Id> edges;  // the edges the saved copies of those faces used
};
// The faces a trial edit touched; internal fault "no journal" without one.
ChangedFaces changed_faces(std::uint64_t face_table_length, const Journal* journal);
// The same for p's innermost trial edit, which may also hold loop records.
ChangedFaces changed_faces(const Polyhedron& p);

// A changed face of which only some loops differ from its copy at begin.
struct LoopChanges {
    Id face = 0;
    std::vector<std::size_t> loops;  // the loops that differ, ascending
};
struct RefreshedFaces {
    std::vector<Id> faces;            // touched since begin, ascending, each once
    std::vector<LoopChanges> narrow;  // those refreshed over their changed loops only, ascending
};
// Brings the map up to date with everything the open trial edit changed and
// with `extra_edges`, as refresh_edge_faces over changed_faces does. A face
// that kept its number of loops, and whose changed loops share no edge with
// its other loops, is refreshed over its changed loops only: a plate's side
// with hundreds of holes, one of which the edit rebuilt, costs that hole.
// Internal fault "no journal" without one.
RefreshedFaces refresh_changed_faces(const Polyhedron& p, EdgeFaces& map, const std::vector<Id>& extra_edges);

// The parts of `faces` (ascending, each once) that neighbourhood joins:
// `neighbours(f, join)` calls join(g) for every face g next to face f, and a g
// that is not among `faces` is passed over. Each part ascending, the parts in
// the order of their smallest face. Every flood fill of faces into connected
// parts goes through this, whatever its neighbour source.
template <class Neighbours>
std::vector<std::vector<Id>> joined_parts(const std::vector<Id>& faces, Neighbours&& neighbours) {
    std::vector<char> visited(faces.size(), 0);
    // Marks face f visited; false when it is not among `faces` or was visited before.
    const auto visit = [&](Id f) {
        const auto at = std::lower_bound(faces.begin(), faces.end(), f);
        if (at == faces.end() || *at != f) return false;
        char& seen = visited[static_cast<std::size_t>(at - faces.begin())];
        if (seen) return false;
        seen = 1;
        return true;
    };
    std::vector<std::vector<Id>> out;
    std::vector<Id> stack;
    for (const Id seed : faces) {
        if (!visit(seed)) continue;
        std::vector<Id> part;
        stack.assign(1, seed);
        while (!stack.empty()) {
            const Id f = stack.back();
            stack.pop_back();
            part.push_back(f);
            neighbours(f, [&](Id g) {
                if (visit(g)) stack.push_back(g);
            });
        }
        std::sort(part.begin(), part.end());
        out.push_back(std::move(part));
    }
    return out;
}

// The parts of a face set connected through shared edges, each started at its
// smallest face: faces that meet the rest only at a corner fall apart, since
// one face over them would have a loop through that corner twice. A patch of
// several parts is offered part by part.
std::vector<FaceSet> edge_connected_parts(const Polyhedron& model, const FaceSet& faces, const EdgeFaces& incidence);

}  // namespace qel::facet
