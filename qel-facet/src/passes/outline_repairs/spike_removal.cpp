// Spike cutting. Where a face outline runs out to a tip and comes back almost
// along itself, the two legs come closer than tol and the face check fails.
// The spike is cut off along the straight chord between its two outer nodes,
// and the face across its long leg takes the cut-off piece in place of that
// leg. Each spike is a nested trial edit kept only when the receiving face
// does not turn suspect; a neighbour that takes more than `limit` spikes in
// one call is taken for a sawtooth, and the whole call is undone.
#include <algorithm>
#include <map>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

using step::EdgeUse;
using step::Loop;

// The Newell unit normal of the start nodes of the face's first loop.
std::optional<step::Vec3> outer_loop_normal(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot || slot->loops.empty()) return std::nullopt;
    const std::vector<Id> nodes = loop_nodes(p.edges, slot->loops[0]);
    return newell_normal(p.vertices, nodes);
}

// Whether the outline kept its orientation (unknown counts as kept).
bool same_side(const std::optional<step::Vec3>& before, const std::optional<step::Vec3>& after) {
    return !before || !after || step::dot(*before, *after) > 0;
}

std::vector<Id> loop_edges(const Polyhedron& p, Id f) {
    std::vector<Id> out;
    if (const auto& slot = qel::at(p.faces, f))
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) out.push_back(u.edge);
    return out;
}

std::string counters_text(const std::map<Id, std::uint64_t>& counters) {
    std::string out = "{";
    for (const auto& [f, n] : counters) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(f) + ": " + std::to_string(n);
    }
    return out + "}";
}

std::string prefix(Id face, Id tip) { return "unspike face " + std::to_string(face) + " at node " + std::to_string(tip); }

}  // namespace

void clean_loop(Loop& loop) {
    while (loop.size() > 2) {
        const std::size_t n = loop.size();
        std::size_t i = 0;
        while (i < n && !(loop[i].edge == loop[(i + 1) % n].edge && loop[i].forward != loop[(i + 1) % n].forward)) ++i;
        if (i == n) return;
        const std::size_t j = (i + 1) % n;
        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
    }
}

void unspike(Polyhedron& p, Id face, double tol, double off_face, std::uint64_t limit, SpikeMode mode,
             EdgeFaces& incidence) {
    RepairIncidence shared(p, std::move(incidence));
    unspike(p, face, tol, off_face, limit, mode, shared);
    incidence = std::move(shared).take_map();
}

void unspike(Polyhedron& p, Id face, double tol, double off_face, std::uint64_t limit, SpikeMode mode,
             RepairIncidence& shared) {
    const EdgeFaces& incidence = shared.map();
    const bool trace = switch_on("QF_TRACE");
    const auto say = [&](const std::string& line) {
        if (trace) trace_out(line);
    };
    VertexSet skip;
    std::map<Id, std::uint64_t> counters;
    begin(p);
    for (;;) {
        if (!qel::at(p.faces, face)) break;
        const bool suspect = face_valid(p, face, tol);
        if (mode == SpikeMode::suspect && !suspect) break;
        const auto found = face_valid_special(p, face, tol, skip, suspect ? 1.0 : 0.1);
        if (!found) break;
        skip.insert(found->vertex);
        const Loop loop = p.faces[face]->loops.at(found->loop);
        const std::size_t n = loop.size(), m = found->span, w = found->first_use;
        const std::vector<Id> nodes = loop_nodes(p.edges, loop);
        std::vector<EdgeUse> run;
        for (std::size_t k = 0; k < m; ++k) run.push_back(loop[(w + k) % n]);
        const Id first = nodes[w], last = nodes[(w + m) % n];
        const Id long_leg = found->first_longer ? run.front().edge : run.back().edge;
        const Id far = found->first_longer ? last : first;

        const FaceUses& leg_uses = edge_uses(incidence, long_leg);
        const auto across_use =
            std::find_if(leg_uses.begin(), leg_uses.end(), [&](const FaceUse& u) { return u.face != face; });
        if (leg_uses.size() != 2 || across_use == leg_uses.end()) {
            say(prefix(face, found->vertex) + ": long leg not between two faces");
            continue;
        }
        const Id across = across_use->face;
        const auto& across_slot = qel::at(p.faces, across);
        const std::optional<double> off =
            across_slot ? surface_distance(across_slot->surface, qel::at(p.vertices, far)) : std::nullopt;
        if (!off || !(*off <= off_face * tol)) {
            say(prefix(face, found->vertex) + ": node " + std::to_string(far) + " off face " + std::to_string(across));
            continue;
        }
        const bool across_was_suspect = face_valid(p, across, tol);
        const auto face_normal = outer_loop_normal(p, face);
        const auto across_normal = outer_loop_normal(p, across);
        std::vector<Id> touched = loop_edges(p, face);
        const std::vector<Id> across_edges = loop_edges(p, across);
        touched.insert(touched.end(), across_edges.begin(), across_edges.end());

        begin(p);
        const EdgeUse chord = edge_between(p, first, last);
        if (const auto it = incidence.find(chord.edge); it != incidence.end() && !it->second.empty()) {
            rollback(p);
            say(prefix(face, found->vertex) + ": edge " + std::to_string(first) + "-" + std::to_string(last) +
                " taken");
            continue;
        }
        // The face: the run gives way to the chord.
        Loop cut;
        cut.push_back(chord);
        for (std::size_t k = m; k < n; ++k) cut.push_back(loop[(w + k) % n]);
        clean_loop(cut);
        face_mut(p, face).loops[found->loop] = std::move(cut);
        // The face across: the long leg gives way to the rest of the run and the chord back.
        const EdgeUse back{chord.edge, !chord.forward};
        Loop piece;
        if (found->first_longer) {
            piece.assign(run.begin() + 1, run.end());
            piece.push_back(back);
        } else {
            piece.push_back(back);
            piece.insert(piece.end(), run.begin(), run.end() - 1);
        }
        for (Loop& l : face_mut(p, across).loops) {
            const auto at = std::find_if(l.begin(), l.end(), [&](const EdgeUse& u) { return u.edge == long_leg; });
            if (at == l.end()) continue;
            const auto pos = at - l.begin();
            l.erase(at);
            l.insert(l.begin() + pos, piece.begin(), piece.end());
            clean_loop(l);
            break;
        }
        bool accepted = !face_valid(p, across, tol) || across_was_suspect;
        if (accepted && !suspect)
            accepted = mode == SpikeMode::any && p.faces[face] &&
                       std::holds_alternative<step::Plane>(p.faces[face]->surface) &&
                       same_side(face_normal, outer_loop_normal(p, face)) &&
                       same_side(across_normal, outer_loop_normal(p, across)) && !face_valid(p, face, tol);
        if (accepted) {
            commit(p);
            touched.push_back(chord.edge);
            shared.refresh(p, {face, across}, std::move(touched));
            ++counters[across];
        } else {
            rollback(p);
        }
        if (trace) {
            const step::Vec3& tip = qel::at(p.vertices, found->vertex);
            trace_out(prefix(face, found->vertex) + " (across " + std::to_string(across) + ") at mm (" +
                      fixed_text(tip[0] * 10, 2) + " " + fixed_text(tip[1] * 10, 2) + " " +
                      fixed_text(tip[2] * 10, 2) + ") chain " + std::to_string(m) + " long_first " +
                      (found->first_longer ? "true" : "false") + ": " + (accepted ? "true" : "false"));
        }
    }
    const bool sawtooth = std::any_of(counters.begin(), counters.end(), [&](const auto& c) { return c.second > limit; });
    if (sawtooth) {
        // The kept spikes go: their faces lose the uses they have now.
        const ChangedFaces changed = changed_faces(p.faces.size(), p.journal.get());
        std::vector<Id> edges;
        for (const Id f : changed.faces)
            if (f < p.faces.size())
                if (const auto& slot = p.faces[f])
                    for (const Loop& loop : slot->loops)
                        for (const EdgeUse& u : loop) edges.push_back(u.edge);
        rollback(p);
        shared.refresh(p, changed.faces, std::move(edges));
        say("unspike face " + std::to_string(face) + ": " + counters_text(counters) +
            " spikes per neighbour, a sawtooth — undone");
    } else {
        commit(p);
    }
}

}  // namespace qel::facet
