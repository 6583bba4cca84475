// The thread exports on a threaded rod and a tapped block whose model is built
// by hand: one helicoid face per straight piece of the ISO profile, a plane face
// per end. The exports read the thread, propose node moves onto an ideal
// profile and re-mesh the rod's ends, and change nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "dovrakin_core.h"
#include "mesh_builders.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "scoped_env.hpp"
#include "state.hpp"
#include "stl_builders.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_thread_exports_test {

namespace {

using dovrakin::state;
using qel::facet::Id;
using qel::step::Vec3;

constexpr double kPitchMm = 1.25;
constexpr double kLengthMm = 6.0;

struct Part {
    std::uint32_t flank = 0;  // an STL triangle on a flank face
    std::uint32_t end = 0;    // an STL triangle on the top end plane
    double volume_mm3 = 0;
};

// Loads the threaded solid as the STL mesh and installs a model of it: a
// helicoid face per profile segment (crest, flank, root, flank), a plane face
// per end and, for the block, one cylinder face for its outer wall. The
// helicoids' pitch is the mesh's times `fitted`, as a fit may leave it.
Part install(bool tapped, double pitch_mm = kPitchMm, double fitted = 1.0) {
    qel::test::ThreadOptions o;
    o.pitch = pitch_mm;
    o.length = kLengthMm;
    o.segments = 64;
    o.tapped = tapped;
    const qel::facet::FacetMesh mesh = qel::test::threaded_mesh(o);
    const auto stl = qel::test::stl_triangles(mesh);
    const auto bytes = qel::test::binary_stl(stl, tapped ? "block" : "rod");
    EXPECT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), static_cast<std::int32_t>(stl.size()));

    const double P = std::abs(pitch_mm) / 10, p = pitch_mm / 10, len = kLengthMm / 10;
    const double R = o.major_r / 10, minor = qel::test::thread_minor_r(o) / 10;
    const double corners[5] = {0, P / 8, 7 * P / 16, 11 * P / 16, P};
    const double radii[5] = {R, R, minor, minor, R};
    const Vec3 axis{0, 0, 1};
    const qel::facet::HelixFrame hf = qel::facet::helix_frame(axis);
    // Phases in the helix frame, whose angle starts a quarter turn before the x axis.
    const double shift = -p / 4;

    qel::facet::Polyhedron poly(mesh.vertices);
    poly.triangles.assign(mesh.triangles.begin(), mesh.triangles.end());
    std::vector<std::vector<Id>> groups(7);  // 4 segments, top, bottom, outer wall
    for (Id t = 0; t < mesh.triangles.size(); ++t) {
        Vec3 c{0, 0, 0};
        bool top = true, bottom = true, outer = true;
        for (const auto v : mesh.triangles[t]) {
            const Vec3& q = mesh.vertices[v];
            c = qel::step::add(c, qel::step::scale(q, 1.0 / 3));
            top = top && std::abs(q[2] - len) < 1e-9;
            bottom = bottom && std::abs(q[2]) < 1e-9;
            outer = outer && std::hypot(q[0], q[1]) > R + 0.01;
        }
        if (top) groups[4].push_back(t);
        else if (bottom) groups[5].push_back(t);
        else if (outer) groups[6].push_back(t);
        else {
            double phase = std::fmod(c[2] - p * std::atan2(c[1], c[0]) / (2 * std::numbers::pi), P);
            if (phase < 0) phase += P;
            int k = 0;
            while (k < 3 && phase >= corners[k + 1]) ++k;
            groups[static_cast<std::size_t>(k)].push_back(t);
        }
    }
    Part part;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<Id> nodes;
        for (const Id t : groups[g])
            for (const auto v : mesh.triangles[t]) nodes.push_back(v);
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        if (nodes.empty()) continue;
        qel::step::Surface surface;
        if (g < 4)
            surface = qel::step::Helicoid{{0, 0, 0}, axis, hf.r1, p * fitted,
                                          {{corners[g] + shift, radii[g]}, {corners[g + 1] + shift, radii[g + 1]}},
                                          {0, 1}, {0, 0}};
        else if (g == 4) surface = qel::step::Plane{{0, 0, len}, {0, 0, 1}};
        else if (g == 5) surface = qel::step::Plane{{0, 0, 0}, {0, 0, -1}};
        else surface = qel::step::Cylinder{{0, 0, 0}, axis, o.block_r / 10};
        qel::facet::add_face_from_nodes(poly, surface, {nodes}, groups[g]);
    }
    part.flank = static_cast<std::uint32_t>(groups[1].at(groups[1].size() / 2));
    part.end = static_cast<std::uint32_t>(groups[4].at(0));
    part.volume_mm3 = qel::test::stl_volume(stl);

    dovrakin::Model m;
    m.polyhedron = std::move(poly);
    m.tri_labels.assign(mesh.triangles.size(), 1);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) m.tri_origin.push_back(t);
    m.tol_mm = 0.01;
    m.angle = 1;
    state().model = std::move(m);
    return part;
}

std::string why_text() { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
std::vector<double> numbers(std::size_t n) { return {bore_ptr(), bore_ptr() + n}; }

TEST(ThreadInfo, RodAndTappedBlock) {
    const double H = 0.8660254037844386 * kPitchMm;
    for (const bool tapped : {false, true}) {
        const Part part = install(tapped);
        ASSERT_EQ(thread_info(part.flank), 1) << tapped;
        const auto n = numbers(6);
        EXPECT_NEAR(n[0], 8.0, 1e-9);
        EXPECT_NEAR(n[1], 8.0 - 2 * 5.0 / 8 * H, 1e-9);
        EXPECT_NEAR(n[2], kPitchMm, 1e-12);
        EXPECT_EQ(n[3], tapped ? 1.0 : 0.0);
        EXPECT_NEAR(n[4], 60.0, 1e-9);
        EXPECT_NEAR(n[5], kLengthMm, 1e-9);
        // A plane face is no thread: the list stays as it was.
        EXPECT_EQ(thread_info(part.end), 0);
        EXPECT_EQ(numbers(6), n);
    }
    const Part left = install(false, -kPitchMm);
    ASSERT_EQ(thread_info(left.flank), 1);
    EXPECT_NEAR(bore_ptr()[2], -kPitchMm, 1e-12);
    EXPECT_EQ(thread_info(0xFFFFFFF0u), -1);
    state().model.reset();
    EXPECT_EQ(thread_info(left.flank), -1);
}

TEST(ThreadNorm, MovesThreadNodesOntoTheIdealProfile) {
    const Part part = install(false);
    const std::string step = state().step;
    const std::uint32_t history = undo_len();
    const Vec3 before = state().model->polyhedron.vertices.at(7);
    // ISO: corners at R and R - 0.5412658773652741 P'; trapezoidal: at R and R - P'/2.
    struct Case {
        std::uint32_t kind;
        double minor_r;
    };
    for (const Case c : {Case{0, 4.0 - 0.5412658773652741 * kPitchMm}, Case{1, 4.0 - kPitchMm / 2}, Case{7, 4.0 - 0.5412658773652741 * kPitchMm}}) {
        ASSERT_EQ(thread_norm(part.flank, c.kind, 8.0, kPitchMm), 0) << why_text();
        ASSERT_GT(moves_len(), 0u);
        std::size_t at_major = 0, at_minor = 0;
        for (std::uint32_t i = 0; i < moves_len(); ++i) {
            const float* q = moves_pos() + 3 * i;
            const double r = std::hypot(q[0], q[1]);
            at_major += std::abs(r - 4.0) < 1e-4;
            at_minor += std::abs(r - c.minor_r) < 1e-4;
            EXPECT_GE(r, c.minor_r - 1e-4);
            EXPECT_LE(r, 4.0 + 1e-4);
            EXPECT_LT(moves_idx()[i], static_cast<std::int32_t>(3 * tri_count()));
        }
        // Nodes of the end planes stay on them (or are not reported).
        const auto& model = *state().model;
        std::size_t on_end = 0;
        for (std::uint32_t i = 0; i < moves_len(); ++i) {
            const auto slot = static_cast<std::uint32_t>(moves_idx()[i]);
            const Id v = model.polyhedron.triangles.at(slot / 3)[slot % 3];
            const double z = model.polyhedron.vertices.at(v)[2] * 10;
            if (z != 0 && z != kLengthMm) continue;
            ++on_end;
            EXPECT_NEAR(moves_pos()[3 * i + 2], z, 1e-5);
        }
        EXPECT_GT(on_end, 0u);
        // Nearly every thread node lies on a corner row of the profile.
        EXPECT_GT(at_major + at_minor, moves_len() * 8 / 10) << c.kind;
        EXPECT_GT(at_major, 0u);
        EXPECT_GT(at_minor, 0u);
    }
    EXPECT_EQ(state().step, step);
    EXPECT_EQ(undo_len(), history);
    EXPECT_EQ(state().model->polyhedron.vertices.at(7), before);
}

TEST(ThreadNorm, RefusalsLeaveTheMovesAsTheyWere) {
    const Part part = install(false);
    ASSERT_EQ(thread_norm(part.flank, 0, 8.0, kPitchMm * 1.029), 0);
    const std::vector<std::int32_t> idx(moves_idx(), moves_idx() + moves_len());
    const double moved_before = moved();
    struct Case {
        double d, p;
        const char* why;
    };
    const Case cases[] = {{8.0, kPitchMm * 1.031, "the pitch differs too much"},
                          {8.0, kPitchMm * 0.969, "the pitch differs too much"},
                          {1.25, 1.25, "no such thread"},
                          {8.0, 0.0, "no such thread"},
                          {-8.0, -1.25, "no such thread"},
                          {std::nan(""), 1.25, "no such thread"}};
    for (const Case& c : cases) {
        EXPECT_EQ(thread_norm(part.flank, 0, c.d, c.p), 1) << c.d << " " << c.p;
        EXPECT_EQ(why_text(), c.why);
    }
    EXPECT_EQ(std::vector<std::int32_t>(moves_idx(), moves_idx() + moves_len()), idx);
    EXPECT_EQ(moved(), moved_before);
    EXPECT_EQ(thread_norm(part.end, 0, 8.0, kPitchMm), -1);
    EXPECT_EQ(thread_norm(0xFFFFFFF0u, 0, 8.0, kPitchMm), -1);
}

// Signed volume of the triangles in moves_pos, mm^3.
double moves_volume(std::int32_t n) {
    double volume = 0;
    for (std::int32_t t = 0; t < n; ++t) {
        const float* c = moves_pos() + 9 * t;
        const Vec3 a{c[0], c[1], c[2]}, b{c[3], c[4], c[5]}, d{c[6], c[7], c[8]};
        volume += qel::step::dot(a, qel::step::cross(b, d)) / 6;
    }
    return volume;
}

TEST(Rethread, RodEndsBecomeExactRows) {
    for (const double pitch : {kPitchMm, -kPitchMm}) {
        const Part part = install(false, pitch);
        ASSERT_EQ(thread_norm(part.flank, 0, 8.0, std::abs(pitch)), 0);
        const std::uint32_t moves = moves_len();
        const std::int32_t n = rethread(part.flank);
        ASSERT_GT(n, 0) << why_text();
        const std::vector<float> first(moves_pos(), moves_pos() + 9 * n);
        EXPECT_NEAR(moves_volume(n) / part.volume_mm3, 1.0, 0.005) << pitch;
        EXPECT_EQ(moves_len(), moves);
        EXPECT_EQ(rethread(part.flank), n);
        EXPECT_EQ(std::vector<float>(moves_pos(), moves_pos() + 9 * n), first);
        EXPECT_EQ(rethread(part.end), -1);
    }
}

TEST(Rethread, TakesThePitchFromTheMeshRows) {
    // Helicoids 0.15 % short of the mesh's pitch move the rows of the last
    // turns off the profile corners' helices by more than the rebuild's row
    // test allows; the rows themselves give the pitch back.
    for (const double pitch : {kPitchMm, -kPitchMm}) {
        const Part part = install(false, pitch, 0.9985);
        const std::int32_t n = rethread(part.flank);
        ASSERT_GT(n, 0) << why_text();
        EXPECT_NEAR(moves_volume(n) / part.volume_mm3, 1.0, 0.005) << pitch;
    }
}

TEST(Rethread, TracesTheProfileAndBothEnds) {
    const Part part = install(false);
    std::string text;
    {
        const qel::test::ScopedEnv trace("QF_TRACE", "");
        testing::internal::CaptureStderr();
        ASSERT_GT(rethread(part.flank), 0);
        text = testing::internal::GetCapturedStderr();
    }
    // The profile x 10 before and after refinement, then one corner line per end.
    EXPECT_NE(text.find("rethread: profile [[-0.15625, 4.0], [0.234375, 3.32341765329340"), std::string::npos) << text;
    EXPECT_NE(text.find("\nrethread: refined [["), std::string::npos);
    std::size_t corners = 0;
    for (std::size_t at = text.find("rethread: corner "); at != std::string::npos; at = text.find("rethread: corner ", at + 1))
        ++corners;
    EXPECT_EQ(corners, 2u);
    EXPECT_NE(text.find("\ncol 0: [("), std::string::npos);
    EXPECT_NE(text.find("\nv0 "), std::string::npos);
}

TEST(Rethread, Refusals) {
    Part part = install(true);
    state().moves_pos = {1.0f, 2.0f};
    EXPECT_EQ(rethread(part.flank), 0);
    EXPECT_EQ(why_text(), "internal threads are not rebuilt yet");
    EXPECT_EQ(state().moves_pos, (std::vector<float>{1.0f, 2.0f}));

    part = install(false);
    auto& faces = state().model->polyhedron.faces;
    for (auto& f : faces)
        if (f && std::holds_alternative<qel::step::Plane>(f->surface)) f.reset();
    EXPECT_EQ(rethread(part.flank), 0);
    EXPECT_EQ(why_text(), "no end plane across the thread");
    state().mesh.reset();
    EXPECT_EQ(rethread(part.flank), -1);
}

}  // namespace

}  // namespace session_thread_exports_test
