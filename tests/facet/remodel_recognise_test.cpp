// Refusals of recognising a region again, on the first polyhedron of a plate
// with a hole (its wall a ring of plane strips) and on a cube.
#include <gtest/gtest.h>

#include <variant>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/recognise_region.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_remodel_recognise_test {

using namespace qel::facet;
namespace step = qel::step;

namespace {

constexpr double kTol = 0.005;

// A 20 x 20 x 4 mm plate with a hole of diameter 12 mm (32 sides), as planar
// faces; the id of one strip of the hole wall.
struct StripPlate {
    Polyhedron p;
    Id strip = 0;
};

StripPlate strip_plate() {
    const auto mesh = qel::test::plate_with_holes_mesh(1, 32, 2.0, 0.6, 0.4);
    StripPlate out{build_polyhedron(mesh.vertices, mesh.triangles, kTol), 0};
    for (const Id f : qel::test::all_faces(out.p)) {
        const auto& n = std::get<step::Plane>(out.p.faces[f]->surface).normal;
        const auto& o = std::get<step::Plane>(out.p.faces[f]->surface).origin;
        if (std::abs(n[2]) < 0.5 && o[0] > 0.2 && o[0] < 1.8 && o[1] > 0.2 && o[1] < 1.8) out.strip = f;
    }
    return out;
}

}  // namespace

TEST(RecogniseRegion, RefusalsLeaveTheSolid) {
    // Planes not kept, no recognition flags: the wall strips alone find nothing
    // but planes, and the solid stays as it was.
    StripPlate again = strip_plate();
    const Polyhedron before = clone_polyhedron(again.p);
    const auto planes = recognise_region(again.p, {again.strip}, 0, kTol, 1.0, 0x00, false, 0.01);
    ASSERT_TRUE(std::holds_alternative<std::string>(planes));
    EXPECT_EQ(std::get<std::string>(planes), "no shape but planes");
    EXPECT_TRUE(qel::test::same_solid(again.p, before));
}

TEST(RecogniseRegion, FacesWithoutTrianglesAreRefused) {
    Polyhedron cube = qel::test::cube_polyhedron(2.0);
    for (auto& list : cube.tris) list.clear();
    const auto r = recognise_region(cube, {0}, 3, kTol, 1.0, 0x01, true, 0.01);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "no triangles");
}

}  // namespace facet_remodel_recognise_test
