// The line tools below the C interface: extend previews, extend_apply splits
// model and STL mesh with undo, and lines lists the crease lines. The plate is
// 40 x 30 x 10 mm, its top a 16 x 12 grid of 2.5 mm squares whose diagonals
// alternate from column to column (see grid_plate_triangles).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dovrakin_core.h"
#include "state.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_line_exports_test {

namespace {

using dovrakin::state;

// Square (i, j) of the plate's top is STL triangles 2 (12 i + j) and the next.
constexpr std::uint32_t top(unsigned i, unsigned j, unsigned second = 0) { return 2 * (12 * i + j) + second; }

// Triangle (a, b, d) of square (5, 5): its edge 1 is the diagonal from (6, 5) to (5, 6).
constexpr std::uint32_t kTri = top(5, 5);
constexpr std::uint32_t kPlateTris = 880;

void load_plate() {
    const auto bytes = qel::test::binary_stl(qel::test::grid_plate_triangles(), "plate");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), static_cast<std::int32_t>(kPlateTris));
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
}

std::string why_text() { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
std::vector<std::uint32_t> ext_list() { return {ext_ptr(), ext_ptr() + ext_len()}; }

// A point of the plate's top grid, in millimetres.
std::array<float, 3> grid_point(double i, double j) {
    return {static_cast<float>(2.5 * i), static_cast<float>(2.5 * j), 10.0f};
}

// Everything of the mesh that extend_apply changes and undo restores.
struct MeshView {
    std::vector<std::uint8_t> position_bytes;  // the STL mesh, compared bit for bit
    std::vector<float> positions, normals;
    std::array<float, 6> box{};
    std::optional<std::vector<std::uint64_t>> selection;
    std::vector<std::int32_t> bodies;
    std::uint32_t count = 0;

    static MeshView now() {
        const auto& s = state();
        MeshView v;
        v.position_bytes.resize(s.positions.size() * sizeof(float));
        std::memcpy(v.position_bytes.data(), s.positions.data(), v.position_bytes.size());
        v.positions = s.positions;
        v.normals = s.normals;
        std::memcpy(v.box.data(), bounds(), sizeof v.box);
        v.selection = s.selection;
        v.bodies = s.bodies;
        v.count = tri_count();
        return v;
    }
    void expect_same(const MeshView& o) const {
        EXPECT_EQ(count, o.count);
        EXPECT_TRUE(position_bytes == o.position_bytes);
        EXPECT_EQ(positions, o.positions);
        EXPECT_EQ(normals, o.normals);
        EXPECT_EQ(box, o.box);
        EXPECT_EQ(selection, o.selection);
        EXPECT_EQ(bodies, o.bodies);
    }
};

// The diagonal's two loose ends each continue across the neighbouring
// column's other diagonal, through its middle; end 0 (beyond corner 1) first.
// An edge number of 4 is edge 1.
TEST(Extend, PreviewsEachLooseEnd) {
    load_plate();
    for (const std::uint32_t k : {1u, 4u}) {
        const std::uint32_t line[] = {kTri, k};
        ASSERT_EQ(extend(line, 1), 2);
        EXPECT_EQ(ext_list(), (std::vector<std::uint32_t>{kTri, 1, 0, 2, kTri, 1, 1, 2}));
        const std::array<float, 3> expected[] = {grid_point(6, 5), grid_point(6.5, 4.5), grid_point(5, 6),
                                                 grid_point(4.5, 6.5)};
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(ext_pts_ptr()[3 * p + c], expected[p][c], 1e-4) << p << c;
    }
    // The three sides of one triangle make a closed line: no loose end.
    const std::uint32_t loop[] = {kTri, 0, kTri, 1, kTri, 2};
    EXPECT_EQ(extend(loop, 3), 0);
    EXPECT_EQ(ext_len(), 0u);
}

// Calls that name nothing leave the lists as they were; the count of values
// read is never wrapped around 32 bits.
TEST(Extend, RefusesWhatNamesNothing) {
    load_plate();
    const std::uint32_t line[] = {kTri, 1};
    ASSERT_EQ(extend(line, 1), 2);
    const auto before = ext_list();
    const std::uint32_t unknown[] = {kPlateTris, 0};
    EXPECT_EQ(extend(nullptr, 1), -1);
    EXPECT_EQ(extend(unknown, 1), -1);
    EXPECT_EQ(extend(unknown, 0x80000000u), -1);  // 2n would wrap to 0 and read nothing
    EXPECT_EQ(ext_list(), before);
    EXPECT_EQ(extend(nullptr, 0), 0);
    EXPECT_EQ(ext_len(), 0u);
}

// Applying the preview of end 0 splits the crossed diagonal's two triangles
// (square (6, 4)) in model and STL mesh; the halves stay selected and take
// the body id of their triangle. Undo restores the mesh byte for byte.
TEST(ExtendApply, SplitsTheMeshAndUndoRestoresIt) {
    load_plate();
    const std::uint32_t a = top(6, 4), b = top(6, 4, 1);
    const std::uint32_t picked[] = {a, 7};
    ASSERT_EQ(dovrakin_select(picked, 2), 0);
    std::vector<std::int32_t> body_ids(kPlateTris);
    for (std::uint32_t i = 0; i < kPlateTris; ++i) body_ids[i] = static_cast<std::int32_t>(i % 5);
    ASSERT_EQ(set_bodies(body_ids.data(), kPlateTris), 0);
    const MeshView before = MeshView::now();
    const std::uint32_t history = undo_len();

    ASSERT_EQ(extend_apply(kTri, 1, 0), 0);
    EXPECT_EQ(tri_count(), kPlateTris + 2);
    const auto ext = ext_list();
    ASSERT_EQ(ext.size(), 7u);
    EXPECT_EQ(ext[0], 1u);
    EXPECT_TRUE(ext[1] == a || ext[1] == b) << ext[1];
    EXPECT_EQ(std::vector<std::uint32_t>(ext.begin() + 3, ext.end()),
              (std::vector<std::uint32_t>{a, b, kPlateTris, kPlateTris + 1}));
    EXPECT_EQ(undo_len(), history + 1);
    EXPECT_EQ(moves_len(), 0u);
    EXPECT_EQ(state().model->tri_origin.size(), kPlateTris + 2);
    EXPECT_EQ(state().selection, (std::vector<std::uint64_t>{a, 7, kPlateTris}));
    EXPECT_EQ(state().bodies.size(), kPlateTris + 2);
    EXPECT_EQ(state().bodies[kPlateTris], body_ids[a]);
    EXPECT_EQ(state().bodies[kPlateTris + 1], body_ids[b]);
    ASSERT_EQ(state().positions.size(), 9u * (kPlateTris + 2));
    // The new vertex sits in the middle of the crossed diagonal.
    bool found = false;
    for (std::uint32_t c = 0; c < 3; ++c) {
        const float* p = &state().positions[9 * kPlateTris + 3 * c];
        found = found || (std::abs(p[0] - 16.25f) < 1e-4f && std::abs(p[1] - 11.25f) < 1e-4f);
    }
    EXPECT_TRUE(found);

    EXPECT_EQ(undo(), 6);
    before.expect_same(MeshView::now());
    EXPECT_EQ(undo_len(), history);
    EXPECT_EQ(state().model->tri_origin.size(), kPlateTris);
}

// A fault while undo computes the outputs of the model from before an
// extension leaves the split mesh with the split model, and the entry on the
// history; once the fault is gone, undo restores both.
TEST(ExtendApply, FaultInItsUndoKeepsMeshAndModelTogether) {
    load_plate();
    const MeshView before = MeshView::now();
    const std::uint32_t history = undo_len();
    ASSERT_EQ(extend_apply(kTri, 1, 0), 0);
    const MeshView split = MeshView::now();
    const std::size_t split_tris = state().model->polyhedron.triangles.size();
    const std::string step = state().step;
    // A face of the snapshot listing a triangle its model does not have: an
    // internal fault as soon as the commit step reads the face's triangles.
    auto& snapshot = state().undo.back().polyhedron;
    auto& face_tris = snapshot.tris[face_ids_ptr()[0]];
    face_tris.push_back(snapshot.triangles.size() + 5);

    testing::internal::CaptureStderr();
    EXPECT_EQ(undo(), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "index out of range\n");
    split.expect_same(MeshView::now());
    ASSERT_TRUE(state().model.has_value());
    EXPECT_EQ(state().model->polyhedron.triangles.size(), split_tris);
    EXPECT_EQ(state().model->tri_origin.size(), kPlateTris + 2);
    EXPECT_EQ(state().step, step);
    EXPECT_EQ(undo_len(), history + 1);

    face_tris.pop_back();
    EXPECT_EQ(undo(), 6);
    before.expect_same(MeshView::now());
    EXPECT_EQ(state().model->tri_origin.size(), kPlateTris);
    EXPECT_EQ(undo_len(), history);
}

// A continuation that ends at a corner splits nothing but is still an edit;
// one with nothing ahead is refused; edge number 4 is edge 1.
TEST(ExtendApply, CornerEndsRimsAndEdgeNumbers) {
    load_plate();
    const MeshView before = MeshView::now();
    const std::uint32_t history = undo_len();
    // Edge 0 of the triangle runs along the grid line from (5, 5) to (6, 5); beyond (6, 5) lies corner (7, 5).
    ASSERT_EQ(extend_apply(kTri, 0, 1), 0);
    EXPECT_EQ(tri_count(), kPlateTris);
    EXPECT_EQ(ext_len(), 3u);
    EXPECT_EQ(ext_list()[0], 1u);
    EXPECT_EQ(undo_len(), history + 1);
    ASSERT_EQ(undo(), 6);

    // Along the top's rim towards the plate's corner nothing lies ahead.
    EXPECT_EQ(extend_apply(top(15, 0), 0, 1), 1);
    EXPECT_EQ(why_text(), "no triangle lies ahead");
    EXPECT_EQ(undo_len(), history);
    before.expect_same(MeshView::now());

    ASSERT_EQ(extend_apply(kTri, 1, 0), 0);
    const auto by_one = ext_list();
    ASSERT_EQ(undo(), 6);
    ASSERT_EQ(extend_apply(kTri, 4, 0), 0);
    EXPECT_EQ(ext_list(), by_one);
    ASSERT_EQ(undo(), 6);
    EXPECT_EQ(extend_apply(kPlateTris, 1, 0), -1);
}

// The model's corners may have moved since the mesh was read: the rewritten
// STL triangles take them, and the bounds follow; undo brings both back.
TEST(ExtendApply, BoundsFollowTheRewrittenCorners) {
    load_plate();
    const MeshView before = MeshView::now();
    auto& vertices = state().model->polyhedron.vertices;
    // Corner (7, 4) of square (6, 4), whose triangles the continuation splits,
    // raised by 10 mm (the end node's triangle, which the path crosses, stays flat).
    bool raised = false;
    for (auto& v : vertices)
        if (std::abs(v[0] - 1.75) < 1e-9 && std::abs(v[1] - 1.0) < 1e-9 && std::abs(v[2] - 1.0) < 1e-9) {
            v[2] += 1.0;
            raised = true;
        }
    ASSERT_TRUE(raised);
    ASSERT_EQ(extend_apply(kTri, 1, 0), 0);
    EXPECT_FLOAT_EQ(bounds()[5], 20.0f);
    EXPECT_EQ(undo(), 6);
    before.expect_same(MeshView::now());
    EXPECT_FLOAT_EQ(bounds()[5], 10.0f);
}

// Without a mesh (after a failed parse) nothing is split and the model stays;
// a fault while the mesh is rewritten leaves mesh, model and history as they were.
TEST(ExtendApply, MissingMeshAndFaultsChangeNothing) {
    load_plate();
    const MeshView before = MeshView::now();
    const std::uint32_t history = undo_len();
    const std::size_t model_tris = state().model->polyhedron.triangles.size();
    auto& origin = state().model->tri_origin;
    const std::uint64_t kept = origin[top(6, 4)];
    origin[top(6, 4)] = 100000;  // a model triangle naming no STL triangle
    testing::internal::CaptureStderr();
    EXPECT_EQ(extend_apply(kTri, 1, 0), -2);
    testing::internal::GetCapturedStderr();
    before.expect_same(MeshView::now());
    ASSERT_TRUE(state().model.has_value());
    EXPECT_EQ(state().model->polyhedron.triangles.size(), model_tris);
    EXPECT_EQ(undo_len(), history);
    state().model->tri_origin[top(6, 4)] = kept;

    const std::string text = "nothing";
    ASSERT_EQ(parse(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())), -1);
    EXPECT_EQ(extend_apply(kTri, 1, 0), -1);
    ASSERT_TRUE(state().model.has_value());
    EXPECT_EQ(state().model->polyhedron.triangles.size(), model_tris);
    EXPECT_EQ(undo_len(), history);
}

void load_box() {
    const auto bytes = qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {20, 10, 5}), "box");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
}

std::vector<float> seg_list() { return {line_seg_ptr(), line_seg_ptr() + line_seg_len()}; }
std::vector<std::int32_t> of_list() { return {line_of_ptr(), line_of_ptr() + line_seg_len() / 6}; }

// The sample box: its twelve edges are twelve crease lines of one segment,
// all on face borders; a second call gives the same lists.
TEST(Lines, SampleBox) {
    const std::filesystem::path path = "/work/shared/corpus/stl/box.stl";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample part";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    EXPECT_EQ(lines(), 12);
    EXPECT_EQ(line_cut(), 0);
    EXPECT_EQ(line_seg_len(), 72u);
    const auto seg = seg_list();
    const auto of = of_list();
    EXPECT_EQ(lines(), 12);
    EXPECT_EQ(seg_list(), seg);
    EXPECT_EQ(of_list(), of);
}

// A face built across a crease: that crease runs inside a face and is listed
// first, as the one cut line; the plain lines follow.
TEST(Lines, CreaseInsideAFaceComesFirst) {
    load_box();
    auto& p = state().model->polyhedron;
    // STL triangles 0, 1 are the bottom (z = 0), 4, 5 the side y = 0.
    const std::uint32_t bottom = face_ids_ptr()[0], side = face_ids_ptr()[4];
    ASSERT_NE(bottom, side);
    auto& moved = p.tris[side];
    p.tris[bottom].insert(p.tris[bottom].end(), moved.begin(), moved.end());
    moved.clear();
    ASSERT_EQ(lines(), 12);
    EXPECT_EQ(line_cut(), 1);
    const auto seg = seg_list();
    const auto of = of_list();
    ASSERT_EQ(of.size(), 12u);
    EXPECT_EQ(of[0], 0);
    EXPECT_EQ(of[1], 1);  // the first plain line's index is line_cut
    // The cut line is the crease between bottom and side: y = 0, z = 0.
    for (const int k : {1, 2, 4, 5}) EXPECT_EQ(seg[k], 0.0f) << k;

    const std::string text = "nothing";
    ASSERT_EQ(parse(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())), -1);
    state().model.reset();
    EXPECT_EQ(lines(), -1);
    EXPECT_EQ(seg_list(), seg);
}

}  // namespace

}  // namespace session_line_exports_test
