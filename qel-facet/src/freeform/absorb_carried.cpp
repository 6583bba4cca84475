// The second step of the pass "absorb_freeform/carried": a small analytic face
// whose mesh vertices all lie on the surface of a neighbour with more triangles
// goes into that neighbour. Faces are taken fewest triangles first, in rounds,
// until a round absorbs nothing; cylinder carriers come before planes, planes
// before cones, tori and spheres, and within a kind the larger first. A plane
// does not carry a face with a facet turned away from it unless the whole face
// lies within half the tolerance of it.
#include <algorithm>
#include <cmath>
#include <set>

#include "../mesh/triangle_sides.hpp"
#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/absorb.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_faces.hpp"

namespace qel::facet {
namespace {

constexpr std::uint64_t kCarriedAttempts = 1000;  // force attempts per call

struct Carrier {
    std::size_t triangles = 0;
    std::uint8_t kind_code = 0;  // 0 cylinder, 1 plane, 2 cone, torus or sphere
    Id face = 0;
};

std::optional<std::uint8_t> carrier_code(const step::Surface& s) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Cylinder: return 0;
    case step::SurfaceKind::Plane: return 1;
    case step::SurfaceKind::Cone:
    case step::SurfaceKind::Torus:
    case step::SurfaceKind::Sphere: return 2;
    default: return std::nullopt;
    }
}

std::vector<Carrier> carriers_of(const Polyhedron& p, const EdgeFaces& incidence, Id c, const std::vector<Id>& tris,
                                 std::span<const step::Vec3> pts, double cos_angle, double tol) {
    std::vector<Carrier> out;
    const std::vector<Id> met = collect_edge_ids(p.faces, incidence, FaceSet{c});
    for (Id n : FaceSet(met.begin(), met.end())) {
        if (qel::at(p.tris, n).size() <= tris.size()) continue;
        if (share_thread_face(p, incidence, c, n)) continue;
        const auto& slot = qel::at(p.faces, n);
        if (!slot) continue;
        const std::optional<std::uint8_t> code = carrier_code(slot->surface);
        if (!code) continue;
        if (const auto* plane = std::get_if<step::Plane>(&slot->surface);
            plane && !plane_takes(p, tris, pts, *plane, cos_angle, tol))
            continue;
        if (!(worst_point_distance(slot->surface, pts) <= tol) || !carries_triangles(p, tris, n, tol)) continue;
        out.push_back({qel::at(p.tris, n).size(), *code, n});
    }
    std::stable_sort(out.begin(), out.end(), [](const Carrier& a, const Carrier& b) {
        if (a.kind_code != b.kind_code) return a.kind_code < b.kind_code;
        return a.triangles > b.triangles;
    });
    return out;
}

}  // namespace

bool plane_takes(const Polyhedron& p, const std::vector<Id>& tris, std::span<const step::Vec3> pts,
                 const step::Plane& plane, double cos_angle, double tol) {
    for (Id t : tris) {
        const auto n = mesh_triangle_normal(p.vertices, qel::at(p.triangles, t)).normal;
        if (!n) continue;
        if (!(step::dot(*n, plane.normal) >= cos_angle))
            return worst_point_distance(plane, pts) <= 0.5 * tol;
    }
    return true;
}

bool absorb_carried(Polyhedron& p, double tol, double angle) {
    const double cos_angle = std::cos(angle * kDegree);
    std::uint64_t attempts = 0;
    bool changed = false;
    while (true) {
        std::vector<Id> candidates;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f] && carrier_code(p.faces[f]->surface)) candidates.push_back(f);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](Id a, Id b) { return p.tris[a].size() < p.tris[b].size(); });
        EdgeFaces incidence = edge_faces(p.faces);
        bool absorbed_in_round = false;
        for (Id c : candidates) {
            if (!qel::at(p.faces, c)) continue;
            const std::vector<Id> tris = face_tris(p.tris, c);
            const std::vector<step::Vec3> pts = corner_points(p, tris);
            const std::vector<Carrier> carriers = carriers_of(p, incidence, c, tris, pts, cos_angle, tol);
            if (attempts >= kCarriedAttempts) return changed || absorbed_in_round;
            for (const Carrier& carrier : carriers) {
                ++attempts;
                const FaceSet group{c};
                const bool taken =
                    forced(force_target(p, group, ForceKind::Face, carrier.face, tol, true, incidence)) ||
                    forced(force_target(p, group, ForceKind::Face, carrier.face, tol, false, incidence));
                if (!taken) continue;
                if (switch_on("QF_TRACE"))
                    trace_out("absorb_carried " + std::to_string(c) + " (" + std::to_string(tris.size()) +
                              " tris) into " + std::to_string(carrier.face) + " (kind " +
                              std::to_string(carrier.kind_code) + ")");
                absorbed_in_round = true;
                break;
            }
        }
        changed = changed || absorbed_in_round;
        if (!absorbed_in_round) return changed;
    }
}

}  // namespace qel::facet
