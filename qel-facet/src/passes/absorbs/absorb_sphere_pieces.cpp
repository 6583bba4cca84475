// Absorbing sphere pieces. A spherical region recognised only in part leaves
// plane and free-form faces beside the sphere face whose vertices all lie on
// that sphere; each goes to the sphere: merged with the neighbouring sphere
// face, or, where that is refused or the sphere is elsewhere, made a sphere
// face of its own on the same surface.
#include <algorithm>
#include <cmath>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/freeform/sphere_trial.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/sphere_pieces.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/offers.hpp"

namespace qel::facet {
namespace {

constexpr double cos_10_degrees = 0.984807753012208;

// At most 1 % of the piece's triangle area may face more than 10 degrees away
// from the radial direction of the sphere's centre.
bool radial_area(const Polyhedron& p, Id f, const step::Vec3& centre) {
    double total = 0;
    double off = 0;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const step::Vec3& p0 = qel::at(p.vertices, tri[0]);
        const step::Vec3& p1 = qel::at(p.vertices, tri[1]);
        const step::Vec3& p2 = qel::at(p.vertices, tri[2]);
        const step::Vec3 n = step::area_vector(p0, p1, p2);
        const double n2 = step::dot(n, n);
        if (!(n2 > 0)) continue;
        const double w = std::sqrt(n2);
        const step::Vec3 m = step::scale(step::add(step::add(p0, p1), p2), 1.0 / 3.0);
        const step::Vec3 d = step::sub(m, centre);
        const double dl = std::sqrt(step::dot(d, d));
        const double cosine = dl > 0 ? step::dot(n, d) / (w * dl) : 0.0;
        total += w;
        if (std::abs(cosine) < cos_10_degrees) off += w;
    }
    return total > 0 && off <= 0.01 * total;
}

bool sphere_piece(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::HeightField>(s) ||
           std::holds_alternative<step::TubeField>(s) || std::holds_alternative<step::Pipe>(s);
}

void lower(std::uint64_t& counter) {
    if (counter > 0) --counter;
}

}  // namespace

void absorb_sphere_pieces(Polyhedron& p, const EdgeIdSet& known_bad, double tol, RecognitionResult& result,
                          EdgeFaces& incidence) {
    bool any_sphere = false;
    for (const auto& slot : p.faces)
        if (slot && std::holds_alternative<step::Sphere>(slot->surface)) any_sphere = true;
    if (!any_sphere) return;

    for (bool changed = true; changed;) {
        changed = false;
        std::vector<std::pair<Id, bool>> pieces;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f] && sphere_piece(p.faces[f]->surface))
                pieces.emplace_back(f, std::holds_alternative<step::Plane>(p.faces[f]->surface));
        if (pieces.empty()) return;
        for (const auto& [f, plane] : pieces) {
            if (!p.faces[f]) continue;
            const std::optional<SphereCarrier> s = carrying_sphere(p, {f}, incidence, tol, !plane);
            if (!s) continue;
            if (plane) {
                const auto* sphere = std::get_if<step::Sphere>(&s->surface);
                if (!s->neighbour || !sphere || p.tris[f].empty() || !radial_area(p, f, sphere->center)) continue;
            }
            if (s->neighbour &&
                offer_surface(p, FaceSet{f, s->face}, s->surface, known_bad, tol, "sphere piece", result, &incidence)) {
                lower(result.spheres);
                if (!plane) lower(result.freeform);
                changed = true;
                continue;
            }
            if (offer_surface(p, FaceSet{f}, s->surface, known_bad, tol, "sphere piece", result, &incidence)) {
                if (!plane) lower(result.freeform);
                changed = true;
            }
        }
    }
}

}  // namespace qel::facet
