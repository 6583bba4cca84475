#include <gtest/gtest.h>

#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "qel/facet/passes/smooth_teeth.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "round_solids.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_smooth_teeth_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kTol = 0.01;

step::Surface straight_pipe() {
    step::Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    pipe.r = 1;
    pipe.ref_dir = {1, 0, 0};
    pipe.phi = {-std::numbers::pi, std::numbers::pi};
    return pipe;
}

// A cylinder r 1 from z = 0 to 1 in 4 rows of 16 quads: faces 0 bottom, 1 the
// lower two rows on a pipe, 2 the upper two rows on a cylinder, 3 top.
struct Teeth {
    qel::test::RevolvedMesh m = qel::test::revolved_mesh({{1, 0}, {1, 0.25}, {1, 0.5}, {1, 0.75}, {1, 1}}, 16);
    qel::facet::Labels labels = qel::test::row_labels(m, 0, {1, 1, 2, 2}, 3);
    // The upper triangle of a quad of row 1 joins the cylinder face; the lower
    // one of a quad of row 2 joins the pipe face.
    void tooth_up(unsigned s) { labels[m.quad(1, s) + 1] = 2; }
    void tooth_down(unsigned s) { labels[m.quad(2, s)] = 1; }
    Polyhedron solid(const step::Surface& lower) const {
        return qel::test::labelled_solid(m, labels,
                                         {qel::test::cap_plane(m, false), lower, step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1},
                                          qel::test::cap_plane(m, true)});
    }
    // The face ids holding the triangles of rows 0-1 and of rows 2-3.
    std::pair<std::set<Id>, std::set<Id>> owners(const Polyhedron& p) const {
        std::pair<std::set<Id>, std::set<Id>> out;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f])
                for (Id t : p.tris[f])
                    if (t < m.quad(4, 0)) (t < m.quad(2, 0) ? out.first : out.second).insert(f);
        return out;
    }
};

TEST(SmoothTeeth, TeethAlongAPipeGoBackGroupByGroup) {
    Teeth t;
    t.tooth_up(3);
    t.tooth_down(10);
    Polyhedron p = t.solid(straight_pipe());
    std::uint64_t groups = 0;
    const std::string out = qel::test::traced([&] { groups = qel::facet::smooth_teeth(p, kTol); });
    EXPECT_EQ(groups, 2u) << out;
    // The second group finds the two faces under the ids the first rebuild gave.
    EXPECT_NE(out.find("teeth 1 tris, faces [1, 2]: Ok([4, 5])\nteeth 1 tris, faces [4, 5]: Ok("), std::string::npos)
        << out;
    const auto [lower, upper] = t.owners(p);
    ASSERT_EQ(lower.size(), 1u);
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<step::Pipe>(p.faces[*lower.begin()]->surface));
    EXPECT_TRUE(std::holds_alternative<step::Cylinder>(p.faces[*upper.begin()]->surface));
}

TEST(SmoothTeeth, WithoutAPipeNothingMoves) {
    Teeth t;
    t.tooth_up(3);
    Polyhedron p = t.solid(step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1});
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    EXPECT_EQ(qel::facet::smooth_teeth(p, kTol), 0u);
    EXPECT_TRUE(qel::test::same_solid(before, p));
}

// The pipeline's counts of the late fillet and tooth steps, with the tooth
// smoothing switched off.
TEST(SmoothTeeth, PipelineTracesItsCountsAlsoWhenSwitchedOff) {
    const qel::test::ScopedEnv off("QF_NO_TEETH", "");
    Polyhedron p;
    const std::string out = qel::test::traced([&] { qel::facet::run_pipeline(p, 0.01, 1.0, 0x2F); });
    for (const char* line : {"smooth_teeth: 0 pairs\n", "plane fillets: 0\n", "take_islands: 0\n", "fillet_caps: 0 caps\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace

}  // namespace facet_passes_smooth_teeth_test
