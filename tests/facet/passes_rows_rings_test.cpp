// Dissolving row rings: a cylinder band between two tori whose triangles lie
// on one torus or the other goes, the tori meeting at the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

namespace qel::facet::facet_passes_rows_rings_test {
namespace {

using test::arc_profile;
using test::cap_plane;

constexpr unsigned segments = 24;
constexpr Id tube_1 = 1, band = 2, tube_2 = 3;

// Rings 0-3 on the tube (R 10, r 2) up to its outer equator, rings 3-7 on the
// tube (R 14, r 2) from its inner equator up. Rows 0, 1: torus 1; rows 2-4: the
// cylinder band (row 2 on torus 1, rows 3, 4 on torus 2); rows 5, 6: torus 2.
test::RevolvedMesh ring_mesh() {
    auto profile = arc_profile(10, 0, 2, -90, 0, 3);
    const auto upper = arc_profile(14, 0, 2, 150, 60, 3);
    profile.insert(profile.end(), upper.begin(), upper.end());
    return test::revolved_mesh(profile, segments);
}

Polyhedron ring_solid(const test::RevolvedMesh& m, Labels labels) {
    std::vector<step::Surface> surfaces{cap_plane(m, false), step::Torus{{0, 0, 0}, {0, 0, 1}, 10, 2},
                                        step::Cylinder{{0, 0, 0}, {0, 0, 1}, 12},
                                        step::Torus{{0, 0, 0}, {0, 0, 1}, 14, 2}, cap_plane(m, true)};
    // Label 5, where used, is a further piece of torus 2.
    if (std::find(labels.begin(), labels.end(), 5) != labels.end()) surfaces.push_back(surfaces[3]);
    return test::labelled_solid(m, labels, surfaces);
}

Labels ring_labels(const test::RevolvedMesh& m) { return test::row_labels(m, 0, {1, 1, 2, 2, 2, 3, 3}, 4); }

TEST(PassesRowsRings, BandBetweenTwoToriDissolves) {
    const auto m = ring_mesh();
    Polyhedron p = ring_solid(m, ring_labels(m));
    const std::vector<Id> band_tris = p.tris[band];
    const std::string out = test::traced([&] { dissolve_row_planes(p, 0.05); });
    EXPECT_EQ(out, "row ring 2 into {1, 3}: Ok(())\n");
    EXPECT_FALSE(p.faces[band].has_value());
    EXPECT_TRUE(p.tris[band].empty());
    EXPECT_TRUE(bad_edges(p.faces).empty());
    // Torus 1 takes row 2, torus 2 rows 3 and 4; they meet at ring 3.
    EXPECT_EQ(p.tris[tube_1].size(), 3 * 2 * segments);
    EXPECT_EQ(p.tris[tube_2].size(), 4 * 2 * segments);
    EXPECT_TRUE(std::is_sorted(p.tris[tube_1].begin(), p.tris[tube_1].end()));
    EXPECT_TRUE(std::binary_search(p.tris[tube_1].begin(), p.tris[tube_1].end(), m.quad(2, 0)));
    EXPECT_TRUE(std::binary_search(p.tris[tube_2].begin(), p.tris[tube_2].end(), m.quad(3, 0)));
    for (const Id g : {tube_1, tube_2})
        for (const step::Loop& loop : p.faces[g]->loops) EXPECT_EQ(loop.size(), segments);
}

TEST(PassesRowsRings, RefusalsLeaveTheModelAsItWas) {
    const auto m = ring_mesh();
    struct Case {
        const char* why;
        std::function<void(CarrierList&, Polyhedron&)> change;
    };
    auto carry_quad = [&](CarrierList& c, std::size_t row, unsigned s, Id g) {
        for (auto& [t, carrier] : c)
            if (t == m.quad(row, s) || t == m.quad(row, s) + 1) carrier = g;
    };
    const Case cases[] = {
        {"not between two", [](CarrierList& c, Polyhedron&) { c[5].second = 0; }},
        {"seam not one cycle", [](CarrierList& c, Polyhedron&) { for (auto& e : c) e.second = tube_1; }},
        {"seam in pieces",
         [&](CarrierList& c, Polyhedron&) {
             for (auto& e : c) e.second = tube_1;
             carry_quad(c, 3, 2, tube_2);
             carry_quad(c, 3, 9, tube_2);
         }},
        // A model with a faulty edge elsewhere: the sound edit is refused.
        {"a ring would be invalid",
         [](CarrierList&, Polyhedron& p) {
             const Id v = p.vertices.size();
             p.vertices.insert(p.vertices.end(), {{50, 0, 0}, {51, 0, 0}, {50, 1, 0}});
             add_face_from_nodes(p, step::Plane{{50, 0, 0}, {0, 0, 1}}, {{v, v + 1, v + 2}}, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Polyhedron p = ring_solid(m, ring_labels(m));
        auto carriers = row_carriers(p, edge_faces(p.faces), band);
        ASSERT_TRUE(carriers.has_value());
        c.change(*carriers, p);
        const Polyhedron before = clone_polyhedron(p);
        const step::Face copy = *p.faces[band];
        std::string out;
        std::optional<std::string> refusal;
        out = test::traced([&] { refusal = dissolve_row_ring(p, band, copy, *carriers, {tube_1, tube_2}); });
        EXPECT_EQ(refusal, std::optional<std::string>(c.why));
        EXPECT_EQ(out, std::string("row ring 2 into {1, 3}: Err(\"") + c.why + "\")\n");
        std::string what;
        EXPECT_TRUE(test::same_solid(p, before, &what)) << what;
    }
}

TEST(PassesRowsRings, LoopBetweenSeveralFaces) {
    const auto m = ring_mesh();
    Labels labels = ring_labels(m);
    test::label_quad(m, labels, 5, 0, 5);  // a piece of torus 2 of its own beside the band
    Polyhedron p = ring_solid(m, labels);
    const std::string out = test::traced([&] { dissolve_row_planes(p, 0.05); });
    EXPECT_EQ(out, "row ring 2 into {1, 3}: Err(\"a loop between several faces\")\n");
    EXPECT_TRUE(p.faces[band].has_value());
}

TEST(PassesRowsRings, FacesThatAreNoRingsStaySilent) {
    const auto m = ring_mesh();
    // The band over rows 2 and 3 only, row 4 part of torus 2: rows 3 and 4 alike.
    Polyhedron p = ring_solid(m, test::row_labels(m, 0, {1, 1, 2, 3, 3, 3, 3}, 4));
    // Row 2 of the band lies on torus 1 and row 3 on torus 2, but one corner
    // of row 3 moved 0.0011 off both tori leaves a triangle without carrier.
    const Id v = m.ring_vertex(3, 4);
    p.vertices[v][0] *= 1 + 0.0011 / 12;
    p.vertices[v][1] *= 1 + 0.0011 / 12;
    const std::string out = test::traced([&] { dissolve_row_planes(p, 0.05); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(p.faces[band].has_value());
}

}  // namespace
}  // namespace qel::facet
