#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "polyhedron/render.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

namespace {

// Enters each record of `from` into `to` unless `to` already keeps an older one
// or `keep` rejects its id.
template <class Map, class Keep>
void hand_up(Map& from, Map& to, Keep keep) {
    for (auto& [key, value] : from)
        if (keep(key) && !to.contains(key)) to.emplace(key, std::move(value));
}

template <class KeyMap>
void note_key(KeyMap& notes, const PairMap& map, Id a, Id b) {
    const PairKey key{a, b};
    if (notes.contains(key)) return;
    const auto it = map.find(key);
    notes.emplace(key, it == map.end() ? std::nullopt : std::optional<Id>(it->second));
}

void restore_keys(PairMap& map, const std::unordered_map<PairKey, std::optional<Id>, PairKeyHash>& notes) {
    for (const auto& [key, value] : notes) {
        if (value)
            map.insert_or_assign(key, *value);
        else
            map.erase(key);
    }
}

using LoopRecords = std::vector<std::pair<std::size_t, step::Loop>>;

// Puts each recorded loop back into its place in `face`, emptying the records.
void put_back_loops(std::optional<step::Face>& face, LoopRecords& records) {
    if (!face) fault("loop records of a removed face");
    for (auto& [l, loop] : records) qel::at(face->loops, l) = std::move(loop);
}

// Records loop l as `loop` unless `kept` already holds an older record of it.
template <class L>
void keep_loop(LoopRecords& kept, std::size_t l, L&& loop) {
    if (std::none_of(kept.begin(), kept.end(), [l](const auto& k) { return k.first == l; }))
        kept.emplace_back(l, std::forward<L>(loop));
}

// Rebuilds face f as it was at the begin of `j` from its slot and its loop
// records, into saved_faces.
void settle(Journal& j, const FaceTable& faces, Id f) {
    const auto it = j.saved_loops.find(f);
    if (it == j.saved_loops.end()) return;
    std::optional<step::Face> then = qel::at(faces, f);
    put_back_loops(then, it->second);
    j.saved_faces.emplace(f, std::move(then));
    j.saved_loops.erase(it);
}

// Hands the records of a committed trial edit up to the enclosing one, which
// keeps its own older record of a face wherever it has one.
void hand_up_faces(Journal& child, Journal& parent) {
    // A face the parent changed by loops and the child saved whole: the
    // child's copy with the parent's loop records put back is the face at the
    // parent's begin.
    for (auto& [f, saved] : child.saved_faces) {
        const auto loops = parent.saved_loops.find(f);
        if (loops == parent.saved_loops.end()) continue;
        std::optional<step::Face> then = saved;
        put_back_loops(then, loops->second);
        parent.saved_faces.emplace(f, std::move(then));
        parent.saved_loops.erase(loops);
    }
    hand_up(child.saved_faces, parent.saved_faces, [&](Id id) { return id < parent.face_count; });
    for (auto& [f, loops] : child.saved_loops) {
        if (f >= parent.face_count || parent.saved_faces.contains(f)) continue;
        auto& kept = parent.saved_loops[f];
        for (auto& [l, loop] : loops) keep_loop(kept, l, std::move(loop));
    }
}

// Compares the restored solid with the copy taken at begin; reports the first
// line in which the two renderings differ.
void check_rollback(const Polyhedron& restored, const Polyhedron& snapshot) {
    const std::string now = render_solid(restored);
    const std::string then = render_solid(snapshot);
    if (now == then) return;
    std::size_t at = 0;
    while (at < now.size() && at < then.size() && now[at] == then[at]) ++at;
    const auto line_around = [at](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = from == std::string::npos ? 0 : from + 1;
        const std::size_t end = s.find('\n', at);
        return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    trace_err("journal check: restored \"" + line_around(now) + "\", at begin \"" + line_around(then) + "\"");
    fault("journal rollback differs from the state at begin");
}

}  // namespace

void begin(Polyhedron& p) { begin(p, std::make_shared<Points>(p.vertices)); }

void begin(Polyhedron& p, std::shared_ptr<Points> positions) {
    if (!positions) fault("begin without positions");
    // QF_JOURNAL_CHECK is looked up at every begin.
    const bool check = switch_on("QF_JOURNAL_CHECK");
    if (check && !(positions->size() == p.vertices.size() &&
                   (p.vertices.empty() || std::memcmp(positions->data(), p.vertices.data(),
                                                      p.vertices.size() * sizeof(step::Vec3)) == 0)))
        fault("begin positions differ from the vertex table");
    auto j = std::make_unique<Journal>();
    j->parent = std::move(p.journal);
    if (check) j->snapshot = std::make_unique<Polyhedron>(clone_polyhedron(p));
    j->old_vertices = std::move(positions);
    j->edge_count = p.edges.size();
    j->face_count = p.faces.size();
    p.journal = std::move(j);
}

void commit(Polyhedron& p) {
    if (!p.journal) fault("commit without begin");
    std::unique_ptr<Journal> j = std::move(p.journal);
    if (Journal* parent = j->parent.get()) {
        hand_up_faces(*j, *parent);
        hand_up(j->saved_edges, parent->saved_edges, [&](Id id) { return id < parent->edge_count; });
        hand_up(j->edge_keys, parent->edge_keys, [](const PairKey&) { return true; });
        hand_up(j->arc_keys, parent->arc_keys, [](const PairKey&) { return true; });
    }
    p.journal = std::move(j->parent);
}

void rollback(Polyhedron& p) {
    if (!p.journal) fault("rollback without begin");
    std::unique_ptr<Journal> j = std::move(p.journal);
    if (j->old_vertices.use_count() == 1)
        p.vertices = std::move(*j->old_vertices);
    else
        p.vertices = *j->old_vertices;
    p.edges.resize(std::min<std::size_t>(p.edges.size(), j->edge_count));
    for (auto& [id, edge] : j->saved_edges) qel::at(p.edges, id) = std::move(edge);
    p.faces.resize(std::min<std::size_t>(p.faces.size(), j->face_count));
    p.tris.resize(std::min<std::size_t>(p.tris.size(), j->face_count));
    for (auto& [id, slot] : j->saved_faces) qel::at(p.faces, id) = std::move(slot);
    for (auto& [id, loops] : j->saved_loops) put_back_loops(qel::at(p.faces, id), loops);
    restore_keys(p.edge_map, j->edge_keys);
    restore_keys(p.arc_map, j->arc_keys);
    p.journal = std::move(j->parent);
    if (j->snapshot) check_rollback(p, *j->snapshot);
}

const std::optional<step::Face>& face_at_begin(const Polyhedron& p, Id f) {
    static const std::optional<step::Face> none;
    const Journal* j = p.journal.get();
    if (!j) fault("no journal");
    if (f >= j->face_count) return none;
    // The journal is the trial edit's own record, not the solid: it may rebuild
    // a face from its loop records for a reader that holds the solid as const.
    settle(*p.journal, p.faces, f);
    const auto it = j->saved_faces.find(f);
    return it != j->saved_faces.end() ? it->second : qel::at(p.faces, f);
}

AtBegin::AtBegin(Polyhedron& p) : p_(p) {
    const Journal* j = p.journal.get();
    if (!j) fault("no journal");
    settle_saved_loops(p);
    if (p.faces.size() > j->face_count) {
        added_.assign(std::make_move_iterator(p.faces.begin() + static_cast<std::ptrdiff_t>(j->face_count)),
                      std::make_move_iterator(p.faces.end()));
        p.faces.resize(j->face_count);
    }
    trade();
}

AtBegin::~AtBegin() {
    trade();
    p_.faces.insert(p_.faces.end(), std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()));
}

// Swaps the vertex table, the saved face slots and the saved edges with the
// journal's copies; a second call undoes the first.
void AtBegin::trade() {
    Journal& j = *p_.journal;
    std::swap(p_.vertices, *j.old_vertices);
    for (auto& [id, slot] : j.saved_faces) std::swap(qel::at(p_.faces, id), slot);
    for (auto& [id, edge] : j.saved_edges) std::swap(qel::at(p_.edges, id), edge);
}

void save_face(Polyhedron& p, Id face) {
    Journal* j = p.journal.get();
    if (!j || face >= j->face_count) return;
    if (j->saved_loops.contains(face)) return settle(*j, p.faces, face);
    if (j->saved_faces.contains(face)) return;
    j->saved_faces.emplace(face, qel::at(p.faces, face));
}

void settle_saved_loops(const Polyhedron& p, Id f) {
    if (p.journal) settle(*p.journal, p.faces, f);
}

void settle_saved_loops(const Polyhedron& p) {
    if (!p.journal || p.journal->saved_loops.empty()) return;
    std::vector<Id> ids;
    for (const auto& entry : p.journal->saved_loops) ids.push_back(entry.first);
    for (const Id f : ids) settle(*p.journal, p.faces, f);
}

bool face_saved(const Journal& j, Id f) { return j.saved_faces.contains(f) || j.saved_loops.contains(f); }

step::Loop& loop_mut(Polyhedron& p, Id f, std::size_t l) {
    auto& slot = qel::at(p.faces, f);
    if (!slot) fault("loop_mut on a removed face");
    step::Loop& loop = qel::at(slot->loops, l);
    if (Journal* j = p.journal.get(); j && f < j->face_count && !j->saved_faces.contains(f))
        keep_loop(j->saved_loops[f], l, loop);
    return loop;
}

// A removed face is not needed in its slot any more: the journal takes it over
// whole instead of keeping a copy, which spares copying its loops.
void remove_face(Polyhedron& p, Id f) {
    std::optional<step::Face>& slot = qel::at(p.faces, f);
    if (Journal* j = p.journal.get(); j && f < j->face_count) {
        if (const auto it = j->saved_loops.find(f); it != j->saved_loops.end()) {
            put_back_loops(slot, it->second);
            j->saved_loops.erase(it);
        }
        j->saved_faces.try_emplace(f, std::move(slot));
    }
    slot.reset();
}

void save_edge(Polyhedron& p, Id edge) {
    Journal* j = p.journal.get();
    if (!j || edge >= j->edge_count || j->saved_edges.contains(edge)) return;
    j->saved_edges.emplace(edge, qel::at(p.edges, edge));
}

void note_edge_key(Polyhedron& p, Id a, Id b) {
    if (p.journal) note_key(p.journal->edge_keys, p.edge_map, a, b);
}

void note_pair_key(Polyhedron& p, Id a, Id b) {
    if (p.journal) note_key(p.journal->arc_keys, p.arc_map, a, b);
}

}  // namespace qel::facet
