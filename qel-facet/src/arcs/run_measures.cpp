// Measures of a run replacement: faulty faces around it, and how far edges and
// nodes stray from the surfaces of their faces. Each edge is judged by its
// points at a quarter, a half and three quarters of its parameter range.
#include "qel/facet/arcs/run_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::uint64_t kEdgePieces = 4;  // an edge is judged at its three inner quarter points

// The weight of the checks' edge uses (face_check_weight) from which the
// checks go to the workers: below it, waking them costs more than the checks
// (a face of a few hundred straight uses takes tens of microseconds). A
// plate's cap with its hole loops, of segments or of circles, is far above.
constexpr std::size_t kParallelUses = 2048;

bool check_fails(const Polyhedron& p, double tol, const Fault& check) {
    const auto& [f, kind] = check;
    return kind == FaultKind::step_face ? face_valid(p, f, tol) : check_face_loops(p, f).has_value();
}

// A face whose changed loops weigh more than this share of its uses is
// checked whole: its near loops would be most of it anyway.
constexpr double kChangedShare = 0.5;

std::vector<SoundLoops::Use> loop_uses(const Polyhedron& p, const Loop& loop) {
    std::vector<SoundLoops::Use> out;
    out.reserve(loop.size());
    for (const EdgeUse& u : loop) {
        const Edge& e = qel::at(p.edges, u.edge);
        out.push_back({u, e, qel::at(p.vertices, e.a), qel::at(p.vertices, e.b)});
    }
    return out;
}

// A box across the plane: low and high along its two in-plane axes.
struct Box {
    double lo[2] = {INFINITY, INFINITY};
    double hi[2] = {-INFINITY, -INFINITY};
    void add(const Vec3 (&axes)[2], const Vec3& x, double r = 0) {
        for (int k = 0; k < 2; ++k) {
            const double c = dot(axes[k], x);
            lo[k] = std::fmin(lo[k], c - r);
            hi[k] = std::fmax(hi[k], c + r);
        }
    }
    void add(const Box& o) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::fmin(lo[k], o.lo[k]);
            hi[k] = std::fmax(hi[k], o.hi[k]);
        }
    }
    // Apart by more than `gap` along an axis; a coordinate that is not a number never is.
    bool apart(const Box& o, double gap) const {
        for (int k = 0; k < 2; ++k)
            if (o.lo[k] - hi[k] > gap || lo[k] - o.hi[k] > gap) return true;
        return false;
    }
};

// A box round every point the checks take on the edge (its ends, and points
// of its curve: a circle's within its radius of the centre, a spline's within
// its poles), with room for a curve frame that is not quite of unit length.
Box edge_box(const Vec3 (&axes)[2], const SoundLoops::Use& u) {
    Box box;
    box.add(axes, u.a);
    box.add(axes, u.b);
    const auto round = [&](const Vec3& center, const Vec3& axis, double r, double frame) {
        const double reach = std::fmax(std::fabs(r), std::fmax(norm(sub(u.a, center)), norm(sub(u.b, center))));
        box.add(axes, center, 1.01 * reach * std::fmax(1.0, norm(axis)) * std::fmax(1.0, frame));
    };
    if (const auto* c = get_if<Circle>(&u.edge.curve)) round(c->center, c->axis, c->r, 1.0);
    else if (const auto* c = get_if<Arc>(&u.edge.curve)) round(c->center, c->axis, c->r, norm(c->ref_dir));
    else if (const auto* c = get_if<Spline>(&u.edge.curve))
        for (const Vec3& q : c->poles) box.add(axes, q);
    return box;
}

bool whole_face_faulty(const Polyhedron& p, Id f, double tol) {
    return face_valid(p, f, tol) || check_face_loops(p, f).has_value();
}

}  // namespace

bool large_plane_face(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    return face && std::holds_alternative<Plane>(face->surface) && spreads_its_check(p, f);
}

bool plane_face_faulty(const Polyhedron& p, Id f, double tol, SoundLoops& sound) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return false;
    const auto* plane = get_if<Plane>(&slot->surface);
    if (!plane) fault("plane_face_faulty on a face that is not a plane");
    std::vector<std::vector<SoundLoops::Use>> now;
    now.reserve(slot->loops.size());
    for (const Loop& loop : slot->loops) now.push_back(loop_uses(p, loop));

    const auto settle = [&](bool faulty) {
        if (!faulty) sound.faces[f] = {slot->surface, tol, std::move(now)};
        return faulty;
    };
    const auto was = sound.faces.find(f);
    if (was == sound.faces.end() || !(was->second.surface == slot->surface) || was->second.tol != tol)
        return settle(whole_face_faulty(p, f, tol));
    const SoundLoops::Record& record = was->second;

    // The loops as recorded, found by their first edge; the unchanged ones must
    // keep their order, so that each pair of them is compared as it was.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_first;
    for (std::size_t l = 0; l < record.loops.size(); ++l)
        if (!record.loops[l].empty()) by_first[record.loops[l].front().use.edge].push_back(l);
    std::vector<char> taken(record.loops.size(), 0), changed(now.size(), 1);
    std::size_t uses = 0, changed_uses = 0;
    std::optional<std::size_t> last;
    for (std::size_t l = 0; l < now.size(); ++l) {
        uses += now[l].size();
        if (!now[l].empty())
            if (const auto it = by_first.find(now[l].front().use.edge); it != by_first.end())
                for (const std::size_t r : it->second)
                    if (!taken[r] && record.loops[r] == now[l]) {
                        if (last && r < *last) return settle(whole_face_faulty(p, f, tol));
                        taken[r] = 1;
                        last = r;
                        changed[l] = 0;
                        break;
                    }
        if (changed[l]) changed_uses += now[l].size();
    }
    if (static_cast<double>(changed_uses) > kChangedShare * static_cast<double>(uses))
        return settle(whole_face_faulty(p, f, tol));

    // Two in-plane axes: lengths along them are lengths in the plane, where
    // both checks measure.
    const double n = norm(plane->normal);
    if (!(n > 0) || !std::isfinite(n)) return settle(whole_face_faulty(p, f, tol));
    const Vec3 z = scale(plane->normal, 1 / n);
    const PlaneFrame frame = plane_frame(z);
    const Vec3 axes[2] = {frame.e1, normalized(cross(z, frame.e1))};

    // Every stretch of a changed loop's boundary the checks look at lies in
    // the box of its use and the next use's start, widened by tol (a sample
    // dropped for lying within tol of the one before); a loop farther than
    // another tol from all of them can neither cross them nor come within
    // the check's margin.
    std::vector<Box> stretches;
    for (std::size_t l = 0; l < now.size(); ++l) {
        if (!changed[l]) continue;
        const std::vector<SoundLoops::Use>& loop = now[l];
        for (std::size_t i = 0; i < loop.size(); ++i) {
            Box box = edge_box(axes, loop[i]);
            const SoundLoops::Use& next = loop[(i + 1) % loop.size()];
            box.add(axes, next.use.forward ? next.a : next.b);
            stretches.push_back(box);
        }
    }
    std::vector<std::size_t> among;
    for (std::size_t l = 0; l < now.size(); ++l) {
        bool near = changed[l] != 0;
        if (!near) {
            Box box;
            for (const SoundLoops::Use& u : now[l]) box.add(edge_box(axes, u));
            for (const Box& s : stretches) {
                const double size = std::fmax(std::fmax(std::fabs(s.lo[0]), std::fabs(s.hi[0])),
                                              std::fmax(std::fabs(s.lo[1]), std::fabs(s.hi[1])));
                if (!box.apart(s, 2 * tol + 1e-9 * size)) {
                    near = true;
                    break;
                }
            }
        }
        if (near) among.push_back(l);
    }
    return settle(face_valid_among(p, f, tol, among) || check_face_loops_among(p, f, among).has_value());
}

std::optional<double> edge_offset(const Polyhedron& p, Id e, const FaceUses& uses) {
    if (uses.size() == 2 && uses[0].face == uses[1].face) return std::nullopt;
    double worst = 0;
    for (const Vec3& q : sample_edge(p, e, kEdgePieces))
        for (const FaceUse& use : uses) {
            const auto& face = qel::at(p.faces, use.face);
            if (!face) continue;
            const auto d = surface_distance(face->surface, q);
            if (d && !std::isnan(*d)) worst = std::max(worst, *d);
        }
    return worst;
}

DeviationMap edge_offsets(const Polyhedron& p, const EdgeFaces& edge_faces) {
    DeviationMap out;
    for (const auto& [e, uses] : edge_faces) {
        if (!holds_alternative<step::Line>(qel::at(p.edges, e).curve)) continue;
        if (const auto offset = edge_offset(p, e, uses)) out.emplace(e, *offset);
    }
    return out;
}

double node_edges_offset(const Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v1,
                         Id v2, const EdgeSet& skip) {
    double worst = 0;
    for (const Id v : {v1, v2}) {
        const auto listed = node_edges.find(v);
        if (listed == node_edges.end()) continue;
        for (const Id e : listed->second) {
            if (!skip.empty() && skip.contains(e)) continue;
            const auto uses = edge_faces.find(e);
            if (uses == edge_faces.end()) continue;
            const auto offset = edge_offset(p, e, uses->second);
            if (offset && !std::isnan(*offset)) worst = std::max(worst, *offset);
        }
    }
    return worst;
}

std::vector<double> node_offsets(const Polyhedron& p, const std::vector<NodeRecord>& nodes) {
    constexpr double none = std::numeric_limits<double>::infinity();
    std::vector<double> out;
    for (const NodeRecord& node : nodes) {
        const Vec3& q = qel::at(p.vertices, node.vertex);
        for (const Id f : node.faces) {
            const auto& face = qel::at(p.faces, f);
            const auto d = face ? surface_distance(face->surface, q) : std::nullopt;
            out.push_back(d ? *d : none);
        }
    }
    return out;
}

std::vector<char> checks_failed(const Polyhedron& p, double tol, std::span<const Fault> checks) {
    std::vector<Id> faces;
    faces.reserve(checks.size());
    for (const Fault& c : checks) faces.push_back(c.first);
    return run_face_checks(p, faces, [&](std::size_t k) { return check_fails(p, tol, checks[k]); });
}

std::uint64_t count_faulty_faces(const Polyhedron& p, const FaceSet& faces, double tol, FaultCache& cache,
                                 SoundLoops* sound) {
    // Large plane faces first, against what was recorded of them.
    if (sound)
        for (const Id f : faces)
            if (!cache.contains(f) && large_plane_face(p, f)) cache.emplace(f, plane_face_faulty(p, f, tol, *sound));
    // The faces not in the cache, both checks of each: on the workers when
    // they are large. Both checks run then, where the loop below skips the
    // loop check of a face the STEP check already failed: the verdicts agree.
    std::vector<Fault> checks;
    for (const Id f : faces)
        if (!cache.contains(f) && qel::at(p.faces, f))
            checks.insert(checks.end(), {{f, FaultKind::step_face}, {f, FaultKind::loops}});
    std::size_t weight = 0;
    for (std::size_t i = 0; i < checks.size(); i += 2) weight += 2 * face_check_weight(p, checks[i].first);
    if (weight >= kParallelUses) {
        const std::vector<char> failed = checks_failed(p, tol, checks);
        for (std::size_t i = 0; i < checks.size(); i += 2) cache.emplace(checks[i].first, failed[i] || failed[i + 1]);
    }
    std::uint64_t count = 0;
    for (const Id f : faces) {
        const auto cached = cache.find(f);
        bool faulty = false;
        if (cached != cache.end()) {
            faulty = cached->second;
        } else {
            // face_valid is true when the face fails; the loop check runs only on faces that pass it.
            faulty = qel::at(p.faces, f) && (face_valid(p, f, tol) || check_face_loops(p, f).has_value());
            cache.emplace(f, faulty);
        }
        if (faulty) ++count;
    }
    return count;
}

}  // namespace qel::facet
