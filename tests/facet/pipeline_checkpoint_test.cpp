// The checkpoint's dumps switched at every call (QF_EDGE, QF_FACES, QF_AT with
// QF_NEAR and QF_LOOP), on the first polyhedron of a box of 10 mm.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipeline_checkpoint_test {

namespace {

using qel::facet::checkpoint;

qel::facet::Polyhedron box() {
    const auto mesh = qel::test::box_mesh({0, 0, 0}, {1, 1, 1});
    return qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, 0.005);
}

std::vector<std::string> dump(const qel::facet::Polyhedron& p, const char* var, const char* value) {
    setenv(var, value, 1);
    testing::internal::CaptureStderr();
    checkpoint(p, 0.005, "step");
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv(var);
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Checkpoint, NoSwitchPrintsNothingAndChangesNothing) {
    const auto p = box();
    const auto vertices = p.vertices;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    checkpoint(p, 0.005, "step");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p.vertices, vertices);
}

TEST(Checkpoint, EdgeIsReportedOncePerFaceThatUsesIt) {
    const auto p = box();
    auto lines = dump(p, "QF_EDGE", "0,0,0, 10 0 0");  // the empty piece after ", " is skipped
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("EDGE step: [\"", 0), 0u) << lines[0];
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '@'), 2);
    lines = dump(p, "QF_EDGE", "0 0 0 5 5 5");
    EXPECT_EQ(lines, std::vector<std::string>{"EDGE step: []"});
    EXPECT_TRUE(dump(p, "QF_EDGE", "0 0 0 5 5").empty());  // fewer than six numbers
}

TEST(Checkpoint, FaceListSkipsBadPiecesAndRepeatsIds) {
    const auto p = box();
    const auto lines = dump(p, "QF_FACES", "+0,1 ,x,0,99,-2");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_EQ(line.rfind("FACE step: 0 (2 tris) Plane", 0), 0u) << line;
}

TEST(Checkpoint, PointDumpsNameTheNearestFace) {
    const auto p = box();
    setenv("QF_NEAR", "4", 1);
    setenv("QF_LOOP", "", 1);
    const auto lines = dump(p, "QF_AT", "5 5 10.5");
    unsetenv("QF_NEAR");
    unsetenv("QF_LOOP");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("(2 tris) cross 0 fault None Plane"), std::string::npos) << lines[0];
    const auto count = [&](const char* head) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    };
    EXPECT_EQ(count("  LOOP step: \"line\""), 4);
    EXPECT_EQ(count("  NEAR step: tri "), 2);  // the two top triangles' centroids lie about 2.4 mm away
    // Without QF_AT the switches that depend on it print nothing.
    EXPECT_TRUE(dump(p, "QF_NEAR", "100").empty());
}

}  // namespace

}  // namespace facet_pipeline_checkpoint_test
