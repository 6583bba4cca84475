// Join of round rows: a torus face takes the coaxial cylinder and cone rows
// whose profile stays on its tube; a plane between two curved faces is cut and
// merged into them.
#include <gtest/gtest.h>

#include <cmath>

#include "journal_check.hpp"
#include "qel/facet/passes/round_rows.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

namespace qel::facet::facet_passes_rows_join_test {
namespace {

using test::arc_profile;
using test::cap_plane;
using test::revolved_mesh;

constexpr double tol = 0.05;
constexpr Id torus_face = 3;

struct StripCase {
    const char* name;
    step::Vec3 cone_axis;      // of the cone row beside the torus
    step::Vec3 cylinder_shift; // of the origin of the outer cylinder row
    double first_ring_drop;    // moves the outermost ring off the tube
    std::uint64_t rows;        // rows joined
    std::uint64_t cylinders;   // cylinder counter after the pass (5 before)
    std::uint64_t cones;       // cone counter after the pass (2 before)
    std::size_t mesh_rows;     // rows of quads the joined face covers
};

// Rings on the tube (R 10, r 2) from -60 to 60 degrees: two cylinder rows
// (faces 1, 2), the torus (3) over four rows, a cone (4) over two rows.
Polyhedron strip(const StripCase& c) {
    auto profile = arc_profile(10, 0, 2, -60, 60, 8);
    profile[0][1] -= c.first_ring_drop;
    const auto m = revolved_mesh(profile, 48);
    const auto labels = test::row_labels(m, 0, {1, 2, 3, 3, 3, 3, 4, 4}, 5);
    return test::labelled_solid(m, labels,
                                {cap_plane(m, false), step::Cylinder{c.cylinder_shift, {0, 0, 1}, 11},
                                 step::Cylinder{{0, 0, 0}, {0, 0, 1}, 11.8}, step::Torus{{0, 0, 0}, {0, 0, 1}, 10, 2},
                                 step::Cone{{0, 0, 0}, c.cone_axis, 9, -0.5}, cap_plane(m, true)});
}

TEST(PassesRowsJoin, TorusTakesTheRowsOnItsTube) {
    const double tilt = std::sqrt(1 - 0.99999 * 0.99999);
    const StripCase cases[] = {
        {"all rows", {0, 0, 1}, {0, 0, 0}, 0, 3, 3, 1, 8},
        {"tilted cone", {tilt, 0, 0.99999}, {0, 0, 0}, 0, 2, 3, 2, 6},
        {"cylinder axis off the centre", {0, 0, 1}, {0, 11 * tol, 0}, 0, 2, 4, 1, 7},
        {"cylinder axis barely off", {0, 0, 1}, {0, 9 * tol, 0}, 0, 3, 3, 1, 8},
        {"row on another tube", {0, 0, 1}, {0, 0, 0}, 0.1, 2, 4, 1, 7},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = strip(c);
        RecognitionResult result;
        result.cylinders = 5;
        result.cones = 2;
        result.tori = 1;
        const std::string out = test::traced([&] { join_round_rows(p, tol, result); });
        EXPECT_EQ(out, "  round rows: torus 3 + " + std::to_string(c.rows) + " rows -> R 100.000 r 20.000\n");
        EXPECT_EQ(result.cylinders, c.cylinders);
        EXPECT_EQ(result.cones, c.cones);
        EXPECT_EQ(result.tori, 1u);
        ASSERT_FALSE(p.faces[torus_face].has_value());
        const auto& joined = p.faces.back();
        ASSERT_TRUE(joined.has_value());
        // Every corner lies on the torus, so its own surface is kept.
        EXPECT_EQ(joined->surface, (step::Surface{step::Torus{{0, 0, 0}, {0, 0, 1}, 10, 2}}));
        EXPECT_EQ(p.tris.back().size(), 2 * 48 * c.mesh_rows);
        EXPECT_TRUE(bad_edges(p.faces).empty());
    }
}

TEST(PassesRowsJoin, NoCoaxialRowNoTrace) {
    Polyhedron p = strip({"", {1, 0, 0}, {1, 0, 0}, 0, 0, 0, 0, 0});
    // Both cylinder rows off the axis too: no row is coaxial.
    std::get<step::Cylinder>(p.faces[2]->surface).origin = {1, 0, 0};
    RecognitionResult result;
    result.cylinders = 5;
    const std::string out = test::traced([&] { join_round_rows(p, tol, result); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(result.cylinders, 5u);
    EXPECT_TRUE(p.faces[torus_face].has_value());
}

// The torus surface lies 0.3 off the tube the mesh has (r 2): a shift within
// 0.25 r is allowed from four rings on, not with three.
TEST(PassesRowsJoin, AllowanceGrowsWithTheRings) {
    for (const std::size_t torus_rows : {1u, 2u}) {
        SCOPED_TRACE(torus_rows);
        const auto m = revolved_mesh(arc_profile(10, 0, 2, -30, 30, torus_rows + 1), 48);
        std::vector<std::uint64_t> rows(torus_rows, 2);
        rows.insert(rows.begin(), 1);
        const auto labels = test::row_labels(m, 0, rows, 3);
        Polyhedron p = test::labelled_solid(m, labels,
                                            {cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 11.8},
                                             step::Torus{{0, 0, 0}, {0, 0, 1}, 10.3, 2}, cap_plane(m, true)});
        RecognitionResult result;
        result.cylinders = 1;
        join_round_rows(p, tol, result);
        if (torus_rows == 1) {
            EXPECT_TRUE(p.faces[2].has_value());
            EXPECT_EQ(result.cylinders, 1u);
            continue;
        }
        EXPECT_FALSE(p.faces[2].has_value());
        EXPECT_EQ(result.cylinders, 0u);
        // The corners are off the stored torus: the joined face gets the fitted one.
        const auto& t = std::get<step::Torus>(p.faces.back()->surface);
        EXPECT_NEAR(t.major, 10, 1e-6);
        EXPECT_NEAR(t.minor, 2, 1e-6);
    }
}

}  // namespace
}  // namespace qel::facet
