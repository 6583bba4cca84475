#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qel/facet/passes/plane_fillets.hpp"
#include "round_solids.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_plane_fillets_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kTol = 0.01;
constexpr double kDeg = std::numbers::pi / 180;

// A 5 x 5 x 1 block standing on z = 0 whose four vertical edges are rounded
// with r 0.5; each straight side has 20 quads, each round 16. Faces: 0 side
// y = 0, 1 round at (4.5, 0.5), 2 side x = 5, 3, 4, 5, 6, 7 the other rounds and
// sides going round, 8 bottom, 9 top. The round 1 carries `fillet`, the other
// rounds exact cylinders; it also takes the `before` quads of side 0 next to it
// and the `after` quads of side 2.
Polyhedron rounded_block(const step::Surface& fillet, unsigned before = 0, unsigned after = 0) {
    constexpr double w = 5, r = 0.5, h = 1;
    constexpr unsigned side = 20, arc = 16;
    const step::Vec2 centres[4] = {{w - r, r}, {w - r, w - r}, {r, w - r}, {r, r}};
    std::vector<step::Vec2> outline;
    std::vector<unsigned> seg_label;
    for (unsigned k = 0; k < 4; ++k) {
        const double a0 = (-90.0 + 90.0 * k) * kDeg;
        const step::Vec2 prev = centres[(k + 3) % 4];
        const step::Vec2 start{prev[0] + r * std::cos(a0), prev[1] + r * std::sin(a0)};
        const step::Vec2 end{centres[k][0] + r * std::cos(a0), centres[k][1] + r * std::sin(a0)};
        for (unsigned i = 0; i < side; ++i) {
            const double t = static_cast<double>(i) / side;
            outline.push_back({start[0] + t * (end[0] - start[0]), start[1] + t * (end[1] - start[1])});
            bool to_fillet = (k == 0 && i >= side - before) || (k == 1 && i < after);
            seg_label.push_back(to_fillet ? 1 : 2 * k);
        }
        for (unsigned i = 0; i < arc; ++i) {
            const double a = a0 + 90.0 * kDeg * i / arc;
            outline.push_back({centres[k][0] + r * std::cos(a), centres[k][1] + r * std::sin(a)});
            seg_label.push_back(2 * k + 1);
        }
    }
    const Id m = outline.size();
    qel::facet::Points v;
    for (double z : {0.0, h})
        for (const auto& q : outline) v.push_back({q[0], q[1], z});
    v.push_back({w / 2, w / 2, 0});
    v.push_back({w / 2, w / 2, h});
    std::vector<qel::facet::Triangle> tris;
    std::vector<unsigned> labels;
    for (Id i = 0; i < m; ++i) {
        const Id j = (i + 1) % m;
        tris.push_back(qel::facet::triangle_of(i, j, m + j));
        tris.push_back(qel::facet::triangle_of(i, m + j, m + i));
        labels.insert(labels.end(), 2, seg_label[i]);
    }
    for (Id i = 0; i < m; ++i) {
        const Id j = (i + 1) % m;
        tris.push_back(qel::facet::triangle_of(2 * m, j, i));
        labels.push_back(8);
        tris.push_back(qel::facet::triangle_of(2 * m + 1, m + i, m + j));
        labels.push_back(9);
    }
    std::vector<step::Surface> surfaces;
    const step::Vec3 normals[4] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    const step::Vec3 origins[4] = {{0, 0, 0}, {w, 0, 0}, {w, w, 0}, {0, w, 0}};
    for (unsigned k = 0; k < 4; ++k) {
        surfaces.push_back(step::Plane{origins[k], normals[k]});
        if (k == 0)
            surfaces.push_back(fillet);
        else
            surfaces.push_back(step::Cylinder{{centres[k][0], centres[k][1], 0}, {0, 0, 1}, r});
    }
    surfaces.push_back(step::Plane{{0, 0, 0}, {0, 0, -1}});
    surfaces.push_back(step::Plane{{0, 0, h}, {0, 0, 1}});
    return qel::test::labelled_solid(std::move(v), std::move(tris), labels, surfaces);
}

step::Surface tilted_fillet(double degrees, double r) {
    return step::Cylinder{{4.5, 0.5, 0.5}, {0, -std::sin(degrees * kDeg), std::cos(degrees * kDeg)}, r};
}

std::optional<Id> face_on(const Polyhedron& p, const step::Surface& s) {
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && p.faces[f]->surface == s) return f;
    return std::nullopt;
}

TEST(PlaneFillets, TiltedFilletBecomesTheTangentCylinderOfTheSharedRadius) {
    Polyhedron p = rounded_block(tilted_fillet(1.5, 0.48), 1);
    EXPECT_EQ(qel::facet::plane_fillets(p, kTol), 1u);
    const std::optional<Id> f = face_on(p, step::Cylinder{{4.5, 0.5, 0.5}, {0, 0, 1}, 0.5});
    ASSERT_TRUE(f);
    EXPECT_EQ(p.tris[*f].size(), 32u);
    // The two triangles of the side quad went back to the side's plane.
    const std::optional<Id> side = face_on(p, step::Plane{{0, 0, 0}, {0, -1, 0}});
    ASSERT_TRUE(side);
    EXPECT_EQ(p.tris[*side].size(), 40u);
    EXPECT_TRUE(face_on(p, step::Cylinder{{4.5, 4.5, 0}, {0, 0, 1}, 0.5}));
}

// The top face is given the side's plane, so both neighbours carry the two
// off triangles: the lower id (the side, face 0) takes them, the top stays.
TEST(PlaneFillets, OffTrianglesCarriedEquallyGoToTheLowerId) {
    Polyhedron p = rounded_block(tilted_fillet(1.5, 0.48), 1);
    constexpr Id top = 9;
    p.faces[top]->surface = step::Plane{{0, 0, 0}, {0, -1, 0}};
    const std::vector<Id> top_tris = p.tris[top];
    EXPECT_EQ(qel::facet::plane_fillets(p, kTol), 1u);
    const std::optional<Id> f = face_on(p, step::Cylinder{{4.5, 0.5, 0.5}, {0, 0, 1}, 0.5});
    ASSERT_TRUE(f);
    EXPECT_EQ(p.tris[*f].size(), 32u);
    ASSERT_TRUE(p.faces[top]);
    EXPECT_EQ(p.tris[top], top_tris);
}

// The first fillet gives its off triangles to side 2, which is rebuilt under
// a new id; the round at (4.5, 4.5), tilted too, then finds side 2 under its
// new id among its neighbours and becomes the tangent cylinder as well.
TEST(PlaneFillets, ALaterRoundSeesTheNeighboursAnEarlierFilletRebuilt) {
    Polyhedron p = rounded_block(tilted_fillet(1.5, 0.48), 0, 1);
    constexpr Id round3 = 3;
    p.faces[round3]->surface = step::Cylinder{{4.5, 4.5, 0.5}, {std::sin(1.5 * kDeg), 0, std::cos(1.5 * kDeg)}, 0.48};
    EXPECT_EQ(qel::facet::plane_fillets(p, kTol), 2u);
    EXPECT_TRUE(face_on(p, step::Cylinder{{4.5, 0.5, 0.5}, {0, 0, 1}, 0.5}));
    EXPECT_TRUE(face_on(p, step::Cylinder{{4.5, 4.5, 0.5}, {0, 0, -1}, 0.5}));
}

// Faces that are not changed leave the model exactly as it was.
struct Case {
    const char* name;
    double tilt;
    double r;
    unsigned before;
    unsigned after;
    std::uint64_t fillets;
};

TEST(PlaneFillets, QualifyingAndRefusedFaces) {
    const Case cases[] = {
        {"within 1 degree and half tol", 0.5, 0.5, 0, 0, 0},
        {"half the triangles on it", 1.5, 0.48, 16, 0, 1},
        {"one fewer than half", 1.5, 0.48, 17, 0, 0},
        {"off triangles on two neighbours", 1.5, 0.48, 8, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = rounded_block(tilted_fillet(c.tilt, c.r), c.before, c.after);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        EXPECT_EQ(qel::facet::plane_fillets(p, kTol), c.fillets);
        std::string what;
        if (c.fillets == 0) {
            EXPECT_TRUE(qel::test::same_solid(before, p, &what)) << what;
        } else {
            EXPECT_TRUE(face_on(p, step::Cylinder{{4.5, 0.5, 0.5}, {0, 0, 1}, 0.5}));
        }
    }
}

// A turned part: a cylinder r 1 from z = 0 to 1, then a cone narrowing to r 0.6
// at z = 2; faces bottom, cylinder, cone, top.
Polyhedron shaft(const step::Cone& cone) {
    const auto m = qel::test::revolved_mesh({{1, 0}, {1, 0.5}, {1, 1}, {0.8, 1.5}, {0.6, 2}}, 32);
    const auto labels = qel::test::row_labels(m, 0, {1, 1, 2, 2}, 3);
    return qel::test::labelled_solid(m, labels,
                                     {qel::test::cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1}, cone,
                                      qel::test::cap_plane(m, true)});
}

step::Vec3 tilted(double sign) { return {std::sin(0.5 * kDeg), 0, sign * std::cos(0.5 * kDeg)}; }

TEST(CoaxialCones, ConeMovesOntoTheCylinderAxisKeepingTaperAndDirection) {
    for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        Polyhedron p = shaft(step::Cone{{0.01, 0, 1}, tilted(sign), 1, -0.4 * sign});
        qel::facet::coaxial_cones(p, kTol);
        const auto& cone = std::get<step::Cone>(p.faces[2]->surface);
        EXPECT_EQ(cone.origin, (step::Vec3{0, 0, 1}));
        EXPECT_EQ(cone.axis, (step::Vec3{0, 0, sign}));
        EXPECT_EQ(cone.taper, -0.4 * sign);
        EXPECT_NEAR(cone.r, 1, 1e-9);
    }
}

TEST(CoaxialCones, FarOriginOrRadiusOffLeavesTheCone) {
    for (const step::Cone& cone : {step::Cone{{0.25, 0, 1}, tilted(1), 1, -0.4},
                                   step::Cone{{0.01, 0, 1}, tilted(1), 1.35, -0.4}}) {
        Polyhedron p = shaft(cone);
        qel::facet::coaxial_cones(p, kTol);
        EXPECT_EQ(std::get<step::Cone>(p.faces[2]->surface), cone);
    }
}

}  // namespace

}  // namespace facet_passes_plane_fillets_test
