#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_api.hpp"
#include "icosphere.hpp"
#include "mesh_builders.hpp"
#include "qel/facet/mesh/decimate.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_decimate_test {

namespace {

using qel::test::core;

struct DecimateApi {
    std::int32_t (*decimate)(double);
    std::int32_t (*decimate_to)(double);
};

const DecimateApi& api() {
    static const DecimateApi a{qel::test::host().fn<std::int32_t(double)>("decimate"),
                               qel::test::host().fn<std::int32_t(double)>("decimate_to")};
    return a;
}

std::int32_t load_mesh(const qel::facet::FacetMesh& mesh) {
    return core().load(qel::test::binary_stl(qel::test::stl_triangles(mesh), "ball"));
}

// What decimate_mesh leaves of the installed mesh (host scale) for a target.
std::size_t direct_count(const std::vector<qel::test::StlTriangle>& tris, std::uint64_t target) {
    const auto welded = qel::facet::weld_facets(tris);
    return qel::facet::decimate_mesh(welded.vertices, welded.triangles, target,
                                     std::numeric_limits<double>::infinity())
        .triangles.size();
}

TEST(DecimateExports, AreExportedAndNeedAMesh) {
    ASSERT_NE(api().decimate, nullptr);
    ASSERT_NE(api().decimate_to, nullptr);
    ASSERT_EQ(core().load(std::string_view("not an stl")), -1);  // a failed parse leaves no mesh
    EXPECT_EQ(api().decimate(1.0), -1);
    EXPECT_EQ(api().decimate_to(0.5), -1);
}

TEST(DecimateExports, DecimateToAQuarterOfAnIcosphere) {
    ASSERT_EQ(load_mesh(qel::test::icosphere_mesh(5, 10.0)), 20480);
    EXPECT_EQ(api().decimate_to(0.25), 5120);
    EXPECT_EQ(core().tri_count(), 5120u);
    // The installed triangles carry no normal; the display normals are recomputed.
    const float* n = core().normals();
    for (std::uint32_t i = 0; i < 5120; ++i)
        ASSERT_NEAR(std::hypot(n[3 * i], n[3 * i + 1], n[3 * i + 2]), 1.0, 1e-5) << i;
}

TEST(DecimateExports, DecimateToAsksForTheCeilingOfTheShare) {
    // 1001 welded triangles: an icosphere with 279 triangles cut away.
    auto mesh = qel::test::icosphere_mesh(3, 10.0);
    mesh.triangles.resize(1001);
    mesh.origin.resize(1001);
    const auto tris = qel::test::stl_triangles(mesh);
    ASSERT_EQ(qel::facet::weld_facets(tris).triangles.size(), 1001u);
    ASSERT_EQ(direct_count(tris, 501), 501u);
    ASSERT_EQ(load_mesh(mesh), 1001);
    EXPECT_EQ(api().decimate_to(0.5), 501);
    // A negative or NaN share asks for 0 triangles.
    const std::size_t floor = direct_count(tris, 0);
    for (double share : {-0.5, std::nan("")}) {
        ASSERT_EQ(load_mesh(mesh), 1001);
        EXPECT_EQ(api().decimate_to(share), static_cast<std::int32_t>(floor)) << share;
    }
}

TEST(DecimateExports, DecimateInstallsOnlyAStrongReduction) {
    // A box cannot be thinned within a small error: the count comes back unchanged
    // and the model stays.
    ASSERT_EQ(core().load(qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {10, 10, 10}))), 12);
    ASSERT_GT(core().convert(0.1, 30.0, 0x0f), 0);
    const std::string step = core().step_text();
    ASSERT_FALSE(step.empty());
    const std::uint32_t keep[] = {0, 1, 2};
    ASSERT_EQ(core().select(keep, 3), 0);
    EXPECT_EQ(api().decimate(0.01), 12);
    EXPECT_EQ(core().step_text(), step);

    // A tolerance that is not a number would set no bound: refused, nothing changes.
    EXPECT_EQ(api().decimate(std::nan("")), -1);
    EXPECT_EQ(core().tri_count(), 12u);
    EXPECT_EQ(core().step_text(), step);

    // A loose bound on a dense sphere keeps far fewer than 30 percent: installed.
    ASSERT_EQ(load_mesh(qel::test::icosphere_mesh(3, 10.0)), 1280);
    ASSERT_GT(core().convert(0.5, 30.0, 0x0f), 0);
    const std::int32_t thinned = api().decimate(50.0);
    EXPECT_GT(thinned, 0);
    EXPECT_LE(10 * thinned, 3 * 1280);
    EXPECT_EQ(core().tri_count(), static_cast<std::uint32_t>(thinned));
    EXPECT_EQ(core().step_len(), 0u);
    EXPECT_EQ(core().undo_len(), 0u);
}

}  // namespace

}  // namespace capi_decimate_test
