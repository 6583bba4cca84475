// Bore finding. A bore grows from a seed cylinder across shared edges to every
// cylinder that agrees with the seed's axis line and radius within tol (always
// compared with the seed, never with the face it was reached through). Its
// length is the axial extent of its nodes, its side (hole or shaft) the sign of
// the area-weighted radial component of its mesh normals, and it is full when
// the angular spans of its edges, joined across gaps of at most 1 degree, cover
// the whole turn, or when a circle on the axis bounds it.
#include "qel/facet/force/bore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kParallelAxesCos = 0.9999;                    // |cos| above which two axes are parallel
constexpr double kGap = 0.017453292519943295;           // 1 deg: the largest gap still covered
constexpr double kFullReach = 6.265732014659643;        // 2 pi - 1 deg

double wrap(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0) r += kTwoPi;
    return r;
}

const step::Cylinder* cylinder_of(const Polyhedron& p, Id f) {
    if (f >= p.faces.size() || !p.faces[f]) return nullptr;
    return std::get_if<step::Cylinder>(&p.faces[f]->surface);
}

// Angle of a point about the bore's axis in the frame of its smallest axis
// component.
struct BoreAxisAngle {
    Vec3 origin{};
    Vec3 e1{};
    Vec3 e2{};
    BoreAxisAngle(const Vec3& o, const Vec3& axis) : origin(o) {
        const double ax = std::fabs(axis[0]), ay = std::fabs(axis[1]), az = std::fabs(axis[2]);
        Vec3 h{0, 0, 1};
        if (ax <= ay && ax <= az) h = {1, 0, 0};
        else if (ay <= az) h = {0, 1, 0};
        e1 = step::unit_or_zero(step::cross(h, axis));
        e2 = step::cross(axis, e1);
    }
    double operator()(const Vec3& p) const {
        const Vec3 d = step::sub(p, origin);
        return std::atan2(step::dot(d, e2), step::dot(d, e1));
    }
};

std::uint8_t coverage(const Polyhedron& p, const Bore& b, double tol) {
    const BoreAxisAngle theta(b.origin, b.axis);
    bool circle = false;
    std::vector<std::pair<double, double>> spans;
    auto add_span = [&](double start, double width) {
        const double s = wrap(start);
        spans.emplace_back(s, s + width);
        if (s + width > kTwoPi) spans.emplace_back(s - kTwoPi, s + width - kTwoPi);
    };
    for (const Id f : b.faces)
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                const double ta = theta(qel::at(p.vertices, e.a));
                if (holds_alternative<step::Line>(e.curve)) {
                    const double d = wrap(theta(qel::at(p.vertices, e.b)) - ta);
                    if (d <= std::numbers::pi) add_span(ta, d);
                    else add_span(ta - (kTwoPi - d), kTwoPi - d);
                } else if (const auto* c = get_if<step::Circle>(&e.curve)) {
                    if (step::distance_from_line(c->center, b.origin, b.axis) <= tol) circle = true;
                } else if (const auto* a = get_if<step::Arc>(&e.curve)) {
                    if (step::distance_from_line(a->center, b.origin, b.axis) > tol) continue;
                    const double w = std::fabs(a->sweep);
                    add_span(step::dot(a->axis, b.axis) > 0 ? ta : ta - w, w);
                }
            }
    if (circle) return 1;
    if (spans.empty()) return 0;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    bool ok = spans.front().first <= kGap;
    double reach = std::max(spans.front().second, 0.0);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        ok = ok && spans[i].first <= reach + kGap;
        reach = std::max(reach, spans[i].second);
    }
    return ok && reach >= kFullReach ? 1 : 0;
}

bool hole_side(const Polyhedron& p, const Bore& b) {
    double s = 0;
    for (const Id t : tris_of_faces(p.tris, b.faces)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& v0 = qel::at(p.vertices, tri[0]);
        const Vec3& v1 = qel::at(p.vertices, tri[1]);
        const Vec3& v2 = qel::at(p.vertices, tri[2]);
        const Vec3 n2 = step::area_vector(v0, v1, v2);
        const double len = step::norm(n2);
        if (!(len > 0)) continue;
        const Vec3 n = step::divide(n2, len);
        const Vec3 c = step::divide(step::add(step::add(v0, v1), v2), 3);
        const Vec3 d = step::sub(c, b.origin);
        const Vec3 q = step::sub(d, step::scale(b.axis, step::dot(d, b.axis)));
        s -= 0.5 * len * step::dot(q, n);
    }
    return s > 0;
}

}  // namespace

Bore find_bore(const Polyhedron& p, Id seed, double tol) {
    Bore b;
    const step::Cylinder* c0 = cylinder_of(p, seed);
    if (!c0) return b;
    b.origin = c0->origin;
    b.axis = c0->axis;
    b.r = c0->r;
    const EdgeFaces incidence = edge_faces(p.faces);
    b.faces.insert(seed);
    std::vector<Id> stack{seed};
    while (!stack.empty()) {
        const Id f = stack.back();
        stack.pop_back();
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop)
                for (const FaceUse& z : edge_uses(incidence, use.edge)) {
                    const step::Cylinder* c = cylinder_of(p, z.face);
                    if (!c || b.faces.contains(z.face)) continue;
                    if (!(std::fabs(step::dot(c->axis, b.axis)) > kParallelAxesCos)) continue;
                    if (!(step::distance_from_line(c->origin, b.origin, b.axis) <= tol)) continue;
                    if (!(std::fabs(c->r - b.r) <= tol)) continue;
                    b.faces.insert(z.face);
                    stack.push_back(z.face);
                }
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Id f : b.faces)
        for (const Id v : face_nodes(p, f)) {
            const double t = step::dot(step::sub(qel::at(p.vertices, v), b.origin), b.axis);
            if (std::isnan(t)) continue;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    b.length = hi - lo;
    b.internal = hole_side(p, b);
    b.full = coverage(p, b, tol);
    return b;
}

std::vector<Bore> like_bores(const Polyhedron& p, const Bore& bore, double tol) {
    std::vector<Bore> out{bore};
    FaceSet seen = bore.faces;
    for (Id z = 0; z < p.faces.size(); ++z) {
        const step::Cylinder* c = cylinder_of(p, z);
        if (!c || seen.contains(z)) continue;
        if (!(std::fabs(step::dot(c->axis, bore.axis)) > kParallelAxesCos) || std::fabs(c->r - bore.r) > tol) continue;
        Bore found = find_bore(p, z, tol);
        if (found.full == 2) continue;
        seen.insert(found.faces.begin(), found.faces.end());
        if (found.internal == bore.internal && found.full == bore.full) out.push_back(std::move(found));
    }
    return out;
}

}  // namespace qel::facet
