// Shells made into solids: voids named for the writer, and touching bodies
// taken apart before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "qel/step/step_writer.hpp"
#include "qel/step/touching_bodies.hpp"
#include "step_check.hpp"
#include "trace_capture.hpp"
#include "step_solids.hpp"

namespace qel::step::step_step_bodies_test {
namespace {

using qel::test::count_of;

// Boxes whose coincident vertices and straight edges are joined, as a welded
// mesh of bodies that touch leaves them: an edge two boxes share has four uses.
Brep welded_boxes(const std::vector<std::pair<Vec3, Vec3>>& boxes) {
    test::BrepBuilder b;
    for (const auto& [lo, hi] : boxes) test::add_box(b, lo, hi);
    Brep brep = std::move(b.brep);
    std::map<std::array<double, 3>, std::uint32_t> vertex_at;
    std::vector<std::uint32_t> vertex(brep.vertices.size());
    for (std::size_t v = 0; v < brep.vertices.size(); ++v)
        vertex[v] = vertex_at.try_emplace({brep.vertices[v][0], brep.vertices[v][1], brep.vertices[v][2]},
                                          static_cast<std::uint32_t>(v))
                        .first->second;
    // Each edge as the pair of its joined vertices, smaller first: uses of an
    // edge whose ends swap run the other way.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edge_at;
    std::vector<std::uint32_t> edge(brep.edges.size());
    std::vector<bool> swapped(brep.edges.size());
    for (std::uint32_t e = 0; e < brep.edges.size(); ++e) {
        const std::uint32_t a = vertex[brep.edges[e].a], z = vertex[brep.edges[e].b];
        swapped[e] = z < a;
        edge[e] = edge_at.try_emplace({std::min(a, z), std::max(a, z)}, e).first->second;
    }
    for (Face& face : brep.faces)
        for (Loop& loop : face.loops)
            for (EdgeUse& use : loop) {
                use.forward = use.forward != swapped[use.edge];
                use.edge = edge[use.edge];
            }
    for (const auto& [ends, e] : edge_at) {
        brep.edges[e].a = ends.first;
        brep.edges[e].b = ends.second;
    }
    return brep;
}

// What the text says of each face, in face order: its oriented edges (the
// EDGE_CURVE each refers to and its flag) and its sense.
struct FaceUses {
    std::vector<std::pair<std::string, bool>> edges;
    bool sense = false;
};
std::vector<FaceUses> face_uses(const std::string& text) {
    std::vector<FaceUses> out(1);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        const bool forward = line.find(",.T.)") != std::string::npos;
        if (line.find("=ORIENTED_EDGE('',*,*,") != std::string::npos) {
            const std::size_t ref = line.find(",*,*,") + 5;
            out.back().edges.emplace_back(line.substr(ref, line.find(',', ref) - ref), forward);
        } else if (line.find("=ADVANCED_FACE(") != std::string::npos) {
            out.back().sense = forward;
            out.emplace_back();
        }
    }
    out.pop_back();
    return out;
}

TEST(TouchingBodies, BodiesThatShareAnEdgeOrACornerAreTakenApart) {
    struct Case {
        const char* name;
        Vec3 second_lo;
        std::size_t split_edges;
    };
    for (const Case& c : {Case{"edge", {1, 1, 0}, 1}, Case{"corner", {1, 1, 1}, 0}}) {
        SCOPED_TRACE(c.name);
        const Vec3 hi{c.second_lo[0] + 1, c.second_lo[1] + 1, c.second_lo[2] + 1};
        const Brep brep = welded_boxes({{{0, 0, 0}, {1, 1, 1}}, {c.second_lo, hi}});
        ASSERT_EQ(face_shells(brep).size(), c.split_edges ? 1u : 2u);
        const auto apart = split_touching_bodies(brep);
        ASSERT_TRUE(apart);
        EXPECT_EQ(apart->split_edges.size(), c.split_edges);
        const auto shells = face_shells(apart->brep);
        ASSERT_EQ(shells.size(), 2u);
        EXPECT_EQ(shells[0], (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        // Each box has eight vertices of its own.
        const std::string text = write_step(apart->brep, "m", 0.01);
        EXPECT_EQ(count_of(text, "VERTEX_POINT("), 16u);
        EXPECT_EQ(count_of(text, "MANIFOLD_SOLID_BREP("), 2u);
        if (!qel::test::step_check_available()) continue;
        const auto report = qel::test::step_check(text);
        EXPECT_EQ(report.solids, 2);
        EXPECT_TRUE(report.valid);
        EXPECT_TRUE(report.closed);
        EXPECT_NEAR(report.volume, 2.0, 1e-9);
    }
    EXPECT_FALSE(split_touching_bodies(test::cube(1)));
    // An edge with a fifth use, of a face that belongs to neither box, is left
    // shared: the bodies there cannot be told apart.
    Brep odd = welded_boxes({{{0, 0, 0}, {1, 1, 1}}, {{1, 1, 0}, {2, 2, 1}}});
    std::vector<int> uses(odd.edges.size(), 0);
    for (const Face& face : odd.faces)
        for (const Loop& loop : face.loops)
            for (const EdgeUse& use : loop) ++uses[use.edge];
    const auto shared = static_cast<std::uint32_t>(std::find(uses.begin(), uses.end(), 4) - uses.begin());
    ASSERT_LT(shared, odd.edges.size());
    odd.faces.push_back({Plane{}, {{{shared, true}}}, std::nullopt});
    const auto kept = split_touching_bodies(odd);
    EXPECT_TRUE(!kept || kept->split_edges.empty());
}

TEST(Voids, ShellsNamedAsVoidsJoinTheirSolid) {
    test::BrepBuilder b;
    for (double s : {0.0, 10.0, 20.0}) test::add_box(b, {s, 0, 0}, {s + 1, 1, 1});
    const Brep brep = std::move(b.brep);
    constexpr std::size_t none = not_a_void;
    VoidOf void_of(18, none);
    std::fill(void_of.begin() + 6, void_of.begin() + 12, 0);   // the second box, a void of the first
    std::fill(void_of.begin() + 12, void_of.end(), 7);         // the third names a void: it stays a solid
    const auto solids = brep_solids(brep, void_of);
    ASSERT_EQ(solids.size(), 2u);
    EXPECT_EQ(solids[0].outer.front(), 0u);
    ASSERT_EQ(solids[0].voids.size(), 1u);
    EXPECT_EQ(solids[0].voids[0].front(), 6u);
    EXPECT_EQ(solids[1].outer.front(), 12u);
    EXPECT_TRUE(solids[1].voids.empty());
    const std::string text = write_step(brep, "m", 0.01, {}, void_of);
    EXPECT_EQ(count_of(text, "BREP_WITH_VOIDS('m',"), 1u);
    EXPECT_EQ(count_of(text, "ORIENTED_CLOSED_SHELL('',*,"), 1u);
    // Without voids the text is that of a shell per solid; with them the
    // void's faces are the same faces turned round: each loop runs backwards
    // and the face's sense is flipped.
    const std::string plain = write_step(brep, "m", 0.01);
    EXPECT_EQ(count_of(plain, "MANIFOLD_SOLID_BREP("), 3u);
    const auto faces = face_uses(text), plain_faces = face_uses(plain);
    ASSERT_EQ(faces.size(), 18u);
    ASSERT_EQ(plain_faces.size(), 18u);
    for (std::size_t f = 0; f < 18; ++f) {
        FaceUses expected = plain_faces[f];
        if (f >= 6 && f < 12) {
            std::reverse(expected.edges.begin(), expected.edges.end());
            for (auto& [edge, forward] : expected.edges) forward = !forward;
            expected.sense = !expected.sense;
        }
        EXPECT_EQ(faces[f].edges, expected.edges) << f;
        EXPECT_EQ(faces[f].sense, expected.sense) << f;
    }
}

}  // namespace
}  // namespace qel::step
