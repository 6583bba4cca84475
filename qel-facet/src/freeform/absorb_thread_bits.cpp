// The last step of the pass "absorb_freeform/carried": small faces left beside
// the helicoid faces of a thread go into the thread face that carries them
// within 0.02; a bit no thread face takes goes into a crest or root cylinder
// of the thread beside it that carries it within tol, even as a sliver whose
// facets stand across the cylinder. Each try is a trial edit of the model;
// the joined face must fail the face check no more often around it than
// before, keep its rim on its surface and, on a thread face, its nodes on its
// profile, or the trial is rolled back and the edge map refreshed over the
// faces it had changed. Only around its own force calls does the step let the
// force engine take a thread face as target, and it clears that permission
// however the calls end, an internal fault included, so that no later force
// of the thread accepts a thread face by mistake.
#include <algorithm>
#include <cmath>
#include <set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/absorb.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_faces.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kReach = 0.02;                     // a thread face takes bits this close, and forces no farther
constexpr std::size_t kMaxBitTriangles = 40;        // larger faces are no bits
constexpr double kCos2 = 0.9993908270190958;        // coaxial with a thread: axes within 2 degrees
constexpr double kProfileEndSlack = 0.02;              // nodes may pass the profile's ends by this much
constexpr double kRimTols = 2.5;                  // rim samples stay within this many tol of the surface
constexpr std::uint64_t kRimSpans = 8;
constexpr double kPastEndTols = 2;                // a node past the profile's ends lies this near the surface

bool is_thread(const std::optional<step::Face>& slot) {
    return slot && std::holds_alternative<step::Helicoid>(slot->surface);
}

struct ThreadAxis {
    Vec3 origin;
    Vec3 axis;
};

bool coaxial_with_thread(const step::Surface& s, const std::vector<ThreadAxis>& axes, double tol) {
    return std::any_of(axes.begin(), axes.end(),
                       [&](const ThreadAxis& h) { return coaxial_with(s, h.origin, h.axis, tol); });
}

// How many of `faces` a CAD reader may refuse. A thread face is judged by
// its outline's crossings in the helicoid's (u, v), as a reader lays it: the
// neck check flags any two stretches of an outline that come closer than
// tol, and the outline of a fine flank over a noisy mesh is full of them, so
// that it would refuse almost any bit beside such a flank.
std::uint64_t count_suspects(const Polyhedron& p, const FaceSet& faces, double tol) {
    std::uint64_t n = 0;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (is_thread(slot) ? projected_uv_crossings(p, *slot) != 0 : face_valid(p, f, tol)) ++n;
    }
    return n;
}

FaceSet faces_around(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    const std::vector<Id> met = collect_edge_ids(p.faces, incidence, FaceSet{f});
    FaceSet out(met.begin(), met.end());
    out.insert(f);
    return out;
}

// Sets the permission for the force engine to take a thread face as target,
// and clears it when the scope ends, by any way out.
struct ThreadTargets {
    ThreadTargets() { thread_target_allowed = true; }
    ~ThreadTargets() { thread_target_allowed = false; }
    ThreadTargets(const ThreadTargets&) = delete;
    ThreadTargets& operator=(const ThreadTargets&) = delete;
};

// Whether a straight side of the thread face that ends at one of the bit's
// nodes crosses another straight side of the face in the helicoid's (u, v).
// A bit whose nodes lie off the helicoid (on a chamfer cone, say) can fold
// the joined face over itself there, although every node and rim sample
// stays within reach of the surface; a CAD reader then splits the face and
// the solid turns invalid.
bool folds_over(const Polyhedron& p, Id face, const std::set<Id>& bit_nodes) {
    const std::vector<HelicoidSide> sides = helicoid_straight_sides(p, *p.faces[face]);
    for (const HelicoidSide& s : sides) {
        if (!bit_nodes.contains(s.a) && !bit_nodes.contains(s.b)) continue;
        for (const HelicoidSide& t : sides) {
            if (t.a == s.a || t.a == s.b || t.b == s.a || t.b == s.b) continue;
            if (step::segments_cross(s.pa, s.pb, t.pa, t.pb)) return true;
        }
    }
    return false;
}

// Whether node v of the thread face `face` also lies on an end plane of the
// thread: a live plane face beside it, across the helicoid's axis, that has v
// among its nodes.
bool on_end_plane(const Polyhedron& p, const EdgeFaces& incidence, Id face, Id v) {
    const Vec3& axis = std::get<step::Helicoid>(p.faces[face]->surface).axis;
    for (const Id f : faces_around(p, incidence, face)) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        const auto* plane = std::get_if<step::Plane>(&slot->surface);
        if (!plane || !(std::abs(step::dot(plane->normal, axis)) >= kCos2)) continue;
        const std::vector<Id> nodes = face_nodes(p, f);
        if (std::find(nodes.begin(), nodes.end(), v) != nodes.end()) return true;
    }
    return false;
}

// Whether a face is of the target's kind: a thread face, or a crest or root
// cylinder of the thread.
bool same_kind(const std::optional<step::Face>& slot, bool thread) {
    return thread ? is_thread(slot) : slot && std::holds_alternative<step::Cylinder>(slot->surface);
}

// The reason a joined thread face fails: it folds over in (u, v), or a node
// lies past its profile.
std::optional<std::string> profile_fault(const Polyhedron& p, const EdgeFaces& incidence, Id joined,
                                         const std::set<Id>& bit_nodes, double tol) {
    if (folds_over(p, joined, bit_nodes)) return "suspect to the CAD check";
    const step::Surface& s = p.faces[joined]->surface;
    for (Id v : face_nodes(p, joined)) {
        const Vec3& q = qel::at(p.vertices, v);
        const auto uv = step::helicoid_uv(s, q);
        if (!uv) return "a node past the profile";
        const double w = (*uv)[1];
        if (w >= 0 && w <= 1) continue;
        // Past the profile's ends the surface stops: a node there that also
        // lies well off it (on the crest or root beside an end face, say) is
        // laid onto the surface's edge, and the sides through it fold back
        // along that edge. A coarse corner's sag stays nearer. A node a little
        // farther past an end still joins where it lies as near the surface's
        // edge and on an end plane of the thread: the corner of a fine flank
        // at the thread's end, where noise moves the end face's corner along
        // the root. Elsewhere (beside a chamfer, say) such a node lets the
        // joined face fold over in (u, v).
        const double near = worst_point_distance(s, std::span<const Vec3>(&q, 1));
        const bool in_slack = w >= -kProfileEndSlack && w <= 1 + kProfileEndSlack && near <= kPastEndTols * tol;
        if (!in_slack) {
            const auto edge = step::helicoid_point(s, (*uv)[0], std::clamp(w, 0.0, 1.0));
            if (!edge || !(step::norm(step::sub(q, edge->point)) <= kPastEndTols * tol) ||
                !on_end_plane(p, incidence, joined, v))
                return "a node past the profile";
        }
    }
    return std::nullopt;
}

// The checks of the joined face, a thread face or a strip cylinder; the
// reason of the first that fails.
std::optional<std::string> joined_face_fault(const Polyhedron& p, const EdgeFaces& incidence, std::size_t faces_before,
                                             std::uint64_t before, const std::set<Id>& bit_nodes, bool thread,
                                             double tol) {
    std::optional<Id> joined;
    for (std::size_t f = p.faces.size(); f-- > faces_before;)
        if (same_kind(p.faces[f], thread)) {
            joined = f;
            break;
        }
    if (!joined) return "suspect to the CAD check";
    if (count_suspects(p, faces_around(p, incidence, *joined), tol) > before) return "suspect to the CAD check";
    if (thread)
        if (auto fault = profile_fault(p, incidence, *joined, bit_nodes, tol)) return fault;
    const step::Surface& s = p.faces[*joined]->surface;
    std::vector<Vec3> rim;
    for (const step::Loop& loop : p.faces[*joined]->loops)
        for (const step::EdgeUse& u : loop)
            for (const Vec3& q : sample_edge(p, u.edge, kRimSpans)) rim.push_back(q);
    if (!(worst_point_distance(s, rim) <= kRimTols * tol)) return "its rim runs off the thread";
    return std::nullopt;
}

// Rolls back the open trial edit and brings `incidence`, current for the
// solid before the rollback, back to the solid at its begin: the changed and
// added faces lose their uses on every edge they used then or now, and the
// restored faces add theirs.
void roll_back_with_map(Polyhedron& p, EdgeFaces& incidence) {
    ChangedFaces changed = changed_faces(p.faces.size(), p.journal.get());
    for (const Id f : changed.faces)
        if (is_live_face(p, f))
            for (const step::Loop& loop : p.faces[f]->loops)
                for (const step::EdgeUse& u : loop) changed.edges.push_back(u.edge);
    rollback(p);
    refresh_edge_faces(p.faces, incidence, changed.faces, std::move(changed.edges));
}

}  // namespace

double thread_force_tol(double distance, double tol) {
    for (double t : {tol, 2 * tol, 4 * tol})
        if (t >= distance) return std::min(t, kReach);
    return kReach;
}

std::vector<Vec3> corner_points(const Polyhedron& p, const std::vector<Id>& tris) {
    const std::vector<Id> ids = tri_vertex_ids(p, tris);
    std::vector<Vec3> out;
    out.reserve(ids.size());
    for (Id v : ids) out.push_back(qel::at(p.vertices, v));
    return out;
}

bool absorb_thread_bits(Polyhedron& p, double tol) {
    std::vector<ThreadAxis> axes;
    for (const auto& slot : p.faces)
        if (is_thread(slot)) {
            const auto& h = std::get<step::Helicoid>(slot->surface);
            axes.push_back({h.origin, h.axis});
        }
    std::vector<Id> candidates;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto& slot = p.faces[f];
        if (!slot || is_thread(slot) || coaxial_with_thread(slot->surface, axes, tol)) continue;
        if (p.tris[f].size() <= kMaxBitTriangles) candidates.push_back(f);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](Id a, Id b) { return p.tris[a].size() < p.tris[b].size(); });
    EdgeFaces incidence = edge_faces(p.faces);
    bool changed = false;
    for (Id c : candidates) {
        if (!qel::at(p.faces, c)) continue;
        std::set<Id> ids;
        for (Id v : face_nodes(p, c)) ids.insert(v);
        for (Id t : face_tris(p.tris, c))
            for (Id v : qel::at(p.triangles, t)) ids.insert(v);
        std::vector<Vec3> pts;
        for (Id v : ids) pts.push_back(qel::at(p.vertices, v));

        // Thread faces within reach first, nearest first; then the crest or
        // root cylinders of the thread beside the bit that carry it within
        // tol: a bit of the strip no flank takes, such as a sliver between
        // root and flank whose normal noise has turned across the cylinder.
        std::vector<std::pair<double, Id>> offers, strips;
        const std::vector<Id> met = collect_edge_ids(p.faces, incidence, FaceSet{c});
        for (Id n : FaceSet(met.begin(), met.end())) {
            if (is_thread(qel::at(p.faces, n))) {
                const double d = worst_point_distance(p.faces[n]->surface, pts);
                if (d <= kReach) offers.emplace_back(d, n);
            } else if (on_shared_strip(p, incidence, c, n, tol)) {
                const double d = worst_point_distance(p.faces[n]->surface, pts);
                if (d <= tol) strips.emplace_back(d, n);
            }
        }
        const auto nearer = [](const auto& a, const auto& b) { return total_less(a.first, b.first); };
        std::stable_sort(offers.begin(), offers.end(), nearer);
        std::stable_sort(strips.begin(), strips.end(), nearer);
        offers.insert(offers.end(), strips.begin(), strips.end());
        for (const auto& [d, h] : offers) {
            const bool into_thread = is_thread(p.faces[h]);
            const double force_tol = into_thread ? thread_force_tol(d, tol) : tol;
            const std::uint64_t before = count_suspects(p, faces_around(p, incidence, h), tol);
            begin(p);
            const std::size_t faces_before = p.faces.size();
            ForceResult outcome;
            {
                const ThreadTargets allowed;
                const bool slivers = !into_thread;
                outcome = force_target(p, FaceSet{c}, ForceKind::Face, h, force_tol, true, incidence, slivers);
                if (!forced(outcome)) {
                    ForceResult second =
                        force_target(p, FaceSet{c}, ForceKind::Face, h, force_tol, false, incidence, slivers);
                    if (forced(second)) outcome = std::move(second);
                }
            }
            if (forced(outcome))
                if (auto reason = joined_face_fault(p, incidence, faces_before, before, ids, into_thread, tol))
                    outcome = std::move(*reason);
            if (forced(outcome)) {
                commit(p);
            } else {
                roll_back_with_map(p, incidence);
            }
            if (switch_on("QF_TRACE"))
                trace_out("absorb_thread_bits " + std::to_string(c) + " into " + std::to_string(h) + " at " +
                          fixed_text(force_tol * 10, 3) + " mm: " +
                          (forced(outcome) ? "Ok(" + real_text(std::get<double>(outcome)) + ")"
                                           : "Err(\"" + std::get<std::string>(outcome) + "\")"));
            if (forced(outcome)) {
                changed = true;
                break;
            }
        }
    }
    return changed;
}

}  // namespace qel::facet
