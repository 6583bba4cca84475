#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

namespace {

template <class Visit>
void for_each_use(const step::Face& face, Visit visit) {
    for (const auto& loop : face.loops)
        for (const auto& use : loop) visit(use);
}

}  // namespace

FaceUses& EdgeFaces::at(Id edge) {
    if (!contains(edge)) throw std::out_of_range("EdgeFaces::at");
    return slots_[edge];
}

const FaceUses& EdgeFaces::at(Id edge) const {
    if (!contains(edge)) throw std::out_of_range("EdgeFaces::at");
    return slots_[edge];
}

FaceUses& EdgeFaces::slot_of(Id edge) {
    // Edge ids are 32-bit in every loop; a larger key is a broken caller.
    if (edge > 0xFFFFFFFFu) fault("edge id beyond 32 bits in the incidence map");
    if (edge >= slots_.size()) {
        const std::size_t want = static_cast<std::size_t>(edge) + 1;
        // Grow by half at least, so a run of new edges costs linear time.
        if (want > slots_.capacity()) slots_.reserve(std::max(want, slots_.capacity() + slots_.capacity() / 2));
        slots_.resize(want);
    }
    return slots_[edge];
}

bool EdgeFaces::equals(const EdgeFaces& o) const noexcept {
    if (count_ != o.count_) return false;
    const std::size_t common = std::min(slots_.size(), o.slots_.size());
    for (std::size_t e = 0; e < common; ++e)
        if (slots_[e].entry() != o.slots_[e].entry() || (slots_[e].entry() && !(slots_[e] == o.slots_[e])))
            return false;
    // Equal counts and equal shared slots leave no entry beyond the shorter table.
    return true;
}

EdgeFaces edge_faces(const FaceTable& faces) {
    // One scan for the largest edge id, so the table is allocated once and
    // exactly.
    std::size_t top = 0;
    bool any = false;
    for (const auto& face : faces)
        if (face)
            for_each_use(*face, [&](const step::EdgeUse& u) {
                any = true;
                top = std::max<std::size_t>(top, u.edge);
            });
    EdgeFaces map;
    if (!any) return map;
    map.cover(top + 1);
    for (Id f = 0; f < faces.size(); ++f)
        if (faces[f]) for_each_use(*faces[f], [&](const step::EdgeUse& u) { map[u.edge].push_back({f, u.forward}); });
    return map;
}

const FaceUses& edge_uses(const EdgeFaces& map, Id edge) {
    const auto it = map.find(edge);
    if (it == map.end()) fault("no entry found for key");
    return it->second;
}

void refresh_edge_faces(const FaceTable& faces, EdgeFaces& map, const std::vector<Id>& face_ids,
                        std::vector<Id> edge_ids) {
    // Flat id lists, not node sets: a trial edit that replaced much of the
    // solid hands in hundreds of thousands of faces and edges. First every
    // edge named or used by a changed face loses the changed faces' uses; then
    // the changed faces, in ascending id, add theirs; then an edge whose uses
    // came from more than one place has them sorted by face.
    std::vector<Id> changed(face_ids);
    sort_distinct(changed);
    for (const Id f : changed)
        if (f < faces.size() && faces[f]) for_each_use(*faces[f], [&](const step::EdgeUse& u) { edge_ids.push_back(u.edge); });
    // The edges are handled one by one, in no particular order: duplicates go
    // through a mark per edge id rather than a sort, since a changed face as
    // large as a plate's side lists most of its edges twice (before and after).
    if (!edge_ids.empty()) {
        std::vector<bool> seen(*std::max_element(edge_ids.begin(), edge_ids.end()) + 1);
        std::erase_if(edge_ids, [&](Id e) {
            if (seen[e]) return true;
            seen[e] = true;
            return false;
        });
    }
    // A mark per face slot: every use of every touched edge asks.
    std::vector<bool> changed_mark(changed.empty() ? 0 : changed.back() + 1);
    for (const Id f : changed) changed_mark[f] = true;
    const auto was_changed = [&](Id f) { return f < changed_mark.size() && changed_mark[f]; };
    const auto by_face = [](const FaceUse& x, const FaceUse& y) { return x.face < y.face; };
    // Per touched edge: how many of its uses it kept before the fresh ones.
    std::vector<std::uint32_t> kept(edge_ids.size(), 0);
    for (std::size_t i = 0; i < edge_ids.size(); ++i)
        if (auto it = map.find(edge_ids[i]); it != map.end()) {
            erase_if(it->second, [&](const FaceUse& u) { return was_changed(u.face); });
            kept[i] = static_cast<std::uint32_t>(it->second.size());
        }
    for (const Id f : changed)
        if (f < faces.size() && faces[f])
            for_each_use(*faces[f], [&](const step::EdgeUse& u) { map[u.edge].push_back({f, u.forward}); });
    for (std::size_t i = 0; i < edge_ids.size(); ++i) {
        const auto it = map.find(edge_ids[i]);
        if (it == map.end()) continue;
        FaceUses& uses = it->second;
        if (uses.empty()) {
            map.erase(it);
            continue;
        }
        if (kept[i] == 0 || kept[i] == uses.size()) continue;
        // An edge has a handful of uses: an insertion sort moves each use down
        // past the uses of larger faces only, which keeps equal faces in their
        // order as a stable sort does, without the buffer one allocates.
        for (std::size_t k = 1; k < uses.size(); ++k)
            for (std::size_t j = k; j > 0 && by_face(uses[j], uses[j - 1]); --j) std::swap(uses[j], uses[j - 1]);
    }
}

void check_edge_faces(const Polyhedron& p, const EdgeFaces& map) {
    // Read once per process: the switch keeps its first answer.
    if (!switch_on_once("QF_JOURNAL_CHECK")) return;
    const bool same = edge_faces(p.faces) == map;
    if (!same) fault("edge_faces out of date");
}

std::vector<Id> bad_edges(const FaceTable& faces) {
    // Per edge id: its number of uses (counted up to three) and the direction of
    // the first two, in flat tables; edge ids far beyond the number of uses (a
    // broken model) take the incidence map instead.
    std::size_t uses = 0;
    Id top = 0;
    for (const auto& face : faces)
        if (face)
            for_each_use(*face, [&](const step::EdgeUse& u) {
                ++uses;
                top = std::max<Id>(top, u.edge);
            });
    std::vector<Id> bad;
    if (uses == 0) return bad;
    if (top > 4 * uses + 1024) {
        // Sparse ids: per edge, its uses in face order, from one sorted list.
        std::vector<std::pair<Id, bool>> all;
        all.reserve(uses);
        for (const auto& face : faces)
            if (face) for_each_use(*face, [&](const step::EdgeUse& u) { all.emplace_back(u.edge, u.forward); });
        std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t i = 0; i < all.size();) {
            std::size_t j = i;
            while (j < all.size() && all[j].first == all[i].first) ++j;
            if (j - i != 2 || all[i].second == all[i + 1].second) bad.push_back(all[i].first);
            i = j;
        }
        return bad;
    }
    std::vector<std::uint8_t> count(top + 1, 0), first(top + 1, 0), second(top + 1, 0);
    for (const auto& face : faces)
        if (face)
            for_each_use(*face, [&](const step::EdgeUse& u) {
                std::uint8_t& n = count[u.edge];
                if (n == 0) first[u.edge] = u.forward;
                if (n == 1) second[u.edge] = u.forward;
                if (n < 3) ++n;
            });
    for (Id e = 0; e <= top; ++e)
        if (count[e] != 0 && (count[e] != 2 || first[e] == second[e])) bad.push_back(e);
    return bad;
}

namespace {

using LoopRecords = std::vector<std::pair<std::size_t, step::Loop>>;

// Loop i of a face the journal keeps by loops, as it was at begin.
const step::Loop& loop_at_begin(const step::Face& now, const LoopRecords& records, std::size_t i) {
    for (const auto& [l, loop] : records)
        if (l == i) return loop;
    return qel::at(now.loops, i);
}

// A face the journal saved: whole (`whole`, the slot at begin) or by loops
// (`loops`); one of the two is set.
struct SavedFace {
    Id face = 0;
    const std::optional<step::Face>* whole = nullptr;
    const LoopRecords* loops = nullptr;
};

// The faces the journal saved, whole or by loops, ascending. Each entry holds
// its record, so a walk over a rewrite of a large region (the journal holds
// every face it replaced) looks nothing up in the maps again.
std::vector<SavedFace> saved_faces_of(const Journal& j) {
    std::vector<SavedFace> out;
    out.reserve(j.saved_faces.size() + j.saved_loops.size());
    for (const auto& [f, slot] : j.saved_faces) out.push_back({f, &slot, nullptr});
    for (const auto& [f, records] : j.saved_loops) out.push_back({f, nullptr, &records});
    std::sort(out.begin(), out.end(), [](const SavedFace& a, const SavedFace& b) { return a.face < b.face; });
    return out;
}

std::vector<Id> ids_of(const std::vector<SavedFace>& saved) {
    std::vector<Id> out;
    out.reserve(saved.size());
    for (const SavedFace& s : saved) out.push_back(s.face);
    return out;
}

// Calls fn on every edge use of a saved face as it was at begin.
template <class Fn>
void for_each_use_at_begin(const SavedFace& saved, const FaceTable& faces, Fn fn) {
    if (saved.loops) {
        const step::Face& now = *qel::at(faces, saved.face);
        for (std::size_t i = 0; i < now.loops.size(); ++i)
            for (const step::EdgeUse& u : loop_at_begin(now, *saved.loops, i)) fn(u);
        return;
    }
    if (const auto& slot = *saved.whole) for_each_use(*slot, fn);
}

ChangedFaces changed_faces(std::uint64_t face_table_length, const FaceTable& faces, const Journal& journal) {
    ChangedFaces out;
    const std::vector<SavedFace> saved = saved_faces_of(journal);
    out.faces = ids_of(saved);
    // Walk the saved copies in ascending id, so the edge list is repeatable.
    for (const SavedFace& s : saved)
        for_each_use_at_begin(s, faces, [&](const step::EdgeUse& u) { out.edges.push_back(u.edge); });
    for (Id f = journal.face_count; f < face_table_length; ++f) out.faces.push_back(f);
    return out;
}

}  // namespace

ChangedFaces changed_faces(std::uint64_t face_table_length, const Journal* journal) {
    if (!journal) fault("no journal");
    if (!journal->saved_loops.empty()) fault("changed faces without the face table over loop records");
    static const FaceTable none;
    return changed_faces(face_table_length, none, *journal);
}

ChangedFaces changed_faces(const Polyhedron& p) {
    if (!p.journal) fault("no journal");
    return changed_faces(p.faces.size(), p.faces, *p.journal);
}

namespace {

// The number of uses of face f among `uses`.
std::size_t uses_of(const FaceUses& uses, Id f) {
    return static_cast<std::size_t>(std::count_if(uses.begin(), uses.end(), [f](const FaceUse& u) { return u.face == f; }));
}

// Refreshes face f over the loops that differ between `then` (at begin, as
// the map holds it) and `now`, when the two have as many loops, the changed
// loops are the lesser part of the face and none of their edges is used by an
// unchanged loop (the map then holds exactly the changed loops' uses of f on
// them). Returns the changed loops, or nothing when the face is to be
// refreshed whole; the map is untouched then.
template <class ThenLoop>
std::optional<std::vector<std::size_t>> refresh_over(const std::vector<std::size_t>& loops, ThenLoop then_loop,
                                                     const step::Face& now, Id f, EdgeFaces& map);

std::optional<std::vector<std::size_t>> refresh_loops(const step::Face& then, const step::Face& now, Id f,
                                                      EdgeFaces& map) {
    if (then.loops.size() != now.loops.size()) return std::nullopt;
    std::vector<std::size_t> loops;
    std::size_t changed_uses = 0, all_uses = 0;
    for (std::size_t i = 0; i < now.loops.size(); ++i) {
        all_uses += then.loops[i].size() + now.loops[i].size();
        if (then.loops[i] == now.loops[i]) continue;
        loops.push_back(i);
        changed_uses += then.loops[i].size() + now.loops[i].size();
    }
    if (2 * changed_uses > all_uses) return std::nullopt;
    return refresh_over(loops, [&then](std::size_t i) -> const step::Loop& { return then.loops[i]; }, now, f, map);
}

// The same for a face the journal keeps by loops: only the recorded loops can
// differ, so the others are not compared.
std::optional<std::vector<std::size_t>> refresh_recorded_loops(
    const std::vector<std::pair<std::size_t, step::Loop>>& records, const step::Face& now, Id f, EdgeFaces& map) {
    std::size_t all_uses = 0;
    for (const step::Loop& loop : now.loops) all_uses += 2 * loop.size();
    std::vector<std::size_t> loops;
    std::size_t changed_uses = 0;
    for (const auto& [i, then] : records) {
        const step::Loop& loop = qel::at(now.loops, i);
        all_uses += then.size();
        all_uses -= loop.size();
        if (then == loop) continue;
        loops.push_back(i);
        changed_uses += then.size() + loop.size();
    }
    if (2 * changed_uses > all_uses) return std::nullopt;
    std::sort(loops.begin(), loops.end());
    return refresh_over(loops, [&](std::size_t i) -> const step::Loop& { return loop_at_begin(now, records, i); },
                        now, f, map);
}

// Moves the uses of f on the given loops (ascending) from their state at
// begin to their state now, unless an edge of them is shared with another
// loop of f; nothing then.
template <class ThenLoop>
std::optional<std::vector<std::size_t>> refresh_over(const std::vector<std::size_t>& loops, ThenLoop then_loop,
                                                     const step::Face& now, Id f, EdgeFaces& map) {
    std::vector<Id> before, after;
    for (const std::size_t i : loops) {
        for (const step::EdgeUse& u : then_loop(i)) before.push_back(u.edge);
        for (const step::EdgeUse& u : now.loops[i]) after.push_back(u.edge);
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    // Each edge of the changed loops at begin carries as many uses of f as
    // those loops give it; an edge only the new loops use carries none.
    for (std::size_t k = 0; k < before.size();) {
        std::size_t run = k;
        while (run < before.size() && before[run] == before[k]) ++run;
        const auto it = map.find(before[k]);
        if ((it == map.end() ? 0 : uses_of(it->second, f)) != run - k) return std::nullopt;
        k = run;
    }
    for (const Id e : after) {
        if (std::binary_search(before.begin(), before.end(), e)) continue;
        if (const auto it = map.find(e); it != map.end() && uses_of(it->second, f) != 0) return std::nullopt;
    }
    std::vector<Id> touched;
    std::set_union(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(touched));
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const Id e : touched)
        if (const auto it = map.find(e); it != map.end()) erase_if(it->second, [f](const FaceUse& u) { return u.face == f; });
    // The uses stay sorted by face, and one face's uses in the order its loops
    // run, as a full refresh leaves them.
    for (const std::size_t i : loops)
        for (const step::EdgeUse& u : now.loops[i]) {
            FaceUses& uses = map[u.edge];
            const FaceUse* at = std::upper_bound(uses.begin(), uses.end(), f,
                                                 [](Id face, const FaceUse& x) { return face < x.face; });
            uses.insert(at, FaceUse{f, u.forward});
        }
    for (const Id e : touched)
        if (const auto it = map.find(e); it != map.end() && it->second.empty()) map.erase(it);
    return loops;
}

}  // namespace

RefreshedFaces refresh_changed_faces(const Polyhedron& p, EdgeFaces& map, const std::vector<Id>& extra_edges) {
    const Journal* journal = p.journal.get();
    if (!journal) fault("no journal");
    RefreshedFaces out;
    const std::vector<SavedFace> saved = saved_faces_of(*journal);
    out.faces = ids_of(saved);
    std::vector<Id> whole;
    std::vector<Id> edges;
    for (const SavedFace& s : saved) {
        const Id f = s.face;
        if (s.loops) {
            if (auto loops = refresh_recorded_loops(*s.loops, *qel::at(p.faces, f), f, map)) {
                out.narrow.push_back({f, std::move(*loops)});
                continue;
            }
        } else if (const auto& then = *s.whole; then && is_live_face(p, f)) {
            if (auto loops = refresh_loops(*then, *p.faces[f], f, map)) {
                out.narrow.push_back({f, std::move(*loops)});
                continue;
            }
        }
        whole.push_back(f);
        for_each_use_at_begin(s, p.faces, [&](const step::EdgeUse& u) { edges.push_back(u.edge); });
    }
    for (Id f = journal->face_count; f < p.faces.size(); ++f) {
        out.faces.push_back(f);
        whole.push_back(f);
    }
    edges.insert(edges.end(), extra_edges.begin(), extra_edges.end());
    refresh_edge_faces(p.faces, map, whole, std::move(edges));
    return out;
}

std::vector<FaceSet> edge_connected_parts(const Polyhedron& model, const FaceSet& faces, const EdgeFaces& incidence) {
    const auto parts = joined_parts(std::vector<Id>(faces.begin(), faces.end()), [&](Id f, const auto& join) {
        for (const step::Loop& loop : qel::at(model.faces, f)->loops)
            for (const step::EdgeUse& u : loop)
                if (const auto it = incidence.find(u.edge); it != incidence.end())
                    for (const FaceUse& use : it->second) join(use.face);
    });
    std::vector<FaceSet> out;
    for (const std::vector<Id>& part : parts) out.emplace_back(part.begin(), part.end());
    return out;
}

}  // namespace qel::facet
