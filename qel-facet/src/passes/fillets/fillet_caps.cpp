// Fillet caps. From each pipe fillet (ascending id) the patches of small faces
// next to it are grown through shared edges: cylinders, cones, tori, spheres,
// height fields and planes of at most two triangles. A patch of two or more
// faces beside an extrusion wall and no wider than six fillet radii is a cap.
// After own_triangles, each cap gets the height field over its triangles' mean
// plane when that fits with a clean rim, else over the direction that faces
// all its triangles best, and the field is offered for the cap's faces.
#include "qel/facet/passes/fillet_caps.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"

namespace qel::facet {
namespace {

using step::SurfaceKind;
using step::Vec3;

constexpr double kCapRadii = 6;   // widest cap, in fillet radii
constexpr int kDirectionSteps = 60;  // steps of the search for a plane facing every triangle

bool is_kind(const Polyhedron& p, Id f, SurfaceKind k) {
    return qel::at(p.faces, f) && step::kind_of(p.faces[f]->surface) == k;
}

bool cap_face(const Polyhedron& p, Id f) {
    if (!qel::at(p.faces, f)) return false;
    switch (step::kind_of(p.faces[f]->surface)) {
        case SurfaceKind::Cylinder:
        case SurfaceKind::Cone:
        case SurfaceKind::Torus:
        case SurfaceKind::Sphere:
        case SurfaceKind::HeightField: return true;
        case SurfaceKind::Plane: return p.tris[f].size() <= 2;
        default: return false;
    }
}

struct Cap {
    FaceSet faces;
};

double smallest_cos(const Vec3& d, const std::vector<Vec3>& normals) {
    double s = 1;
    for (const Vec3& n : normals) s = std::min(s, step::dot(d, n));
    return s;
}

// The direction that makes the largest smallest cosine with the normals, from
// their mean moved towards the worst normal step by step; nothing when no
// direction faces them all.
std::optional<Vec3> facing_direction(const Polyhedron& p, const std::vector<Id>& tris) {
    std::vector<Vec3> normals;
    for (Id t : tris) {
        const Triangle& c = qel::at(p.triangles, t);
        const Vec3& a = qel::at(p.vertices, c[0]);
        const Vec3 x = step::area_vector(a, qel::at(p.vertices, c[1]), qel::at(p.vertices, c[2]));
        if (step::dot(x, x) < 1e-30) continue;
        normals.push_back(step::normalized(x));
    }
    if (normals.empty()) return Vec3{0, 0, 0};
    Vec3 sum{0, 0, 0};
    for (const Vec3& n : normals) sum = step::add(sum, n);
    Vec3 d = step::unit_or_zero(sum);
    Vec3 best = d;
    double best_score = smallest_cos(d, normals);
    for (int k = 0; k < kDirectionSteps; ++k) {
        std::size_t w = 0;
        for (std::size_t i = 1; i < normals.size(); ++i)
            if (step::dot(d, normals[i]) < step::dot(d, normals[w])) w = i;
        d = step::unit_or_zero(step::add(d, step::divide(normals[w], k + 2.0)));
        if (const double s = smallest_cos(d, normals); s > best_score) best = d, best_score = s;
    }
    if (!(best_score > 0)) return std::nullopt;
    return best;
}

}  // namespace

std::uint64_t fillet_caps(Polyhedron& p, double tol, RecognitionResult& result) {
    bool any_wall = false;
    for (Id f = 0; f < p.faces.size() && !any_wall; ++f) any_wall = is_kind(p, f, SurfaceKind::Extrusion);
    if (!any_wall) return 0;
    const bool trace = switch_on("QF_TRACE");
    EdgeFaces map = edge_faces(p.faces);
    std::vector<Id> fillets;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (is_kind(p, f, SurfaceKind::Pipe)) fillets.push_back(f);
    if (fillets.empty()) return 0;

    std::unordered_set<Id, IdHash> used;
    std::vector<Cap> caps;
    for (Id fillet : fillets) {
        const double limit = kCapRadii * std::get<step::Pipe>(p.faces[fillet]->surface).r;
        for (Id n : collect_edge_ids(p.faces, map, FaceSet{fillet})) {
            if (used.count(n) || !cap_face(p, n)) continue;
            Cap cap{{n}};
            std::vector<Id> stack{n};
            bool beside_wall = false;
            while (!stack.empty()) {
                const Id g = stack.back();
                stack.pop_back();
                for (Id m : collect_edge_ids(p.faces, map, FaceSet{g})) {
                    if (cap.faces.count(m)) continue;
                    if (cap_face(p, m)) {
                        cap.faces.insert(m);
                        stack.push_back(m);
                    } else if (is_kind(p, m, SurfaceKind::Extrusion)) {
                        beside_wall = true;
                    }
                }
            }
            used.insert(cap.faces.begin(), cap.faces.end());
            const std::vector<Id> nodes = nodes_of_faces(p, cap.faces);
            Vec3 lo{0, 0, 0}, hi{0, 0, 0}, sum{0, 0, 0};
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const Vec3& x = p.vertices[nodes[i]];
                sum = step::add(sum, x);
                for (int k = 0; k < 3; ++k) {
                    lo[k] = i == 0 ? x[k] : std::min(lo[k], x[k]);
                    hi[k] = i == 0 ? x[k] : std::max(hi[k], x[k]);
                }
            }
            const double extent = step::norm(step::sub(hi, lo));
            if (trace) {
                const Vec3 mean = step::scale(sum, 10.0 / static_cast<double>(nodes.size()));
                trace_out("fillet cap at [" + fixed_text(mean[0], 1) + ", " + fixed_text(mean[1], 1) + ", " +
                          fixed_text(mean[2], 1) + "]: " + std::to_string(cap.faces.size()) + " faces, extent " +
                          fixed_text(extent * 10, 2) + " mm, beside a wall " + (beside_wall ? "true" : "false"));
            }
            if (beside_wall && cap.faces.size() >= 2 && extent <= limit) caps.push_back(std::move(cap));
        }
    }
    if (caps.empty()) return 0;

    own_triangles(p, tol);
    map = edge_faces(p.faces);
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    std::uint64_t count = 0;
    for (const Cap& cap : caps) {
        if (std::any_of(cap.faces.begin(), cap.faces.end(), [&](Id f) { return !qel::at(p.faces, f); })) continue;
        const std::vector<Id> tris = tris_of_faces(p.tris, cap.faces);
        std::optional<step::Surface> surface;
        if (auto mean = mean_plane_field(p, cap.faces, tris, tol);
            std::holds_alternative<step::Surface>(mean) &&
            border_samples(p, cap.faces, std::get<step::Surface>(mean)))
            surface = std::get<step::Surface>(mean);
        std::string failure;
        if (!surface) {
            const std::optional<Vec3> d = facing_direction(p, tris);
            if (!d) {
                failure = "no plane faces all its triangles";
            } else {
                surface = fit_over_plane(p, cap.faces, tris, *d, tol);
                if (!surface || !border_samples(p, cap.faces, *surface)) {
                    surface.reset();
                    failure = "no height field over the best plane";
                }
            }
        }
        if (!surface) {
            if (trace) trace_out("fillet cap: " + std::to_string(cap.faces.size()) + " faces, " + failure);
            continue;
        }
        if (offer_surface(p, cap.faces, *surface, known_bad, tol, "fillet cap", result, &map)) ++count;
    }
    return count;
}

}  // namespace qel::facet
