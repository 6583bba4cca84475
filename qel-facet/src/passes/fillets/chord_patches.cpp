// Candidates are collected before anything changes; each one keeps its loops,
// edges and triangle list and only swaps its surface for a height field fitted
// over the mean plane of its triangles. No face check follows: the face was
// chosen because its analytic surface describes it badly.
#include "qel/facet/passes/chord_patches.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kSmallCap = 0.001;  // share of the whole surface below which a chord face is a patch
constexpr double kPatchRadius = 2.0;        // bounding radius, in tol, below which a chord face is a patch

double mesh_area(const Polyhedron& p, Id f) {
    double area = 0;
    for (Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& a = qel::at(p.vertices, tri[0]);
        const Vec3 c = step::area_vector(a, qel::at(p.vertices, tri[1]), qel::at(p.vertices, tri[2]));
        const double sq = step::dot(c, c);
        if (sq >= 1e-30) area += 0.5 * std::sqrt(sq);
    }
    return area;
}

bool loops_touch(const Polyhedron& p, const step::Face& face) {
    std::unordered_map<Id, std::size_t, IdHash> loop_of;
    for (std::size_t l = 0; l < face.loops.size(); ++l)
        for (const auto& use : face.loops[l]) {
            const Id v = step::use_start(p.edges[use.edge], use);
            const auto [it, fresh] = loop_of.emplace(v, l);
            if (!fresh && it->second != l) return true;
        }
    return false;
}

bool is_candidate(const Polyhedron& p, Id f, double tol) {
    const auto& face = *p.faces[f];
    double bound = 0, whole = 0;
    if (const auto* s = std::get_if<step::Sphere>(&face.surface)) {
        bound = s->r;
        whole = 4 * std::numbers::pi * s->r * s->r;
    } else if (const auto* t = std::get_if<step::Torus>(&face.surface)) {
        bound = t->minor;
        whole = 4 * std::numbers::pi * std::numbers::pi * t->major * t->minor;
    } else {
        return false;
    }
    bool straight = true;
    for (const auto& loop : face.loops)
        for (const auto& use : loop)
            straight = straight && holds_alternative<step::Line>(qel::at(p.edges, use.edge).curve);
    if (straight && (mesh_area(p, f) < kSmallCap * whole || bound < kPatchRadius * tol)) return true;
    if (face_valid(p, f, tol)) return true;
    return loops_touch(p, face);
}

}  // namespace

std::vector<Id> chord_patch_candidates(const Polyhedron& p, double tol) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && is_candidate(p, f, tol)) out.push_back(f);
    return out;
}

std::uint64_t bound_chord_patches(Polyhedron& p, double tol) {
    const bool trace = switch_on("QF_TRACE");
    std::uint64_t count = 0;
    for (Id f : chord_patch_candidates(p, tol)) {
        const std::vector<Id> tris = p.tris[f];
        auto fitted = mean_plane_field(p, FaceSet{f}, tris, tol);
        if (auto* surface = std::get_if<step::Surface>(&fitted)) {
            face_mut(p, f).surface = std::move(*surface);
            ++count;
        } else if (trace) {
            trace_out("bound_chord_patches face " + std::to_string(f) + ": " + std::get<std::string>(fitted));
        }
    }
    if (trace) trace_out("bound_chord_patches: " + std::to_string(count) + " faces");
    return count;
}

}  // namespace qel::facet
