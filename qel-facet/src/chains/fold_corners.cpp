// Where a sector corner goes on its end ring: where the ring cuts the side
// plane that holds the corner node. When that cut lies at or beyond a
// neighbouring node of the side face, moving the corner there would fold the
// side face's border back over itself; the corner then keeps its own angle,
// provided the ring point there still lies on the plane, and is refused
// otherwise.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

bool holds_node(const Polyhedron& model, Id face, Id node) {
    const auto nodes = face_nodes(model, face);
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// The first side plane whose face has the node among its nodes.
const SideRecord* side_plane_of(const Link& link, const Polyhedron& model, Id node) {
    for (const auto& side : link.sides)
        if (side.kind == 1 && holds_node(model, side.face, node)) return &side;
    return nullptr;
}

// True when the plane cut X lies at or beyond a loop neighbour of the node on
// the side face, seen from the node.
bool folds(const Polyhedron& model, Id face, Id node, const step::Vec3& x) {
    const auto& slot = qel::at(model.faces, face);
    if (!slot) return false;
    const step::Vec3& n = qel::at(model.vertices, node);
    for (const auto& loop : slot->loops) {
        const auto nodes = loop_nodes(model.edges, loop);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i] != node) continue;
            const step::Vec3& p = qel::at(model.vertices, nodes[(i + nodes.size() - 1) % nodes.size()]);
            const step::Vec3& q = qel::at(model.vertices, nodes[(i + 1) % nodes.size()]);
            if (step::dot(step::sub(n, p), step::sub(x, p)) <= 0 || step::dot(step::sub(n, q), step::sub(x, q)) <= 0)
                return true;
        }
    }
    return false;
}

}  // namespace

double node_angle(const Link& link, const Points& vertices, Id node) {
    return point_angle(link, qel::at(vertices, node));
}

step::Vec3 ring_point(const step::Vec3& c, const step::Vec3& u, const step::Vec3& v, double R, double a) {
    const double t = a / kDegreesPerRadian;
    return step::add(c, step::scale(step::add(step::scale(u, std::cos(t)), step::scale(v, std::sin(t))), R));
}

bool corner_on_side(const Link& link, const Polyhedron& model, const RingCircle& ring, Id node) {
    const SideRecord* side = side_plane_of(link, model, node);
    if (!side) return false;
    const step::Vec3& p = qel::at(model.vertices, node);
    if (std::abs(step::dot(side->normal, step::sub(p, side->point))) > link.tol) return false;
    const step::Vec3 d = step::sub(p, ring.c);
    const double off_axis = step::norm(step::sub(d, step::scale(link.axis, step::dot(d, link.axis))));
    return std::abs(off_axis - ring.R) <= link.tol;
}

std::variant<Corner, std::string> fold_corners(const Link& link, const Polyhedron& model, const RingCircle& ring,
                                               Id node) {
    const SideRecord* side = side_plane_of(link, model, node);
    if (!side) {
        const auto on = [&](const FaceSet& faces) {
            return std::any_of(faces.begin(), faces.end(), [&](Id f) { return holds_node(model, f, node); });
        };
        if (on(link.polysides) || on(link.endplanes))
            return Corner{node_angle(link, model.vertices, node), 1, node, std::nullopt};
        return std::string("corner without side plane");
    }
    const double h = node_angle(link, model.vertices, node);
    const step::Vec3& n = side->normal;
    const double nu = step::dot(n, link.u), nv = step::dot(n, link.v);
    const double a = std::sqrt(nu * nu + nv * nv);
    if (a < 1e-9) return std::string("side plane parallel to the cap");
    const double m = step::dot(n, step::sub(side->point, ring.c)) / (a * ring.R);
    if (std::abs(m) > link.tol / ring.R + 1) return std::string("circle misses the side plane");
    const double j = std::atan2(nv, nu) * kDegreesPerRadian;
    const double k = std::acos(std::clamp(m, -1.0, 1.0)) * kDegreesPerRadian;
    const double lower = j - k, upper = j + k;
    const double cut = rem_euclid(std::abs(angle_step(h, upper)) > std::abs(angle_step(h, lower)) ? lower : upper, 360);
    const step::Vec3 x = ring_point(ring.c, link.u, link.v, ring.R, cut);
    if (folds(model, side->face, node, x)) {
        const step::Vec3 y = ring_point(ring.c, link.u, link.v, ring.R, h);
        if (std::abs(step::dot(n, step::sub(y, side->point))) <= link.tol) {
            if (switch_on("QF_TRACE"))
                trace_out("  fold: link " + std::to_string(link.id) + " corner " + std::to_string(node) + " stays at " +
                          fixed_text(h, 2) + "\u00b0 (plane cut " + fixed_text(cut, 2) + "\u00b0, " +
                          fixed_text(step::norm(step::sub(x, qel::at(model.vertices, node))) * 10, 3) + " mm)");
            return Corner{h, 2, node, y};
        }
        // Neither place will do: the cut folds the side face back over
        // itself (its border then runs backwards and the cap's loop crosses
        // itself), and the node's own angle lies off the plane.
        return std::string("corner folds its side face");
    }
    return Corner{cut, 2, node, x};
}

}  // namespace qel::facet
