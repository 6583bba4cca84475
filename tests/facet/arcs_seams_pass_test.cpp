#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/arcs/arc_seams.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "trace_capture.hpp"

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double kTol = 0.01;

// A square plate |x|, |y| <= 10, 0 <= z <= 4, drilled through by a hole of
// radius 4 about the z axis. Each rim has `sides` nodes; each plate edge along
// the top and bottom carries sides / 4 - 1 extra nodes, one across from each
// rim node. Faces: 0 top, 1 bottom, 2..5 the sides x = 10, y = 10, x = -10,
// y = -10, 6 the hole's wall.
Polyhedron drilled_plate(unsigned sides = 48) {
    const double half = 10, height = 4, radius = 4;
    const unsigned per_side = sides / 4;
    Points v;
    std::vector<Vec3> outer;
    for (unsigned i = 0; i < sides; ++i) {
        // Around the square from (10, -10), counter-clockwise seen from above.
        const unsigned side = i / per_side;
        const double s = -half + 2 * half * (i % per_side) / per_side;
        const Vec3 q = side == 0 ? Vec3{half, s, 0} : side == 1 ? Vec3{-s, half, 0} : side == 2 ? Vec3{-half, -s, 0}
                                                                                               : Vec3{s, -half, 0};
        outer.push_back(q);
    }
    // Rings: outer bottom, outer top, rim bottom, rim top.
    for (const double z : {0.0, height})
        for (const Vec3& q : outer) v.push_back({q[0], q[1], z});
    for (const double z : {0.0, height})
        for (const Vec3& q : outer) {
            const double a = std::atan2(q[1], q[0]);
            v.push_back({radius * std::cos(a), radius * std::sin(a), z});
        }
    const auto id = [&](unsigned ring, unsigned i) { return Id{ring * sides + i % sides}; };
    std::vector<Triangle> tris;
    std::vector<unsigned> labels;
    // Adds the triangle turned so that its normal agrees with `out`.
    const auto tri = [&](Id a, Id b, Id c, const Vec3& out, unsigned label) {
        const Vec3 n = cross(sub(v[b], v[a]), sub(v[c], v[a]));
        if (dot(n, out) < 0) std::swap(b, c);
        tris.push_back({a, b, c});
        labels.push_back(label);
    };
    for (unsigned i = 0; i < sides; ++i) {
        const unsigned j = i + 1;
        // Top and bottom annuli.
        tri(id(1, i), id(1, j), id(3, j), {0, 0, 1}, 0);
        tri(id(1, i), id(3, j), id(3, i), {0, 0, 1}, 0);
        tri(id(0, i), id(0, j), id(2, j), {0, 0, -1}, 1);
        tri(id(0, i), id(2, j), id(2, i), {0, 0, -1}, 1);
        // The plate's sides.
        const unsigned side = i / per_side;
        const Vec3 out = side == 0 ? Vec3{1, 0, 0} : side == 1 ? Vec3{0, 1, 0} : side == 2 ? Vec3{-1, 0, 0} : Vec3{0, -1, 0};
        tri(id(0, i), id(0, j), id(1, j), out, 2 + side);
        tri(id(0, i), id(1, j), id(1, i), out, 2 + side);
        // The wall faces the axis.
        const Vec3 in = scale(add(v[id(2, i)], v[id(2, j)]), -1.0);
        tri(id(2, i), id(2, j), id(3, j), in, 6);
        tri(id(2, i), id(3, j), id(3, i), in, 6);
    }
    const std::vector<Surface> surfaces{Plane{{0, 0, height}, {0, 0, 1}}, Plane{{0, 0, 0}, {0, 0, -1}},
                                        Plane{{half, 0, 0}, {1, 0, 0}},    Plane{{0, half, 0}, {0, 1, 0}},
                                        Plane{{-half, 0, 0}, {-1, 0, 0}},  Plane{{0, -half, 0}, {0, -1, 0}},
                                        Cylinder{{0, 0, 0}, {0, 0, 1}, radius}};
    return qel::test::labelled_solid(std::move(v), std::move(tris), labels, surfaces);
}

std::size_t count_kind(const Polyhedron& p, std::size_t kind) {
    const EdgeFaces ef = edge_faces(p.faces);
    std::size_t n = 0;
    for (const auto& [e, uses] : ef) n += p.edges[e].curve.index() == kind;
    return n;
}

TEST(ArcsSeamsPass, DrilledPlateGetsLinesAndTwoRims) {
    Polyhedron p = drilled_plate();
    EXPECT_EQ(arc_seams(p, kTol), 14u);
    const EdgeFaces ef = edge_faces(p.faces);
    EXPECT_EQ(ef.size(), 14u);
    EXPECT_EQ(count_kind(p, 0), 12u);  // Line
    EXPECT_EQ(count_kind(p, 1), 2u);   // Circle
    for (const Id f : {Id{0}, Id{1}}) {
        const Face& face = *p.faces[f];
        ASSERT_EQ(face.loops.size(), 2u);
        EXPECT_EQ(face.loops[1].size(), 1u);
    }
    EXPECT_EQ(p.faces[6]->loops.size(), 2u);
}
}  // namespace
