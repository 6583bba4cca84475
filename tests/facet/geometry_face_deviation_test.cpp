#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/polyhedron.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_face_deviation_test {

namespace {

using namespace qel::facet;
namespace step = qel::step;

// The unit cube's mesh, two triangles a side, each side a plane face; the
// top plane stands at `top` and faces up or down, and the triangles are
// wound outwards or inwards.
Polyhedron cube(double top, bool top_faces_up, bool inwards) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    p.orig = std::make_shared<const Points>(p.vertices);
    const struct {
        std::array<Id, 4> nodes;
        step::Vec3 origin, normal;
    } sides[] = {
        {{0, 3, 2, 1}, {0, 0, 0}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, top}, {0, 0, top_faces_up ? 1.0 : -1.0}},
        {{0, 1, 5, 4}, {0, 0, 0}, {0, -1, 0}}, {{2, 3, 7, 6}, {0, 1, 0}, {0, 1, 0}},
        {{0, 4, 7, 3}, {0, 0, 0}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 0, 0}, {1, 0, 0}},
    };
    for (const auto& side : sides) {
        std::array<Id, 4> n = side.nodes;
        if (inwards) std::reverse(n.begin(), n.end());
        const Id t = p.triangles.size();
        p.triangles.push_back(triangle_of(n[0], n[1], n[2]));
        p.triangles.push_back(triangle_of(n[0], n[2], n[3]));
        add_face_from_nodes(p, step::Plane{side.origin, side.normal}, {{n.begin(), n.end()}}, {t, t + 1});
    }
    return p;
}

// Surfaces on the mesh move nothing; a top plane a tenth above or below the
// mesh's top moves the volume by a tenth of the cube, whichever way the
// plane faces and the triangles are wound.
TEST(FaceDeviation, VolumeShiftIsTheVolumeBetweenTheMeshAndTheFacesSurfaces) {
    const struct {
        const char* name;
        double top;
        bool up, inwards;
        double shift;
    } cases[] = {
        {"on the mesh", 1, true, false, 0},
        {"raised", 1.1, true, false, 0.1},
        {"raised, facing down", 1.1, false, false, 0.1},
        {"raised, wound inwards", 1.1, true, true, 0.1},
        {"lowered", 0.8, true, false, -0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Polyhedron p = cube(c.top, c.up, c.inwards);
        EXPECT_NEAR(volume_shift(p), c.shift, 1e-12);
    }
}

}  // namespace
}  // namespace facet_geometry_face_deviation_test
