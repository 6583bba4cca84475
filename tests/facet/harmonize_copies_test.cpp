#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/passes/harmonize_copies.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_harmonize_copies_test {

namespace {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::Vec3;

constexpr double kCell = 4.0;

Vec3 hole_centre(int hole) { return {hole * kCell + kCell / 2, kCell / 2, 0}; }

// A plate with one 16-sided hole per radius; the wall of hole i is one Cylinder
// face about its axis with radius radii[i] (all corners lie at `corner_radius`).
// With `half_wall` the last hole's cylinder covers only half its wall.
struct Plate {
    Polyhedron p;
    std::vector<Id> walls;  // the cylinder face of each hole
};

Plate plate(const std::vector<double>& radii, double corner_radius, bool half_wall = false) {
    const auto mesh = qel::test::plate_with_holes_mesh(radii.size(), 16, kCell, corner_radius, 1.0);
    Plate out{build_polyhedron(mesh.vertices, mesh.triangles, 1e-3), {}};
    Polyhedron& p = out.p;
    for (std::size_t h = 0; h < radii.size(); ++h) {
        const Vec3 c = hole_centre(static_cast<int>(h));
        FaceSet wall;
        for (Id f = 0; f < p.faces.size(); ++f) {
            if (!p.faces[f]) continue;
            bool on = true, low = false, high = false;
            for (Id v : face_nodes(p, f)) {
                const Vec3& q = p.vertices[v];
                on = on && std::fabs(std::hypot(q[0] - c[0], q[1] - c[1]) - corner_radius) < 1e-9;
                low = low || q[2] < 0.5;
                high = high || q[2] > 0.5;
                if (half_wall && h + 1 == radii.size() && q[1] < c[1] - 1e-9) on = false;
            }
            if (on && low && high) wall.insert(f);
        }
        const auto r = rewrite_faces(p, wall, Cylinder{c, {0, 0, 1}, corner_radius}, {}, 0.05);
        EXPECT_FALSE(r) << r->message;
        out.walls.push_back(p.faces.size() - 1);
        std::get<Cylinder>(face_mut(p, out.walls.back()).surface).r = radii[h];
    }
    return out;
}

// The radius of the live cylinder about each hole's axis, in hole order.
std::vector<double> hole_radii(const Polyhedron& p, std::size_t holes) {
    std::vector<double> out(holes, -1);
    for (const auto& f : p.faces) {
        if (!f) continue;
        const auto* c = std::get_if<Cylinder>(&f->surface);
        if (!c) continue;
        for (std::size_t h = 0; h < holes; ++h)
            if (std::hypot(c->origin[0] - hole_centre(int(h))[0], c->origin[1] - hole_centre(int(h))[1]) < 1e-9)
                out[h] = c->r;
    }
    return out;
}

TEST(HarmonizeCopies, EqualHolesTakeTheRoundedMean) {
    // 1.234 and 1.235 on equal areas: 1.2345, halves away from zero.
    Plate pl = plate({1.234, 1.235}, 1.2345);
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    harmonize_copies(pl.p, 0.01);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    EXPECT_EQ(hole_radii(pl.p, 2), (std::vector<double>{1.235, 1.235}));
    EXPECT_NE(out.find("harmonize_copies r 12.3500 mm: [(" + std::to_string(pl.walls[0]) + ", 12.34), (" +
                       std::to_string(pl.walls[1]) + ", 12.35)]\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(bad_edges(pl.p.faces).empty());

    // Already on the rounded radius: no trace line, no rewrite.
    const std::size_t slots = pl.p.faces.size();
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    harmonize_copies(pl.p, 0.01);
    const std::string quiet = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    EXPECT_EQ(quiet.find("harmonize_copies"), std::string::npos);
    EXPECT_EQ(pl.p.faces.size(), slots);
}

TEST(HarmonizeCopies, GroupsAndTheirLimits) {
    struct Case {
        std::vector<double> radii;
        double tol;
        bool half_wall;
        std::vector<double> after;
        const char* why;
    };
    const Case cases[] = {
        {{0.498, 0.5, 0.502}, 0.003, false, {0.5, 0.5, 0.5}, "a chain joins ends farther apart than tol"},
        {{0.5, 0.51, 0.52}, 0.01, false, {0.5, 0.51, 0.52}, "an end would fit worse than tol / 2: the group stays"},
        {{0.499, 0.501, 0.7}, 0.01, false, {0.5, 0.5, 0.7}, "radii farther apart than tol are no copies"},
        {{0.499, 0.501, 0.5005}, 0.01, true, {0.5, 0.5, 0.5005}, "half the area: no copy"},
    };
    for (const Case& c : cases) {
        Plate pl = plate(c.radii, 0.5, c.half_wall);
        harmonize_copies(pl.p, c.tol);
        const std::vector<double> got = hole_radii(pl.p, c.radii.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.after[i]) << c.why << ", hole " << i;
    }
}

}  // namespace

}  // namespace facet_harmonize_copies_test
