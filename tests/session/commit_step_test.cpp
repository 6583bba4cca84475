// The commit step's helpers: the solid at the host's scale and the STEP stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "commit.hpp"
#include "dovrakin_core.h"
#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/step/step_writer.hpp"
#include "state.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_commit_step_test {

namespace {

namespace step = qel::step;

TEST(StampHeader, NamesTheProductAndMarksTheChosenLines) {
    const std::string text =
        "FILE_NAME('a.step','',(''),(''),'qel-step','qel-step','');\n"
        "#2=X();\n#+3=Y();\n#1=Z();\n#64=W();\n#65=V();\n#2=no end\n#x=U();\n#4=T();";
    const std::string out = dovrakin::stamp_header(text);
    EXPECT_NE(out.find("'qel-step','Brannoflex Tessiva 0.6.17','');\n"), std::string::npos);
    EXPECT_NE(out.find("#2=X(); \n#+3=Y(); \n#1=Z();\n"), std::string::npos);
    EXPECT_NE(out.find("#65=V();\n#2=no end\n#x=U();\n#4=T();"), std::string::npos);  // no line feed: kept
    EXPECT_EQ(dovrakin::stamp_header(out), out);  // a marked line is not marked twice
    EXPECT_EQ(dovrakin::stamp_header("no stamp here"), "no stamp here");
    // The stamp inside a marked line: the line is judged after the replacement.
    EXPECT_EQ(dovrakin::stamp_header("#1=A();\n#2=B('qel-step','qel-step','');\n#3=C();\n#9=D();"),
              "#1=A();\n#2=B('qel-step','Brannoflex Tessiva 0.6.17',''); \n#3=C(); \n#9=D();");
}

// A line is marked by the value of its number, however many digits spell it.
TEST(StampHeader, NumbersReadByValue) {
    const struct {
        const char* line;
        bool marked;
    } cases[] = {
        {"#0005=A();\n", true},           {"#+0016=A();\n", true},
        {"#00000000000000000002=A();\n", true},
        {"#100=A();\n", false},           {"#0100=A();\n", false},
        {"#200000000000000000002=A();\n", false},  // beyond 32 bits
        {"#0=A();\n", false},             {"#5x=A();\n", false},
        {"#023=A();\n", false},           {"#22=A();\n", true},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        if (c.marked) line.insert(line.size() - 1, " ");
        EXPECT_EQ(dovrakin::stamp_header(c.line), line) << c.line;
    }
}

// The commit writes its stamp while composing the text: the same bytes as
// stamping the plain writer's text afterwards, on a solid of well over 64
// entities.
TEST(StampHeader, CommitTextIsTheStampedWriterText) {
    const auto bytes = qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {2, 2, 2}));
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    const dovrakin::State& s = dovrakin::state();
    const dovrakin::Model& m = *s.model;
    const std::string plain =
        step::write_step(dovrakin::scale_for_step(m.polyhedron), dovrakin::model_name(s), m.tol_mm);
    ASSERT_NE(plain.find("#65="), std::string::npos);
    EXPECT_EQ(s.step, dovrakin::stamp_header(plain));
    EXPECT_NE(s.step, plain);
}

TEST(ScaleForStep, MultipliesLengthsByTenAndSkipsRemovedFaces) {
    qel::facet::Polyhedron p({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    p.edges.push_back({0, 1, step::Line{}});
    p.edges.push_back({1, 2, step::Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.57}});
    p.edges.push_back({2, 0, step::Line{}});
    const step::Loop loop{{0, true}, {1, true}, {2, true}};
    qel::facet::add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {loop}, {}}, {});
    qel::facet::add_face(p, step::Face{step::Cylinder{{1, 2, 3}, {0, 0, 1}, 0.5}, {loop}, {}}, {});
    qel::facet::add_face(p, step::Face{step::Cone{{1, 0, 0}, {0, 0, 1}, 0.5, 0.25}, {loop}, {}}, {});
    qel::facet::remove_face(p, 0);

    const step::Brep brep = dovrakin::scale_for_step(p);
    ASSERT_EQ(brep.faces.size(), 2u);
    EXPECT_EQ(brep.vertices[1], (step::Vec3{10, 0, 0}));
    const auto& cyl = std::get<step::Cylinder>(brep.faces[0].surface);
    EXPECT_EQ(cyl.origin, (step::Vec3{10, 20, 30}));
    EXPECT_EQ(cyl.axis, (step::Vec3{0, 0, 1}));
    EXPECT_DOUBLE_EQ(cyl.r, 5);
    const auto& cone = std::get<step::Cone>(brep.faces[1].surface);
    EXPECT_DOUBLE_EQ(cone.r, 5);
    EXPECT_DOUBLE_EQ(cone.taper, 0.25);
    const auto& arc = get<step::Arc>(brep.edges[1].curve);
    EXPECT_DOUBLE_EQ(arc.r, 10);
    EXPECT_EQ(arc.axis, (step::Vec3{0, 0, 1}));
    // The arc's sweep is refitted from its end vertices: a quarter turn.
    EXPECT_NEAR(arc.sweep, 1.5707963267948966, 1e-12);
}

// Edges no face uses are left out; the rest keep their order under new ids.
TEST(ScaleForStep, LeavesOutUnusedEdgesAndRenumbersTheLoops) {
    qel::facet::Polyhedron p({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    p.edges.push_back({0, 1, step::Line{}});
    p.edges.push_back({0, 1, step::Circle{{0, 0, 0}, {0, 0, 1}, 3}});  // no face uses it
    p.edges.push_back({1, 2, step::Line{}});
    p.edges.push_back({2, 0, step::Circle{{1, 1, 1}, {0, 0, 1}, 2}});
    qel::facet::add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {{{0, true}, {2, true}, {3, false}}}, {}},
                         {});
    const step::Brep brep = dovrakin::scale_for_step(p);
    ASSERT_EQ(brep.edges.size(), 3u);
    EXPECT_EQ(brep.faces[0].loops[0], (step::Loop{{0, true}, {1, true}, {2, false}}));
    EXPECT_EQ(brep.edges[1], p.edges[2]);
    EXPECT_EQ(brep.edges[2].curve, (step::Curve{step::Circle{{10, 10, 10}, {0, 0, 1}, 20}}));
    EXPECT_EQ(brep.vertices.size(), 3u);
}

// commit_outputs borrows the model's edges and loops while it writes: the
// model is the same afterwards, also when writing faults, and the text is
// that of the scaled copy.
TEST(CommitStep, ModelUnchangedAfterTheCommit) {
    const auto bytes = qel::test::binary_stl(qel::test::stl_triangles(qel::test::cylinder_mesh(48, 1.0, 3.0)));
    ASSERT_GT(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    ASSERT_GT(convert(0.05, 1.0, 0x2F), 0);
    const dovrakin::State& s = dovrakin::state();
    dovrakin::Model m = dovrakin::clone_model(*s.model);
    const auto curved = std::count_if(m.polyhedron.edges.begin(), m.polyhedron.edges.end(), [](const step::Edge& e) {
        return !holds_alternative<step::Line>(e.curve);
    });
    ASSERT_GT(curved, 0);
    const auto edges = m.polyhedron.edges;
    const auto faces = m.polyhedron.faces;
    const dovrakin::CommitOutputs out = dovrakin::commit_outputs(s, m);
    EXPECT_EQ(out.step, s.step);
    EXPECT_EQ(m.polyhedron.edges, edges);
    EXPECT_EQ(m.polyhedron.faces, faces);

    m.polyhedron.vertices[m.polyhedron.edges.back().a][0] = std::nan("");  // the text cannot hold it
    const auto vertices = m.polyhedron.vertices;
    EXPECT_THROW(dovrakin::commit_outputs(s, m), std::exception);
    EXPECT_EQ(m.polyhedron.edges, edges);
    EXPECT_EQ(m.polyhedron.faces, faces);
}

// The statistics and thread records come from the model's recognition report,
// lengths at the host's scale.
TEST(CommitStep, StatisticsAndThreadRecordsFromTheReport) {
    const auto bytes = qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {2, 2, 2}));
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    dovrakin::Model m = dovrakin::clone_model(*dovrakin::state().model);
    auto& r = m.result;
    r.cylinders = 1;
    r.cones = 2;
    r.tori = 3;
    r.spheres = 4;
    r.refused = 0x100000005ull;  // truncated to 32 bits
    r.bad_edge_count = 7;
    r.thread_records.push_back({{0, 0, 1}, {1, 2, 3}, 0.5, 0.4, 0.15, true, -1, 2});
    r.thread_records.push_back({{1, 0, 0}, {0, 0, 0}, 0.3, 0.25, 0.1, false, 0, 1});
    ASSERT_EQ(dovrakin::install_model(dovrakin::state(), std::move(m)), 6);
    const std::uint32_t expected[8] = {1, 2, 3, 4, 5, 6, 1, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stats()[i], expected[i]) << i;
    ASSERT_EQ(threads_count(), 2u);
    const double first[12] = {0, 0, 1, 10, 20, 30, 5, 4, 1.5, 1, -10, 20};
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(threads_ptr()[i], first[i]) << i;
    EXPECT_EQ(threads_ptr()[12 + 9], 0.0);  // external
}

}  // namespace

// The side strips of a coarse cylinder left as planes form a row of thin,
// slightly bent faces: class byte 0. The caps stay plain planes (5).
TEST(CommitStep, RowOfPlaneStripsGetsClassZero) {
    const qel::facet::FacetMesh mesh = qel::test::cylinder_mesh(24, 10, 30);
    dovrakin::State s;
    s.mesh.emplace();
    for (const auto& t : mesh.triangles)
        for (int c = 0; c < 3; ++c)
            for (const double x : mesh.vertices[t[c]]) s.positions.push_back(static_cast<float>(x * 10));
    dovrakin::Model model;
    model.polyhedron = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, 0.005);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) model.tri_origin.push_back(t);
    model.tol_mm = 0.05;
    model.angle = 1.0;
    const dovrakin::CommitOutputs out = dovrakin::commit_outputs(s, model);
    ASSERT_EQ(out.tri_kinds.size(), mesh.triangles.size());
    std::size_t strips = 0;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& tri = mesh.triangles[t];
        const bool side = mesh.vertices[tri[0]][2] != mesh.vertices[tri[1]][2] ||
                          mesh.vertices[tri[0]][2] != mesh.vertices[tri[2]][2];
        EXPECT_EQ(out.tri_kinds[t], side ? 0 : 5) << t;
        strips += side;
    }
    EXPECT_EQ(strips, 48u);
}

// A removed face slot keeps its check byte 0 and covers no STL triangle: those
// triangles get no face id, NaN deviations and the plain class byte.
TEST(CommitStep, RemovedFaceSlotCoversNothing) {
    const auto bytes = qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {2, 2, 2}));
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    dovrakin::Model m = dovrakin::clone_model(*dovrakin::state().model);
    const auto gone = m.polyhedron.tris[0];
    ASSERT_FALSE(gone.empty());
    qel::facet::remove_face(m.polyhedron, 0);
    ASSERT_EQ(dovrakin::install_model(dovrakin::state(), std::move(m)), 5);
    EXPECT_EQ(stats()[5], 5u);
    EXPECT_EQ(stats()[6], 0u);  // the solid is open now
    ASSERT_EQ(check_len(), 6u);  // one byte per face slot
    EXPECT_EQ(check_ptr()[0], 0);
    const auto& origin = dovrakin::state().model->tri_origin;
    for (const auto t : gone) {
        const auto id = origin[t];
        EXPECT_EQ(face_ids_ptr()[id], 0xFFFFFFFFu) << id;
        EXPECT_TRUE(std::isnan(dev_ptr()[3 * id])) << id;
        EXPECT_EQ(tri_kinds_ptr()[id], 5) << id;
    }
}

}  // namespace session_commit_step_test
