// The pass "unspike" after its node step: every face that fails the face check
// when the pass starts gets the five outline repairs in a fixed order (arc
// splits, spikes, necks, tips, slivers); then every face whose loops come
// within 0.1 tol of themselves gets the spike cut in its strict mode. One edge
// incidence serves every repair of the pass: each brings it up to date with
// what it changed, so a repair costs the faces it touches, not the model.
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

constexpr double kOffFace = 0.25;      // far node of a spike: within this x tol of the face across
constexpr std::uint64_t kLimit = 6;    // spikes one neighbour may take in one call
constexpr double kContactFactor = 0.1;  // near contacts of sound faces: closer than this x tol

}  // namespace

// The shared incidence: one map for a whole pass, brought up to date from each
// committed trial edit's journal, with a count of its bad edges and an index
// from vertices to edges.
namespace {

void append_slot_edges(const std::optional<step::Face>& slot, std::vector<Id>& out) {
    if (slot)
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& u : loop) out.push_back(u.edge);
}

}  // namespace

RepairIncidence::RepairIncidence(const Polyhedron& p) : RepairIncidence(p, edge_faces(p.faces)) {}

RepairIncidence::RepairIncidence(const Polyhedron& p, EdgeFaces map) : map_(std::move(map)) {
    for (const auto& [e, uses] : map_) bad_ += bad_at(e);
    index_all(p);
}

std::size_t RepairIncidence::bad_at(Id edge) const {
    const auto it = map_.find(edge);
    if (it == map_.end()) return 0;
    const FaceUses& uses = it->second;
    return uses.size() != 2 || uses[0].forward == uses[1].forward ? 1 : 0;
}

void RepairIncidence::index_edge(const Polyhedron& p, Id edge) {
    if (edge >= p.edges.size()) return;  // gone with a rollback
    const step::Edge& ends = p.edges[edge];
    for (const Id v : {Id{ends.a}, Id{ends.b}}) {
        if (v >= at_vertex_.size()) at_vertex_.resize(std::max<std::size_t>(v + 1, p.vertices.size()));
        std::vector<Id>& list = at_vertex_[v];
        if (std::find(list.begin(), list.end(), edge) == list.end()) list.push_back(edge);
    }
}

// Only the edges in use: an edge that comes into use later does so through a
// changed face, and every change indexes its faces' edges. A model whose
// faces have few edges left (a torus as one closed face) so costs no list per
// vertex.
void RepairIncidence::index_all(const Polyhedron& p) {
    at_vertex_.assign(p.vertices.size(), {});
    for (Id e = 0; e < p.edges.size(); ++e)
        if (map_.find(e) != map_.end()) index_edge(p, e);
}

FaceSet RepairIncidence::faces_at_nodes(const Polyhedron& p, const std::vector<Id>& nodes) const {
    FaceSet out;
    for (const Id v : nodes) {
        if (v >= at_vertex_.size()) continue;
        for (const Id e : at_vertex_[v]) {
            if (e >= p.edges.size() || (p.edges[e].a != v && p.edges[e].b != v)) continue;
            if (const auto it = map_.find(e); it != map_.end())
                for (const FaceUse& u : it->second) out.insert(u.face);
        }
    }
    return out;
}

std::vector<Id> RepairIncidence::users(Id edge) const {
    std::vector<Id> out;
    if (const auto it = map_.find(edge); it != map_.end())
        for (const FaceUse& u : it->second)
            if (out.empty() || out.back() != u.face) out.push_back(u.face);
    return out;
}

void RepairIncidence::refresh(const Polyhedron& p, const std::vector<Id>& faces, std::vector<Id> edges) {
    for (const Id f : faces)
        if (f < p.faces.size()) append_slot_edges(p.faces[f], edges);
    sort_distinct(edges);
    for (const Id e : edges) bad_ -= bad_at(e);
    refresh_edge_faces(p.faces, map_, faces, edges);
    for (const Id e : edges) {
        bad_ += bad_at(e);
        index_edge(p, e);
    }
}

void RepairIncidence::take_changes(const Polyhedron& p) {
    const Journal* journal = p.journal.get();
    ChangedFaces changed = changed_faces(p.faces.size(), journal);
    refresh(p, changed.faces, std::move(changed.edges));
    // Edges whose ends moved keep their faces: the index learns them here.
    for (const auto& entry : journal->saved_edges) index_edge(p, entry.first);
    for (Id e = journal->edge_count; e < p.edges.size(); ++e) index_edge(p, e);
}

void RepairIncidence::check(const Polyhedron& p) const {
    if (!switch_on_once("QF_JOURNAL_CHECK")) return;
    check_edge_faces(p, map_);
    if (bad_ != bad_edges(p.faces).size()) fault("bad edge count out of date");
    for (const auto& [e, uses] : map_) {
        const step::Edge& ends = qel::at(p.edges, e);
        for (const Id v : {Id{ends.a}, Id{ends.b}}) {
            const bool listed = v < at_vertex_.size() &&
                                std::find(at_vertex_[v].begin(), at_vertex_[v].end(), e) != at_vertex_[v].end();
            if (!listed) fault("vertex index out of date");
        }
    }
}

TrialView::TrialView(RepairIncidence& incidence, const Polyhedron& p, const Journal* outer)
    : incidence_(incidence), p_(p), outer_(outer) {
    update();
}

TrialView::Slot TrialView::face_at_outer_begin(Id f) const {
    // None for a face the edits added (an inner level may have saved it);
    // else the copy saved by the outermost level that saved the face, or the
    // face as it is when no level saved it.
    if (f >= outer_->face_count) return nullptr;
    for (auto j = levels_.rbegin(); j != levels_.rend(); ++j)
        if (const auto it = (*j)->saved_faces.find(f); it != (*j)->saved_faces.end()) return &it->second;
    return &p_.faces[f];
}

TrialView::Slot TrialView::face_now(Id f) const { return f < p_.faces.size() ? &p_.faces[f] : nullptr; }

template <class FaceOf>
std::vector<std::pair<Id, FaceUse>> TrialView::uses_by_view_faces(FaceOf face) const {
    std::vector<std::pair<Id, FaceUse>> out;
    for (const Id f : faces_)
        if (const Slot slot = face(f); slot && *slot)
            for (const step::Loop& loop : (*slot)->loops)
                for (const step::EdgeUse& u : loop) out.emplace_back(u.edge, FaceUse{f, u.forward});
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
}

template <class FaceOf>
void TrialView::rebuild(FaceOf face) {
    // Per edge: the uses of the faces the view leaves alone, as the map holds
    // them, merged by face with the view's faces' uses.
    EdgeFaces& map = incidence_.map_;
    const auto mine = uses_by_view_faces(face);
    const auto by_face = [](const FaceUse& x, const FaceUse& y) { return x.face < y.face; };
    std::vector<FaceUse> kept, merged;
    auto at = mine.begin();
    for (const Id e : edges_) {
        kept.clear();
        if (const auto it = map.find(e); it != map.end())
            for (const FaceUse& u : it->second)
                if (!std::binary_search(faces_.begin(), faces_.end(), Id{u.face})) kept.push_back(u);
        while (at != mine.end() && at->first < e) ++at;
        const auto from = at;
        while (at != mine.end() && at->first == e) ++at;
        merged.clear();
        std::size_t k = 0;
        for (auto m = from; m != at; ++m) {
            while (k < kept.size() && by_face(kept[k], m->second)) merged.push_back(kept[k++]);
            merged.push_back(m->second);
        }
        merged.insert(merged.end(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
        if (merged.empty())
            map.erase(e);
        else
            map[e] = FaceUses(merged.data(), merged.data() + merged.size());
    }
}

void TrialView::update() {
    levels_.clear();
    for (const Journal* j = p_.journal.get();; j = j->parent.get()) {
        if (!j) fault("trial view outside its trial edit");
        levels_.push_back(j);
        if (j == outer_) break;
    }
    for (const Journal* j : levels_)
        for (const auto& entry : j->saved_faces)
            if (entry.first < outer_->face_count) faces_.push_back(entry.first);
    for (Id f = outer_->face_count; f < p_.faces.size(); ++f) faces_.push_back(f);
    sort_distinct(faces_);
    for (const Id f : faces_) {
        if (const Slot slot = face_at_outer_begin(f)) append_slot_edges(*slot, edges_);
        if (const Slot slot = face_now(f)) append_slot_edges(*slot, edges_);
    }
    sort_distinct(edges_);
    rebuild([this](Id f) { return face_now(f); });
    for (const Id e : edges_) incidence_.index_edge(p_, e);
    // Edges whose ends moved keep their faces: the index learns them here.
    for (const Journal* j : levels_)
        for (const auto& entry : j->saved_edges) incidence_.index_edge(p_, entry.first);
    for (Id e = outer_->edge_count; e < p_.edges.size(); ++e) incidence_.index_edge(p_, e);
}

bool TrialView::no_bad_edges() const {
    // The count at the outer begin, less the view's edges as they were then,
    // plus the view's edges now.
    const auto bad = [](const FaceUse* first, std::size_t n) {
        return n != 2 || first[0].forward == first[1].forward;
    };
    std::size_t count = incidence_.bad_;
    const auto then = uses_by_view_faces([this](Id f) { return face_at_outer_begin(f); });
    std::vector<FaceUse> uses;
    auto at = then.begin();
    for (const Id e : edges_) {
        uses.clear();
        const auto it = incidence_.map_.find(e);
        if (it != incidence_.map_.end()) {
            for (const FaceUse& u : it->second)
                if (!std::binary_search(faces_.begin(), faces_.end(), Id{u.face})) uses.push_back(u);
            count += bad(it->second.begin(), it->second.size()) ? 1 : 0;
        }
        while (at != then.end() && at->first < e) ++at;
        for (; at != then.end() && at->first == e; ++at) uses.push_back(at->second);
        if (!uses.empty() && bad(uses.data(), uses.size())) --count;
    }
    return count == 0;
}

TrialView::~TrialView() {
    // Edits made through map() may have added faces and edges: take them in
    // first, so that everything the map was changed for goes back.
    update();
    rebuild([this](Id f) { return face_at_outer_begin(f); });
}

bool dissolve_node_near(Polyhedron& p, Id e, Id K, RepairIncidence& incidence, const Journal* outer) {
    const step::Edge edge = qel::at(p.edges, e);
    std::vector<Id> faces;
    {
        const TrialView view(incidence, p, outer);
        const FaceSet at = incidence.faces_at_nodes(p, {edge.a, edge.b});
        faces.assign(at.begin(), at.end());
    }
    return dissolve_node(p, e, K, faces);
}

std::uint64_t count_new_suspects(const Polyhedron& p, Id from, double tol) {
    std::uint64_t n = 0;
    for (Id f = from; f < p.faces.size(); ++f)
        if (face_valid(p, f, tol)) ++n;
    return n;
}

FaceSet faces_at_nodes(const Polyhedron& p, const EdgeFaces& incidence, const std::vector<Id>& nodes) {
    const std::unordered_set<Id, IdHash> wanted(nodes.begin(), nodes.end());
    FaceSet out;
    for (const auto& [e, uses] : incidence) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (wanted.contains(edge.a) || wanted.contains(edge.b))
            for (const FaceUse& u : uses) out.insert(u.face);
    }
    return out;
}

double worst_node_distance(const NodeContext& node, const step::Vec3& point) {
    double worst = 0;
    const auto take = [&](double d) {
        if (d > worst) worst = d;  // NaN never wins
    };
    for (const Id e : node.arcs) {
        const step::Curve& curve = qel::at(node.edges, e).curve;
        if (const auto* c = get_if<step::Circle>(&curve))
            take(circle_distance(point, c->center, c->axis, c->r));
        else if (const auto* a = get_if<step::Arc>(&curve))
            take(circle_distance(point, a->center, a->axis, a->r));
        else
            fault("node edge is no circle");
    }
    for (const Id f : node.around) {
        const auto& slot = qel::at(node.faces, f);
        if (!slot) continue;
        if (const auto d = surface_distance(slot->surface, point)) take(*d);
    }
    return worst;
}

void unspike_faces(Polyhedron& p, double tol) {
    // The faces are checked before any of them changes, each on its own.
    const std::vector<Id> suspect = live_faces_where(p, [&](Id f) { return face_valid(p, f, tol); });
    RepairIncidence incidence(p);
    for (const Id f : suspect) {
        split_arcs_at_nodes(p, f, tol, incidence);
        unspike(p, f, tol, kOffFace, kLimit, SpikeMode::suspect, incidence);
        unneck(p, f, tol, incidence);
        cut_tip(p, f, tol, incidence);
        take_slivers(p, f, tol, incidence);
        incidence.check(p);
    }
    const std::vector<Id> contacts =
        live_faces_where(p, [&](Id f) { return face_valid_special(p, f, tol, {}, kContactFactor).has_value(); });
    for (const Id f : contacts)
        if (p.faces[f]) unspike(p, f, tol, kOffFace, kLimit, SpikeMode::any, incidence);
    incidence.check(p);
    // The faces a taken tooth makes are appended and were looked at already.
    const std::size_t faces = p.faces.size();
    for (Id f = 0; f < faces; ++f)
        if (p.faces[f]) take_teeth(p, f, tol, incidence);
    incidence.check(p);
}

}  // namespace qel::facet
