// Tangent cylinders: a cylinder face that touches one plane, or two planes that
// cross, is turned and moved by the least step that makes it exactly tangent to
// them (the axis parallel to the plane or along the planes' line, the axis line
// at exactly the radius from each, on its own side). The radius stays. A slot
// between two parallel planes, or a cylinder with three planes, is left alone.
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/alignment.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kCrossing = 0.999999;  // |n1 . n2| of two planes that cross
constexpr double kMostTurn = 0.001;     // 1 - a . a' of an accepted turn (about 2.56 degrees)

// The step along n that puts the axis point o at exactly r from the plane
// (q, n), on the side it is on.
double tangent_step(const Vec3& o, const PlaneThrough& plane, double r) {
    const double s = dot(plane.normal, sub(o, plane.point));
    return r * std::copysign(1.0, s) - s;
}

}  // namespace

void tangent_cylinders(Polyhedron& p, double tol, FaceSet& aligned) {
    const EdgeFaces ef = edge_faces(p.faces);
    std::vector<Id> cylinders;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<Cylinder>(p.faces[f]->surface)) cylinders.push_back(f);
    const bool trace = switch_on("QF_TRACE");
    for (const Id f : cylinders) {
        const Cylinder cyl = std::get<Cylinder>(p.faces[f]->surface);
        const std::vector<PlaneThrough> planes = tangent_planes(p.faces, ef, f, tol);
        Vec3 axis{}, move{};
        if (planes.size() == 1) {
            const Vec3& n = planes[0].normal;
            axis = unit_or_zero(sub(cyl.axis, scale(n, dot(cyl.axis, n))));
            move = scale(n, tangent_step(cyl.origin, planes[0], cyl.r));
        } else if (planes.size() == 2 && std::abs(dot(planes[0].normal, planes[1].normal)) < kCrossing) {
            const Vec3& n1 = planes[0].normal;
            const Vec3& n2 = planes[1].normal;
            axis = unit_or_zero(cross(n1, n2));
            if (dot(axis, cyl.axis) < 0) axis = scale(axis, -1);
            // m = x n1 + y n2 lies across the new axis; n1 . m = t1, n2 . m = t2.
            const double t1 = tangent_step(cyl.origin, planes[0], cyl.r);
            const double t2 = tangent_step(cyl.origin, planes[1], cyl.r);
            const double c = dot(n1, n2);
            const double det = 1 - c * c;
            move = add(scale(n1, (t1 - c * t2) / det), scale(n2, (t2 - c * t1) / det));
        } else {
            if (trace) trace_out("tangent_cylinders " + std::to_string(f) + ": " + std::to_string(planes.size()) + " planes");
            continue;
        }
        const double turn = 1 - dot(cyl.axis, axis);
        if (!(norm(move) <= tol && turn <= kMostTurn)) {
            if (trace)
                trace_out("tangent_cylinders " + std::to_string(f) + ": moves " + fixed_text(norm(move) / tol, 4) +
                          " tol, turns " + fixed_text(turn, 2));
            continue;
        }
        face_mut(p, f).surface = Cylinder{add(cyl.origin, move), axis, cyl.r};
        aligned.insert(f);
    }
}

}  // namespace qel::facet
