// Flattening free-form faces. Stage B fits height fields and tube fields to the
// regions no analytic surface covered; some are flat pieces of a bordering
// plane. Every free-form face of the model as the pass finds it is forced onto
// the plane of a neighbouring plane face that carries all of its mesh vertices
// within tol and faces the way its triangles do on the whole, the planes
// covering most triangles first; the force engine either joins the two or
// leaves the model as it was. A coarse rounded edge of radius up to tol between
// two planes lies within tol of both, but its triangles turn from one plane to
// the other: joined to either, it would leave that plane's outline up to tol
// off the plane along the whole edge. One incidence map serves the whole pass;
// the force engine keeps it current.
#include <algorithm>
#include <cmath>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

// cos 25 deg: the most the summed normal of a flat piece turns from its plane.
// A rounded edge between two planes turns half its sweep from each (45 deg
// for a right angle, whatever its facets), a flat piece with noise hardly at all.
constexpr double kCosFlatPiece = 0.9063077870366499;

// The sum of the area vectors of face f's mesh triangles, twice their area.
Vec3 summed_normal(const Polyhedron& p, Id f) {
    Vec3 sum{0, 0, 0};
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& a = qel::at(p.vertices, tri[0]);
        const Vec3 ab = step::sub(qel::at(p.vertices, tri[1]), a), ac = step::sub(qel::at(p.vertices, tri[2]), a);
        sum = step::add(sum, step::cross(ab, ac));
    }
    return sum;
}

}  // namespace

std::vector<Id> face_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    std::vector<Id> out;
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return out;
    for (const auto& loop : slot->loops)
        for (const auto& use : loop)
            if (const auto it = incidence.find(use.edge); it != incidence.end())
                for (const FaceUse& x : it->second)
                    if (x.face != f) out.push_back(x.face);
    sort_distinct(out);
    return out;
}

std::vector<PlaneDeviation> plane_deviations(const std::vector<Id>& neighbours, const FaceTable& faces,
                                             const std::vector<Id>& vertex_set, const Points& positions,
                                             double limit) {
    std::vector<PlaneDeviation> out;
    for (const Id g : neighbours) {
        const auto& slot = qel::at(faces, g);
        if (!slot || !std::holds_alternative<step::Plane>(slot->surface)) continue;
        double deviation = 0;
        for (const Id v : vertex_set) {
            const std::optional<double> d = surface_distance(slot->surface, qel::at(positions, v));
            if (d && !std::isnan(*d)) deviation = std::max(deviation, *d);
        }
        if (deviation <= limit) out.push_back({deviation, g});
    }
    return out;
}

void flatten_freeform(Polyhedron& p, double tol) {
    EdgeFaces incidence = edge_faces(p.faces);
    std::vector<Id> freeform;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && (std::holds_alternative<step::HeightField>(p.faces[f]->surface) ||
                           std::holds_alternative<step::TubeField>(p.faces[f]->surface)))
            freeform.push_back(f);
    for (const Id f : freeform) {
        if (!p.faces[f]) continue;
        std::vector<PlaneDeviation> planes =
            plane_deviations(face_neighbours(p, incidence, f), p.faces, face_tri_corners(p, f), p.vertices, tol);
        // A face whose triangles sum to no direction faces every plane.
        if (const Vec3 facing = step::unit_or_zero(summed_normal(p, f)); step::norm(facing) > 0)
            std::erase_if(planes, [&](const PlaneDeviation& x) {
                const Vec3 n = step::normalized(std::get<step::Plane>(qel::at(p.faces, x.face)->surface).normal);
                return std::fabs(step::dot(facing, n)) < kCosFlatPiece;
            });
        std::stable_sort(planes.begin(), planes.end(), [&](const PlaneDeviation& x, const PlaneDeviation& y) {
            return qel::at(p.tris, x.face).size() > qel::at(p.tris, y.face).size();
        });
        for (const PlaneDeviation& plane : planes)
            if (forced(force_retry(p, {f}, ForceKind::Face, plane.face, tol, incidence))) break;
    }
}

}  // namespace qel::facet
