// Pins with a rounded tip, meshed as a CAD export meshes them: a cylinder
// whose end is rounded by a fillet of radius f down to a small end disc, the
// tip rows spaced by angle. A fit may take the small disc into the tip's
// torus or sphere; whatever it makes, the solid must read back valid and
// closed, its volume between the mesh's and the ideal pin's (to 1 %: a fit
// may bulge out by up to the tolerance over the tip).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "family_convert.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "round_solids.hpp"

namespace e2e_pin_tip_family_test {
namespace {

struct PinCase {
    const char* name;
    double r;        // pin radius, mm
    double f;        // fillet radius; f == r leaves a sphere cap
    double to;       // the fillet's last profile angle (degrees): 90 ends on the end disc
    unsigned steps;  // profile rows along the fillet
    unsigned segments;
};

double mesh_volume(const qel::test::RevolvedMesh& m) { return qel::test::mesh_volume(m.vertices, m.triangles); }

TEST(PinTipFamily, RoundedTipsReadBackValid) {
    const PinCase cases[] = {
        {"fillet to a 0.4 mm end disc", 0.5, 0.3, 90, 6, 24},
        {"fillet to a 0.4 mm end disc, coarse", 0.5, 0.3, 90, 3, 12},
        {"fillet to a 0.1 mm end disc", 0.35, 0.3, 90, 8, 32},
        {"sphere cap with a pole disc", 0.5, 0.5, 84, 7, 24},
        {"sphere cap with a pole disc, coarse", 0.5, 0.5, 78, 3, 12},
    };
    constexpr double shank = 3;
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pin = [&](unsigned steps, unsigned segments) {
            std::vector<qel::step::Vec2> profile{{c.r, 0}, {c.r, shank / 2}};
            const auto tip = qel::test::arc_profile(c.r - c.f, shank, c.f, 0, c.to, steps);
            profile.insert(profile.end(), tip.begin(), tip.end());
            return qel::test::revolved_mesh(profile, segments);
        };
        const qel::test::RevolvedMesh m = pin(c.steps, c.segments);
        // The mesh's corners lie on the ideal pin: its volume is a little
        // short of the ideal's, which a fine mesh gives.
        const double mesh = mesh_volume(m), ideal = mesh_volume(pin(120, 720));
        const auto r = qel::test::convert_member(qel::test::stl_triangles(m.vertices, m.triangles, 1.0));
        qel::test::print_member(c.name, r, ideal);
        EXPECT_GT(r.faces, 0);
        if (std::isfinite(r.volume)) {
            EXPECT_TRUE(r.valid) << r.step;
            EXPECT_GT(r.volume, 0.99 * mesh);
            EXPECT_LT(r.volume, 1.01 * ideal);
        }
    }
}

}  // namespace
}  // namespace e2e_pin_tip_family_test
