// The commit step's whole-model check: a face planted wrong in a converted
// model goes back to plane facets before the STEP text is written, the
// statistics count it, and the file still reads back as one valid closed solid.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <variant>

#include "commit.hpp"
#include "dovrakin_core.h"
#include "mesh_builders.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "state.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace session_sound_commit_test {
namespace {

// A plate with one round hole, converted; then the hole's cylinder face is
// wound backwards against its neighbours. It falls back to its facets, and
// the plane faces around it follow their border.
TEST(SoundCommit, FaceWoundBackwardsFallsBackToFacets) {
    const auto bytes =
        qel::test::binary_stl(qel::test::stl_triangles(qel::test::plate_with_holes_mesh(1, 16, 4, 1, 0.5)));
    ASSERT_GT(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    ASSERT_GT(convert(0.05, 1.0, 0x2F), 0);
    ASSERT_EQ(stats()[10], 0u);
    const std::uint32_t faces_before = stats()[5];
    dovrakin::Model m = dovrakin::clone_model(*dovrakin::state().model);
    auto& p = m.polyhedron;
    qel::facet::Id hole = p.faces.size();
    for (qel::facet::Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<qel::step::Cylinder>(p.faces[f]->surface)) hole = f;
    ASSERT_LT(hole, p.faces.size()) << "the hole became no cylinder";
    const std::size_t facets = qel::facet::face_tris(p.tris, hole).size();
    for (auto& loop : qel::facet::face_mut(p, hole).loops) loop = qel::facet::reversed_loop(loop);

    ASSERT_GT(dovrakin::install_model(dovrakin::state(), std::move(m)), 0);
    EXPECT_EQ(stats()[10], 1u);  // one face put back
    EXPECT_EQ(stats()[6], 1u);   // closed
    EXPECT_EQ(stats()[5], faces_before - 1 + facets);
    EXPECT_FALSE(dovrakin::state().model->polyhedron.faces[hole].has_value());
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no OpenCASCADE check program built";
    const qel::test::StepReport r = qel::test::read_back_solid(dovrakin::state().step);
    EXPECT_EQ(r.faces, static_cast<int>(faces_before - 1 + facets));
}

// A box whose STL triangles all face inwards is no void of anything: the
// commit turns it, and it reads back as a solid of the box's volume.
TEST(SoundCommit, BoxWoundInsideOutIsTurned) {
    auto triangles = qel::test::box_triangles({0, 0, 0}, {2, 3, 4});
    for (auto& t : triangles) std::swap(t.p2, t.p3);
    const auto bytes = qel::test::binary_stl(triangles);
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    EXPECT_EQ(stats()[6], 1u);  // closed
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no OpenCASCADE check program built";
    const qel::test::StepReport r = qel::test::read_back_solid(dovrakin::state().step);
    EXPECT_NEAR(r.volume, 24.0, 1e-6);
}

}  // namespace
}  // namespace session_sound_commit_test
