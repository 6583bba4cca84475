// The link record and the border of a link's face set, shared by every step
// of a round chain.
#include "qel/facet/chains/link.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

// The per-end arrays hold two entries, so an index is checked here before it is used on them.
std::size_t checked_end(std::size_t end) {
    if (end > 1) fault("link end out of range");
    return end;
}

bool in_list(const std::vector<Id>& list, Id e) { return std::find(list.begin(), list.end(), e) != list.end(); }

Shape link_shape(const Link& link) {
    // Starting from the stored round keeps the fields not listed below. The listed ones take the
    // link's present values, which may have moved away from the round's.
    Shape s = link.round;
    s.facets = link.facets;
    s.axis = link.axis;
    s.centre = link.centre;
    s.r = link.r;
    s.start = link.start;
    s.sweep = link.sweep;
    s.u = link.u;
    s.v = link.v;
    s.len = link.len;
    s.taper = link.taper;
    s.sense = link.sense;
    s.full = link.full;
    return s;
}

Border border_edges(const Link& link, const FaceTable& faces, const EdgeFaces& edge_faces) {
    return border_edges(link.faces, faces, edge_faces);
}

// An edge is on the border when its one other face lies outside the set; edges between two faces
// of the set are passed over. A removed face in the set faults, so callers must filter such faces
// out first.
Border border_edges(const FaceSet& set, const FaceTable& faces, const EdgeFaces& edge_faces) {
    Border out;
    for (const Id f : set) {
        const auto& slot = qel::at(faces, f);
        if (!slot) fault("border of a removed face");
        for (const auto& loop : slot->loops)
            for (const auto& use : loop) {
                const auto& uses = edge_uses(edge_faces, use.edge);
                std::optional<Id> other;
                std::size_t count = 0;
                for (const auto& u : uses)
                    if (u.face != f) {
                        ++count;
                        other = u.face;
                    }
                // No other face, or more than one, makes the border ambiguous. The edges found so
                // far are dropped so that no caller works with half a border.
                if (count != 1) {
                    out.edges.clear();
                    out.error = "non-manifold boundary";
                    return out;
                }
                if (!set.contains(*other)) out.edges.push_back({use.edge, f, *other});
            }
    }
    return out;
}

// With a = 10 and b = 0.01 the area must stay below 0.4. A removed face has area 0, so callers
// check for it themselves.
bool is_sliver(const Polyhedron& model, Id face, double a, double b) {
    double area = 0;
    if (const auto& slot = qel::at(model.faces, face))
        for (const auto& loop : slot->loops) {
            std::vector<step::Vec3> points;
            for (const Id n : loop_nodes(model.edges, loop)) points.push_back(qel::at(model.vertices, n));
            area += newell_area(points).area;
        }
    return area < 4 * a * b;
}

double point_angle(const Link& frame, const step::Vec3& p) {
    const step::Vec3 d = step::sub(p, frame.centre);
    const double a = std::atan2(step::dot(frame.v, d), step::dot(frame.u, d)) * 180 / std::numbers::pi;
    // The arctangent runs from -180 to 180, and this shifts it to 0 up to 360: -90 becomes 270.
    return rem_euclid(a, 360);
}

// The signed turn from reference to angle, from -180 up to but not including 180. From 350 to 10
// it is 20, not -340; exactly opposite angles give -180.
double angle_step(double reference, double angle) { return rem_euclid(angle - reference + 180, 360) - 180; }

// Sorting by this key orders points around the reference point without a jump where angles wrap
// from 360 to 0, as long as they lie within half a turn of it.
double angle_key(const Link& frame, const Points& points, std::size_t reference, std::size_t i) {
    return angle_step(point_angle(frame, qel::at(points, reference)), point_angle(frame, qel::at(points, i)));
}

}  // namespace qel::facet
