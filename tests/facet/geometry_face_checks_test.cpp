#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/polyhedron.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_face_checks_test {

namespace {

using namespace qel::facet;

// A prism over 4,096 sides: its two caps spread their own checks, its sides
// weigh enough together to go to the workers. Whatever the worker count, the
// faces come back ascending, each with its own answer, removed slots left out.
TEST(FaceChecks, LiveFacesComeBackAscendingWhateverTheWorkers) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(4096), 1);
    ASSERT_TRUE(spreads_its_check(p, 0));
    ASSERT_FALSE(spreads_its_check(p, 2));
    remove_face(p, 3);
    std::vector<Id> expected;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (f != 3 && f % 3 == 0) expected.push_back(f);
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        std::atomic<std::size_t> calls{0};
        EXPECT_EQ(live_faces_where(p,
                                   [&](Id f) {
                                       ++calls;
                                       return f % 3 == 0;
                                   }),
                  expected);
        EXPECT_EQ(calls.load(), p.faces.size() - 1);  // every live face once
        const std::vector<Id> faces{5, 0, 7, 1};
        EXPECT_EQ(run_face_checks(p, faces, [&](std::size_t k) { return faces[k] < 2; }),
                  (std::vector<char>{0, 1, 0, 1}));
    }
}

}  // namespace
}  // namespace facet_geometry_face_checks_test
