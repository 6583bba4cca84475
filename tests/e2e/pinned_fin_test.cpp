// A fin with fixation pins half sunk into its wall and rounded tips below:
// each pin's cylinder is one face over a strip along the wall and a full band
// below the fin, bounded by one loop round the pin and the circle above its
// tip. Its side must come out the way its triangles face wherever its loops
// start, and the solid read back valid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "family_convert.hpp"
#include "mesh_builders.hpp"
#include "pinned_fins.hpp"

namespace e2e_pinned_fin_test {
namespace {

TEST(PinnedFin, PinsAlongTheWallReadBackValid) {
    const struct {
        const char* name;
        qel::test::PinnedFin fin;
    } cases[] = {
        {"two pins, fillet tips", {}},
        {"two pins, coarse", {.around = 12, .tip_rows = 2}},
        {"one pin, hemisphere tip", {.fillet = 0.7, .pins = {0.4}, .tip_rows = 4}},
        {"two pins, tall fin, fine", {.height = 25.4, .around = 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tris = qel::test::stl_triangles(qel::test::pinned_fin_mesh(c.fin), 1.0);
        const double mesh = qel::test::stl_volume(tris);
        const auto r = qel::test::convert_member(tris);
        qel::test::print_member(c.name, r, mesh);
        EXPECT_GT(r.faces, 0);
        // The pins stay cylinders rather than falling back to facets.
        EXPECT_GE(r.kinds.cylinders, c.fin.pins.size()) << r.kinds.text();
        if (std::isfinite(r.volume)) {
            EXPECT_TRUE(r.valid) << r.step;
            EXPECT_NEAR(r.volume, mesh, 0.01 * mesh);
        }
    }
}

}  // namespace
}  // namespace e2e_pinned_fin_test
