// The pass "grow_into_freeform". Each scan takes the first untried pair of a
// live cylinder or cone face and a neighbour on a sampled surface (height
// field, tube field, pipe, extrusion). The trial grows the face into that
// neighbour, first asking for a band through it, then without; the empty
// faces left behind are absorbed, and the growth stays only when its
// displacement is within tol, the solid has no more bad edges than at the
// start of the pass and neither the new faces nor the neighbour fail the loop
// check through the trial. Otherwise the trial edit is rolled back (a refused
// growth has already left the solid as it was). Scans run in face order as if
// each started from face 0; a pair is never tried twice.
#include "qel/facet/passes/grow_into_freeform.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/ball_moves.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/passes/loop_cleanup.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

namespace {

bool grower(const step::Surface& s) {
    return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s);
}

bool sampled(const step::Surface& s) {
    return std::holds_alternative<step::HeightField>(s) || std::holds_alternative<step::TubeField>(s) ||
           std::holds_alternative<step::Pipe>(s) || std::holds_alternative<step::Extrusion>(s);
}

// The ids of the faces that share an edge with face f, ascending.
FaceSet neighbour_faces(Id f, const std::vector<step::Loop>& loops, const EdgeFaces& map) {
    FaceSet out;
    for (const step::Loop& loop : loops)
        for (const step::EdgeUse& u : loop)
            for (const FaceUse& use : edge_uses(map, u.edge))
                if (use.face != f) out.insert(use.face);
    return out;
}

// The first untried pair whose grower is face `from` or later.
std::optional<std::pair<Id, Id>> next_pair(const Polyhedron& p, const EdgeFaces& map,
                                           const std::set<std::pair<Id, Id>>& tried, Id from) {
    for (Id a = from; a < p.faces.size(); ++a) {
        const auto& slot = p.faces[a];
        if (!slot || !grower(slot->surface)) continue;
        for (const Id b : neighbour_faces(a, slot->loops, map)) {
            const auto& other = qel::at(p.faces, b);
            if (!tried.contains({a, b}) && other && sampled(other->surface)) return std::pair{a, b};
        }
    }
    return std::nullopt;
}

std::string result_text(const GrowResult& r) {
    if (const auto* ok = std::get_if<std::pair<std::uint64_t, double>>(&r))
        return "Ok((" + std::to_string(ok->first) + ", " + real_text(ok->second) + "))";
    return "Err(" + ball::quoted_text(std::get<std::string>(r)) + ")";
}

// Whether face f's loop-check failure `now` after a trial that grew face a
// into face b was there already in `before`: f itself failed, or, for a face
// that was not there, a or b failed alike.
bool failed_before(const Polyhedron& before, Id a, Id b, Id f, const std::string& now) {
    if (is_live_face(before, f)) return check_face_loops(before, f).has_value();
    const auto failed_alike = [&](Id g) {
        if (!is_live_face(before, g)) return false;
        const auto then = check_face_loops(before, g);
        return then && *then == now;
    };
    return failed_alike(a) || failed_alike(b);
}

// newly_faulty over the faces the open trial edit made (from slot `made_from`
// on) and b, judged against the solid as it was at the trial's begin.
bool trial_made_faulty(Polyhedron& p, Id a, Id b, Id made_from) {
    std::vector<std::pair<Id, std::string>> failing;
    const auto note = [&](Id f) {
        if (!is_live_face(p, f)) return;
        if (auto now = check_face_loops(p, f)) failing.emplace_back(f, std::move(*now));
    };
    for (Id f = made_from; f < p.faces.size(); ++f) note(f);
    note(b);
    if (failing.empty()) return false;
    const AtBegin then(p);
    return std::any_of(failing.begin(), failing.end(),
                       [&](const auto& fail) { return !failed_before(p, a, b, fail.first, fail.second); });
}

}  // namespace

bool newly_faulty(const Polyhedron& p, const Polyhedron& before, Id a, Id b, Id f) {
    if (!is_live_face(p, f)) return false;
    const auto now = check_face_loops(p, f);
    return now && !failed_before(before, a, b, f, *now);
}

bool grow_into_freeform(Polyhedron& p, double tol) {
    const std::size_t bad_before = bad_edges(p.faces).size();
    std::set<std::pair<Id, Id>> tried;
    bool changed = false;
    // A refused trial puts the solid back as it was, so the scan's edge map
    // still holds (the growths start from it) and every pair before the one
    // tried was tried or is no pair: the next scan goes on from that pair's
    // grower. A kept growth changed the solid and starts a new scan from face 0.
    std::optional<EdgeFaces> map;
    Id from = 0;
    // Whether the trial edit is open. A growth that is refused leaves the
    // solid as it was (grow_face rolls back what it changed), so the edit
    // stays open, empty, for the next trial; only a growth made, kept or
    // rolled back, closes it.
    bool open = false;
    while (!p.faces.empty()) {
        if (!map) {
            map = edge_faces(p.faces);
            from = 0;
        }
        const auto pair = next_pair(p, *map, tried, from);
        if (!pair) break;
        const auto [a, b] = *pair;
        tried.insert(*pair);
        if (!open) begin(p);
        open = true;
        const Id faces_before = p.faces.size();
        GrowResult r = grow_face(p, a, b, tol, tol, true, &*map);
        if (std::holds_alternative<std::string>(r)) r = grow_face(p, a, b, tol, tol, false, &*map);
        bool kept = false;
        if (const auto* ok = std::get_if<std::pair<std::uint64_t, double>>(&r)) {
            absorb_empty(p, tol);
            kept = ok->second <= tol && bad_edges(p.faces).size() <= bad_before;
            kept = kept && !trial_made_faulty(p, a, b, faces_before);
        }
        if (switch_on("QF_TRACE"))
            trace_out("grow_into_freeform " + std::to_string(a) + " -> " + std::to_string(b) + ": " + result_text(r) +
                      ", kept " + (kept ? "true" : "false"));
        const bool grown = std::holds_alternative<std::pair<std::uint64_t, double>>(r);
        if (kept) {
            commit(p);
            changed = true;
            map.reset();
        } else {
            if (grown) rollback(p);
            from = a;
        }
        if (grown) open = false;
    }
    if (open) commit(p);
    return changed;
}

}  // namespace qel::facet
