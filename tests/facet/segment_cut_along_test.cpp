// Cutting faces along a line of mesh vertices: the refusals, carrying a loose
// end on, a cut that splits a face, and handing sliver triangles to the part
// beside them. Flat grids of unit cells (4 x 4, faces 0 and 1 split at x = 2)
// and a band of a tube.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/segment/apply_segments.hpp"
#include "qel/facet/segment/cut_along.hpp"
#include "retooth_solids.hpp"
#include "trace_capture.hpp"

namespace qel::facet::facet_segment_cut_along_test {
namespace {

constexpr unsigned kCols = 4;

Id v(unsigned i, unsigned j) { return test::grid_vertex(kCols, i, j); }

std::string refusal(Polyhedron& p, const std::vector<std::vector<Id>>& line) {
    const auto result = cut_along(p, line, 0.01);
    const auto* why = std::get_if<std::string>(&result);
    return why ? *why : "cut";
}

TEST(CutAlong, Refusals) {
    struct Case {
        const char* what;
        std::vector<std::vector<Id>> line;
        const char* why;
    };
    const Case cases[] = {
        {"no line", {}, "the line runs along borders only"},
        {"single vertices", {{v(1, 1)}, {v(1, 2)}}, "the line runs along borders only"},
        {"between the faces", {{v(2, 0), v(2, 1), v(2, 2)}}, "the line runs along borders only"},
        {"around one triangle", {{v(0, 1), v(1, 1), v(1, 2), v(0, 1)}}, "the line only clips the face"},
        // (1, 1) is first met at the end of a line that is no mesh edge: no way back to take the direction from.
        {"no way back", {{v(0, 3), v(1, 1)}, {v(1, 1), v(1, 0)}}, "the line ends inside the faces it runs through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = test::grid_pair(kCols, kCols, 2);
        EXPECT_EQ(refusal(p, c.line), c.why);
    }
    Polyhedron p = test::grid_pair(kCols, kCols, 2);
    const std::string trace = test::traced([&] { refusal(p, cases[4].line); });
    EXPECT_NE(trace.find("  extend " + std::to_string(v(1, 1)) + ": no way back"), std::string::npos) << trace;
}

// One cut along the length of a band from rim to rim only opens it.
TEST(CutAlong, RingIsOnlyOpened) {
    Polyhedron p;
    test::add_tube(p, 8, 0, 0, 1, 1, step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1});
    EXPECT_EQ(refusal(p, {{0, 8}}), "the face is a ring: one cut only opens it");
}

// A line from the rim stopping inside face 0 is carried on in its direction to
// the far rim: the face becomes two faces, and the in-cut mark is gone after.
TEST(CutAlong, CarriesALooseEndToTheRim) {
    Polyhedron p = test::grid_pair(kCols, kCols, 2);
    const auto result = cut_along(p, {{v(0, 2), v(1, 2)}}, 0.01);
    ASSERT_TRUE(std::holds_alternative<LineCut>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<LineCut>(result).faces_cut, 1u);
    EXPECT_FALSE(in_cut());
    std::size_t live = 0;
    for (const auto& f : p.faces) live += f.has_value();
    EXPECT_EQ(live, 3u);
    // The two halves of face 0: the cells of rows 0 and 1, and those of rows 2 and 3.
    auto face_of = [&](Id t) {
        for (std::size_t f = 0; f < p.faces.size(); ++f)
            if (p.faces[f] && std::find(p.tris[f].begin(), p.tris[f].end(), t) != p.tris[f].end()) return f;
        return p.faces.size();
    };
    const std::vector<Id> below{0, 1, 2, 3, 8, 9, 10, 11}, above{16, 17, 18, 19, 24, 25, 26, 27};
    for (const Id t : below) EXPECT_EQ(face_of(t), face_of(0)) << t;
    for (const Id t : above) EXPECT_EQ(face_of(t), face_of(16)) << t;
    EXPECT_NE(face_of(0), face_of(16));
    EXPECT_EQ(p.tris[face_of(0)].size() + p.tris[face_of(16)].size(), 16u);
}

// A part whose corner angles at a vertex sum to under 2.5 degrees hands its
// triangles there to the part beside it; a part left empty is dropped.
TEST(SettleSlivers, HandsSliverCornersToTheNeighbour) {
    Polyhedron p(Points{{0, 0, 0}, {10, 0, 0}, {10, 0.1, 0}, {0, 5, 0}, {-5, 0, 0}});
    p.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    // Triangle 0 has a corner of about 0.6 degrees at vertex 0.
    EXPECT_EQ(settle_slivers(p, {{0}, {1}}), (std::vector<std::vector<Id>>{{1, 0}}));
    EXPECT_EQ(settle_slivers(p, {{1}, {2}}), (std::vector<std::vector<Id>>{{1}, {2}}));
    // The target is the part with the larger sum at the vertex (90 degrees against 89.4).
    EXPECT_EQ(settle_slivers(p, {{0}, {1}, {2}}), (std::vector<std::vector<Id>>{{1}, {2, 0}}));
}

}  // namespace
}  // namespace qel::facet
