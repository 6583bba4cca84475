// Face region lookup on a converted coarse cylinder: its side strips form one
// row of thin planes (class byte 0), its caps are plain planes.
#include <gtest/gtest.h>

#include "dovrakin_core.h"
#include "face_region.hpp"
#include "mesh_builders.hpp"
#include "state.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_face_region_test {

namespace {

using dovrakin::face_region;
using dovrakin::state;

class FaceRegion : public ::testing::Test {
protected:
    void SetUp() override {
        tris = qel::test::stl_triangles(qel::test::cylinder_mesh(24, 1.0, 2.5, 1));
        const auto bytes = qel::test::binary_stl(tris);
        ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), static_cast<int>(tris.size()));
    }
    // An STL triangle of the given class byte after conversion.
    std::uint32_t triangle_of_class(std::uint8_t kind) const {
        for (std::uint32_t t = 0; t < tris.size(); ++t)
            if (tri_kinds_ptr()[t] == kind) return t;
        ADD_FAILURE() << "no triangle of class " << int(kind);
        return 0;
    }
    std::vector<qel::stl::StlTriangle> tris;
};

// Flags without the round kinds and without free-form work (0x0C): the side
// strips stay planes.
TEST_F(FaceRegion, StripGivesItsWholeRowAndCapGivesItself) {
    EXPECT_FALSE(face_region(state(), 0));  // no model yet
    ASSERT_GT(convert(0.05, 1.0, 0x0C), 0);
    const auto row = face_region(state(), triangle_of_class(0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size(), 24u);
    for (const auto f : *row) EXPECT_EQ(state().model->polyhedron.tris[f].size(), 2u);

    const std::uint32_t cap_tri = triangle_of_class(5);
    const auto cap = face_region(state(), cap_tri);
    ASSERT_TRUE(cap);
    ASSERT_EQ(cap->size(), 1u);
    EXPECT_EQ(*cap->begin(), face_ids_ptr()[cap_tri]);
    EXPECT_FALSE(face_region(state(), static_cast<std::uint32_t>(tris.size())));  // beyond the mesh
}

TEST_F(FaceRegion, TriangleOutsideTheSelectionGivesNothing) {
    std::vector<std::uint32_t> some;
    for (std::uint32_t t = 0; t < tris.size(); t += 2) some.push_back(t);
    ASSERT_EQ(dovrakin_select(some.data(), static_cast<std::uint32_t>(some.size())), 0);
    ASSERT_GE(convert(0.05, 1.0, 0x2F), 0);
    EXPECT_FALSE(face_region(state(), 1));
}

}  // namespace

}  // namespace session_face_region_test
