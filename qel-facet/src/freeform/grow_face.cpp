// Growing a face over its neighbours. The face's surface and orientation are
// fixed at entry; a queue of candidates starts from its neighbours (or from
// the one neighbour named). A candidate whose nodes and triangles all lie on
// the surface is taken whole; otherwise its on-surface part next to what was
// taken is split off and taken. Each piece taken queues its own neighbours, so
// growth spreads, but never into the face's other direct neighbours when one
// was named. A cylinder face takes a band cut across its named neighbour
// instead where one can be cut; nothing else is examined after it. Last,
// everything taken is forced into the face at once, on a
// refitted surface when every node stays within d of it, else on the face's
// own; failing that, piece by piece. A band whose merge leaves faulty loops
// on the grown face or a face beside it is refused. The first edit opens a
// trial edit, which puts the solid back whenever the call refuses: only what
// the growth changed is saved, never the whole solid.
#include "qel/facet/freeform/grow_face.hpp"

#include <algorithm>
#include <deque>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/band_cut.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"
#include "qel/facet/rewrite/sound_model.hpp"

namespace qel::facet {

namespace {

constexpr double kCos25 = 0.9063077870366499;  // triangles turned further from the surface normal are off it

bool grows(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::Cylinder>(s) ||
           std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::Torus>(s) ||
           std::holds_alternative<step::Sphere>(s);
}

// Every node of every face of the set within d of s (a node shared by two
// faces is tested for each).
bool nodes_within(const Polyhedron& p, const FaceSet& faces, const step::Surface& s, double d) {
    for (const Id f : faces)
        for (const Id v : face_nodes(p, f)) {
            const auto dist = surface_distance(s, qel::at(p.vertices, v));
            if (!dist || !(*dist <= d)) return false;
        }
    return true;
}

bool taken_whole(const Polyhedron& p, Id c, const OnSurfaceTest& test) {
    const auto& slot = qel::at(p.faces, c);
    if (!slot || std::holds_alternative<step::Helicoid>(slot->surface)) return false;
    if (!nodes_within(p, FaceSet{c}, test.surface, test.d)) return false;
    for (const Id t : qel::at(p.tris, c))
        if (!test.faces_along(p, t)) return false;
    return true;
}

// force_nodes with only_off set, then clear, over `map`, which must be current
// and is kept current.
ForceResult force_twice(Polyhedron& p, const FaceSet& faces, const step::Surface& target, Id keep, double limit,
                        double t, EdgeFaces& map) {
    ForceResult r = force_nodes(p, faces, target, keep, limit, t, true, map);
    if (forced(r)) return r;
    return force_nodes(p, faces, target, keep, limit, t, false, map);
}

}  // namespace

GrowResult grow_face(Polyhedron& p, Id face, std::optional<Id> neighbour, double d, double t, bool through,
                     const EdgeFaces* incidence) {
    if (face >= p.faces.size() || !p.faces[face]) return std::string("no such face");
    const step::Surface s0 = p.faces[face]->surface;
    if (!grows(s0)) return std::string("only a plane, cylinder, cone, sphere or torus grows");
    // The edge-use map: the caller's until the first split, then a copy of
    // its own that each split refreshes and the merges keep current. Most
    // calls split nothing and merge nothing, and so copy nothing.
    EdgeFaces own = incidence ? EdgeFaces() : edge_faces(p.faces);
    bool owned = incidence == nullptr;
    const auto map = [&]() -> const EdgeFaces& { return owned ? own : *incidence; };
    const OnSurfaceTest test{s0, d, face_sigma(p, face, s0), kCos25};
    const FaceSet direct = neighbour_set(p, map(), face);
    if (neighbour && !direct.contains(*neighbour)) return std::string("not a neighbour");
    const Id slots_at_call = p.faces.size();

    std::deque<Id> queue;
    FaceSet others;
    if (neighbour) {
        queue.push_back(*neighbour);
        others = direct;
        others.erase(*neighbour);
    } else {
        queue.assign(direct.begin(), direct.end());
    }
    FaceSet seen(queue.begin(), queue.end());
    seen.insert(face);
    std::vector<Id> taken;
    bool band_mode = false;
    // After a band cut the merge may move nodes this far.
    const double band_limit = through ? std::max(10 * d, 0.5) : d;
    // Whether the call's trial edit is open: from the first edit on.
    bool open = false;
    const auto open_trial = [&] {
        if (open) return;
        begin(p);
        open = true;
    };
    const auto own_map = [&]() -> EdgeFaces& {
        if (!owned) own = *incidence;
        owned = true;
        return own;
    };
    // take_on_surface_part refreshes the map it is handed only after a split,
    // and calls this just before one.
    const auto before_split = [&] {
        open_trial();
        own_map();
    };
    const auto expand = [&](Id piece) {
        for (const Id m : neighbour_set(p, map(), piece))
            if (!others.contains(m) && seen.insert(m).second) queue.push_back(m);
    };
    const auto refuse = [&](std::string text) -> GrowResult {
        if (open) rollback(p);
        return text;
    };
    const auto accept = [&](std::uint64_t count, double moved) -> GrowResult {
        if (open) commit(p);
        return std::pair<std::uint64_t, double>{count, moved};
    };

    while (!queue.empty()) {
        const Id c = queue.front();
        queue.pop_front();
        if (taken_whole(p, c, test)) {
            taken.push_back(c);
            expand(c);
            continue;
        }
        if (neighbour && c == *neighbour && std::holds_alternative<step::Cylinder>(s0)) {
            // The cut is a trial edit of its own: the call's when it is the
            // first edit, else one nested inside it.
            const bool nested = open;
            begin(p);
            open = true;
            if (const auto piece = cut_band(p, face, c, s0, map(), d, t, test, through, band_limit)) {
                if (nested) commit(p);
                // The cut leaves the map as it was; it is brought up to date
                // over what the call's trial edit changed, which is the cut
                // alone unless something came before it.
                if (nested)
                    own = edge_faces(p.faces);
                else
                    refresh_changed_faces(p, own_map(), {});
                owned = true;
                taken.push_back(*piece);
                band_mode = true;
                if (switch_on("QF_TRACE") || switch_on("GROW_TRACE"))
                    trace_err("grow: face " + std::to_string(face) + " takes a band of " + std::to_string(c) +
                              (through ? " through" : ""));
                break;
            }
            // Back to the solid as it was before the cut; when the cut was the
            // first edit, the call has nothing else to undo.
            rollback(p);
            open = nested;
            if (through) return refuse("no band runs through");
        }
        FaceSet grown(taken.begin(), taken.end());
        grown.insert(face);
        const std::vector<Id> region = nodes_of_faces(p, grown);
        const NodeSet nodes(region.begin(), region.end());
        if (const auto piece = take_on_surface_part(p, c, nodes, own, test, before_split)) {
            taken.push_back(*piece);
            expand(*piece);
        }
    }

    if (taken.empty()) return refuse("no neighbour lies on the surface");
    FaceSet all(taken.begin(), taken.end());
    all.insert(face);
    std::optional<step::Surface> refit;
    // A band is merged onto the face's own cylinder, so it needs no refit.
    const bool round = std::holds_alternative<step::Cylinder>(s0) || std::holds_alternative<step::Cone>(s0);
    if (!band_mode && std::holds_alternative<step::Plane>(s0))
        refit = plane_of_faces(p, all);
    else if (!band_mode && round)
        refit = fit_revolution(p, all, std::holds_alternative<step::Cone>(s0), t);
    const step::Surface target = refit && nodes_within(p, all, *refit, d) ? *refit : s0;
    // The band cut and its merge move nodes by up to band_limit, which may
    // leave the grown face, or a face beside it that shares moved nodes, with
    // loops that cross or wind alone, or with a node lying on one of the
    // face's own edges (a side cut along a ruling that runs through a node of
    // the outline); no later pass repairs those, and the whole-model check
    // cannot put such a face back to facets where the cut's far-rim corners
    // are none of its triangles', so such a band is refused as if it could
    // not be cut. A face beside it that was faulty at the call does not count.
    const auto loops_faulty = [&](const Polyhedron& q, Id f) {
        return check_face_loops(q, f).has_value() || face_touches_its_own_edges(q, f, t);
    };
    const auto band_faulty = [&] {
        if (!band_mode || !open) return false;
        FaceSet made;
        if (qel::at(p.faces, face)) made.insert(face);
        for (Id f = slots_at_call; f < p.faces.size(); ++f)
            if (p.faces[f]) made.insert(f);
        const std::vector<Id> moved = nodes_of_faces(p, made);
        const NodeSet near(moved.begin(), moved.end());
        // The faulty faces beside the made ones, to be judged as they were at
        // the call.
        std::vector<Id> beside;
        for (Id f = 0; f < p.faces.size(); ++f) {
            if (!p.faces[f]) continue;
            if (!made.contains(f)) {
                const std::vector<Id> nodes = face_nodes(p, f);
                if (std::none_of(nodes.begin(), nodes.end(), [&](Id n) { return near.contains(n); })) continue;
                if (loops_faulty(p, f)) beside.push_back(f);
                continue;
            }
            if (loops_faulty(p, f)) return true;
        }
        if (beside.empty()) return false;
        const AtBegin then(p);
        return std::any_of(beside.begin(), beside.end(), [&](Id f) { return !is_live_face(p, f) || !loops_faulty(p, f); });
    };
    const std::string band_refusal = through ? "no band runs through" : "a band leaves faulty loops";
    if (const ForceResult r = force_twice(p, all, target, face, band_mode ? band_limit : d, t, own_map()); forced(r)) {
        if (band_faulty()) return refuse(band_refusal);
        return accept(taken.size(), std::get<double>(r));
    }

    // Piece by piece: each merge puts the grown face into the last slot.
    Id g = face;
    double moved = 0;
    std::uint64_t count = 0;
    std::optional<std::string> first;
    for (const Id piece : taken) {
        if (!qel::at(p.faces, piece)) continue;
        const auto& grown = qel::at(p.faces, g);
        if (!grown) fault("grow_face merges into a removed face");
        const step::Surface surface = grown->surface;
        const ForceResult r = force_twice(p, FaceSet{g, piece}, surface, g, d, t, own_map());
        if (forced(r)) {
            moved = std::max(moved, std::get<double>(r));
            ++count;
            g = p.faces.size() - 1;
        } else if (!first) {
            first = std::get<std::string>(r);
        }
    }
    if (count > 0 && band_faulty()) return refuse(band_refusal);
    if (count > 0) return accept(count, moved);
    return refuse(first ? *first : std::string("nothing taken"));
}

}  // namespace qel::facet
