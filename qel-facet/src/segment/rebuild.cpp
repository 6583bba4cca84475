// Rebuilding a part from shaped pieces: run the segment apply; when it cannot
// apply one piece's surface, drop that surface and run it again; when it
// applies but leaves a face invalid that was not invalid before, put the solid
// back, blame the shaped piece that holds most of that face's triangles (or,
// for a face without such triangles, most of the triangles around its moved
// nodes), drop its surface and run again. Every attempt starts from the solid
// as it was on entry, and each drops one surface, so the loop ends. The
// attempts run inside one trial edit of the solid's journal, so putting the
// solid back costs what the attempt changed, not a copy of the whole solid.
#include "qel/facet/segment/rebuild.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/apply_segments.hpp"
#include "segment/tri_index.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kSurfaceText = 40;  // characters of a surface's text in a trace line

bool tracing() { return switch_on("SEG_TRACE"); }

void append_vec(std::string& out, const step::Vec3& v) {
    out += '[';
    for (int i = 0; i < 3; ++i) {
        if (i) out += ", ";
        append_real(out, v[i]);
    }
    out += ']';
}

// The surface's kind and, for the analytic kinds, its leading fields.
std::string surface_text(const step::Surface& s) {
    std::string out = surface_kind_name(s);
    out += ' ';
    if (const auto* x = std::get_if<step::Plane>(&s)) {
        append_vec(out, x->origin);
        append_vec(out, x->normal);
    } else if (const auto* c = std::get_if<step::Cylinder>(&s)) {
        append_real(out, c->r);
        append_vec(out, c->origin);
    } else if (const auto* k = std::get_if<step::Cone>(&s)) {
        append_real(out, k->r);
        append_vec(out, k->origin);
    } else if (const auto* t = std::get_if<step::Torus>(&s)) {
        append_real(out, t->major);
        out += ' ';
        append_real(out, t->minor);
    } else if (const auto* b = std::get_if<step::Sphere>(&s)) {
        append_real(out, b->r);
        append_vec(out, b->center);
    }
    return out.substr(0, kSurfaceText);
}

// True when face j is exactly as at the rebuild's begin: same surface, loops,
// sense and node positions.
bool unchanged(const Polyhedron& p, Id j) {
    const auto& slot = face_at_begin(p, j);
    if (!slot) return false;
    const step::Face& now = *p.faces[j];
    const step::Face& was = *slot;
    if (!surface_eq(now.surface, was.surface) || now.loops != was.loops || now.sense != was.sense) return false;
    const Points& old = *p.journal->old_vertices;
    for (Id v : face_nodes(p, j)) {
        if (v >= old.size()) return false;
        const step::Vec3& a = p.vertices[v];
        const step::Vec3& b = old[v];
        if (!(a[0] == b[0] && a[1] == b[1] && a[2] == b[2])) return false;
    }
    return true;
}

struct Rejected {
    Id face = 0;
    std::string fault;
};

// The first face that the apply left invalid and that was not invalid in that
// way at the rebuild's begin.
std::optional<Rejected> first_rejected(Polyhedron& p, const std::vector<Id>& part) {
    std::optional<std::vector<std::optional<std::string>>> part_faults;
    for (Id j = 0; j < p.faces.size(); ++j) {
        if (!p.faces[j] || unchanged(p, j)) continue;
        auto fault_text = check_face_loops(p, j);
        if (!fault_text) continue;
        if (face_at_begin(p, j)) {
            const AtBegin then(p);
            if (check_face_loops(p, j)) continue;
        } else {
            if (!part_faults) {
                part_faults.emplace();
                const AtBegin then(p);
                for (Id f : part)
                    if (f < p.faces.size() && p.faces[f]) part_faults->push_back(check_face_loops(p, f));
            }
            if (std::find(part_faults->begin(), part_faults->end(), fault_text) != part_faults->end()) continue;
        }
        return Rejected{j, std::move(*fault_text)};
    }
    return std::nullopt;
}

// The shaped piece with the largest positive count, the smaller index on ties.
std::optional<std::size_t> most_counted(const std::vector<Piece>& pieces, const std::vector<std::uint64_t>& count) {
    std::optional<std::size_t> best;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].surface && count[k] > 0 && (!best || count[k] > count[*best])) best = k;
    return best;
}

// The shaped piece to blame for the rejected face j.
std::optional<std::size_t> culprit(Polyhedron& p, const std::vector<Piece>& pieces, Id j) {
    const TriIndex piece_of =
        TriIndex::of_lists(pieces.size(), [&](std::size_t k) -> const std::vector<Id>& { return pieces[k].tris; });
    std::vector<std::uint64_t> count(pieces.size(), 0);
    for (Id t : p.tris[j])
        if (const std::size_t k = piece_of.of(t); k != TriIndex::kNone) ++count[k];
    if (const auto best = most_counted(pieces, count)) return best;

    const bool old_face = face_at_begin(p, j).has_value();
    std::unordered_set<Id, IdHash> was_nodes;
    if (old_face) {
        const AtBegin then(p);
        for (Id v : face_nodes(p, j)) was_nodes.insert(v);
    }
    const Points& old = *p.journal->old_vertices;
    std::unordered_set<Id, IdHash> changed;
    for (Id v : face_nodes(p, j)) {
        const bool moved = v >= old.size() || !(p.vertices[v] == old[v]);
        if (!old_face || moved || !was_nodes.contains(v)) changed.insert(v);
    }
    std::fill(count.begin(), count.end(), 0);
    for (Id t = 0; t < p.triangles.size(); ++t) {
        const Triangle& c = p.triangles[t];
        if (std::none_of(c.begin(), c.end(), [&](Id v) { return changed.contains(v); })) continue;
        const std::size_t k = piece_of.of(t);
        if (k != TriIndex::kNone && pieces[k].surface) ++count[k];
    }
    return most_counted(pieces, count);
}

std::string optional_text(const std::optional<std::string>& s) { return s ? "Some(\"" + *s + "\")" : "None"; }

}  // namespace

std::variant<RebuildResult, std::string> rebuild(Polyhedron& p, const std::vector<Id>& part,
                                                 std::vector<Piece> pieces, double limit, double tol,
                                                 OnDrop on_drop) {
    const std::size_t old_faces = p.faces.size();
    if (tracing())
        for (Id f : part) {
            if (f >= p.faces.size() || !p.faces[f]) continue;
            if (const auto fault_text = check_face_loops(p, f))
                trace_err("rebuild: part face " + std::to_string(f) + " already: " + *fault_text);
        }

    // One trial edit holds every attempt: each compares with the solid at its
    // begin, and a rejected one rolls back to it and opens it again.
    begin(p);
    std::uint64_t attempts = 0;
    for (;;) {
        SegmentOutcome outcome = apply_segments(p, part, pieces, limit, tol);
        if (auto* refused = std::get_if<SegmentRefused>(&outcome)) {
            rollback(p);
            return std::move(refused->reason);
        }
        if (const auto* drop = std::get_if<DropPiece>(&outcome)) {
            if (tracing()) trace_err("rebuild: drop piece " + std::to_string(drop->piece) + ": " + drop->reason);
            qel::at(pieces, drop->piece).surface.reset();
            ++attempts;
            continue;
        }
        Applied& applied = std::get<Applied>(outcome);
        const auto rejected = first_rejected(p, part);
        if (!rejected) {
            if (attempts != 0 && on_drop == OnDrop::restore)
                rollback(p);
            else
                commit(p);
            return RebuildResult{std::move(applied.piece_faces), applied.max_move, attempts};
        }

        const Id j = rejected->face;
        const auto blamed = culprit(p, pieces, j);
        if (tracing())
            trace_err("rebuild: face " + std::to_string(j) + " (" + std::to_string(p.tris[j].size()) + " tris, " +
                      surface_text(p.faces[j]->surface) + ", new " + (j >= old_faces ? "true" : "false") +
                      "): " + optional_text(rejected->fault) + "; culprit " +
                      (blamed ? "Some(" + std::to_string(*blamed) + ")" : std::string("None")));
        rollback(p);
        if (!blamed) return std::string("a rebuilt face would be invalid");
        if (tracing()) trace_err("rebuild: drop piece " + std::to_string(*blamed) + ": face " + std::to_string(j) +
                                 " would be invalid");
        pieces[*blamed].surface.reset();
        ++attempts;
        begin(p);
    }
}

}  // namespace qel::facet
