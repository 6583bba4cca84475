// How a face lies in its own (u,v) parameter plane: its parameter frame, the
// raw (u,v) of a point, the points along its edges and loops, and the sense
// its loops give it when the face carries none.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/geometry.hpp"

namespace qel::step {

// The surface's own frame, except on a Sphere, whose frame follows the
// face's boundary.
Frame face_frame(const Brep& brep, const Face& face);

// The frame a face not cut along a seam is written in: on a surface closed
// round its axis (a cylinder, cone, torus or sphere), face_frame turned about
// that axis so that angle 0, where a reader's parameter starts and ends over
// the turn, lies amid the widest gap between the angles of the face's border;
// on other surfaces, or where the border leaves no gap, face_frame itself.
Frame written_frame(const Brep& brep, const Face& face);
// The frame of a Sphere face whose pole is where the vector area of the
// face's loops about the centre points: the axis that loops round the ball
// (a rim and a cap's edge, say) go round. None when the loops enclose no area.
std::optional<Frame> sphere_area_frame(const Brep& brep, const Face& face, const Sphere& s);

// Raw (u,v) of a point in the face's frame, before unwrapping or scaling.
Vec2 face_uv(const Surface& surface, const Frame& frame, const Vec3& point);

// n points along the edge's curve from vertex a, the b end excluded; a Line
// gives only the position of a.
std::vector<Vec3> edge_points(const std::vector<Vec3>& vertices, const Edge& edge, std::size_t n);

// The points of a loop item in its running direction, its end excluded.
std::vector<Vec3> use_points(const Brep& brep, const EdgeUse& use, std::size_t n);

// Calls visit(point) for each point use_points(brep, use, n) gives, in the same
// order; a Line's single point is passed without building a list.
template <class Visit>
void for_each_use_point(const Brep& brep, const EdgeUse& use, std::size_t n, Visit&& visit) {
    const Edge& edge = qel::at(brep.edges, use.edge);
    if (holds_alternative<Line>(edge.curve)) {
        const Vec3& a = qel::at(brep.vertices, edge.a);
        visit(use.forward ? a : qel::at(brep.vertices, edge.b));
        return;
    }
    for (const Vec3& p : use_points(brep, use, n)) visit(p);
}

// The use points of every item of the loop, 8 per edge.
std::vector<Vec3> loop_points(const Brep& brep, const Loop& loop);

// value moved by whole periods until it lies within half a period of ref
// (ties stay on the side they are on). A value that is not finite, or so
// large that a period no longer moves it, is returned as it is.
double unwrap_near(double value, double ref, double period);

// True when the loops, laid into the face's (u,v) plane, enclose a positive area.
bool face_sense(const Brep& brep, const Face& face);
// The same, with `uv` as working storage kept from face to face.
bool face_sense(const Brep& brep, const Face& face, std::vector<Vec2>& uv);

}  // namespace qel::step
