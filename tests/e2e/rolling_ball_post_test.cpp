// A round post standing at 60 degrees on a square plate, filleted 2 mm at its
// foot: the fillet between a tilted cylinder and a plane is neither a torus nor
// a cylinder, so it arrives in pieces; being a closed ring, it is no pipe
// sector for the rolling-ball pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_rolling_ball_post_test {

namespace {

using qel::step::Vec3;
using qel::test::core;
namespace step = qel::step;

constexpr double kTilt = 60 * std::numbers::pi / 180;  // between the post's axis and the plate
constexpr double kPostR = 0.5;                         // 5 mm
constexpr double kFilletR = 0.2;                       // 2 mm
constexpr double kTop = 2.5;                           // the post's top cap along its axis
constexpr double kHalf = 1.5;                          // half the plate's side
constexpr double kThick = 0.5;                         // the plate's thickness
constexpr unsigned kAround = 48;                       // nodes round the post (a multiple of 4)
constexpr unsigned kArc = 6;                           // fillet rows
constexpr unsigned kWall = 4;                          // post wall rows

const Vec3 axis{std::cos(kTilt), 0, std::sin(kTilt)};
const Vec3 across{-std::sin(kTilt), 0, std::cos(kTilt)};  // with (0, 1, 0), square to the axis

Vec3 radial(double phi) { return step::add(step::scale(across, std::cos(phi)), Vec3{0, std::sin(phi), 0}); }

// The ball's centre at angle phi round the post: at height r over the plate and
// r from the post's wall.
Vec3 centre(double phi) {
    const double s = (kFilletR - (kPostR + kFilletR) * radial(phi)[2]) / axis[2];
    return step::add(step::scale(axis, s), step::scale(radial(phi), kPostR + kFilletR));
}

// The fillet's point at angle phi, from the plate (t = 0) to the post (t = 1):
// the ball's arc between its two touching points.
Vec3 fillet_point(double phi, double t) {
    const Vec3 down{0, 0, -1}, in = step::scale(radial(phi), -1);
    const double w = std::acos(std::clamp(step::dot(down, in), -1.0, 1.0));
    const Vec3 d = step::add(step::scale(down, std::sin((1 - t) * w) / std::sin(w)), step::scale(in, std::sin(t * w) / std::sin(w)));
    return step::add(centre(phi), step::scale(d, kFilletR));
}

struct MeshMaker {
    qel::facet::FacetMesh mesh;
    std::uint64_t add(const Vec3& v) {
        mesh.vertices.push_back(v);
        return mesh.vertices.size() - 1;
    }
    // A triangle wound so that its normal points along `out`.
    void tri(std::uint64_t a, std::uint64_t b, std::uint64_t c, const Vec3& out) {
        const auto& v = mesh.vertices;
        const Vec3 n = step::cross(step::sub(v[b], v[a]), step::sub(v[c], v[a]));
        if (step::dot(n, out) < 0) std::swap(b, c);
        mesh.triangles.push_back(qel::facet::triangle_of(a, b, c));
    }
    void quad(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, const Vec3& out) {
        tri(a, b, c, out);
        tri(a, c, d, out);
    }
};

qel::facet::FacetMesh post_on_plate() {
    // Angles round the post whose plate-side touching points lie in the
    // directions of the plate's rim points, so plate quads do not fold.
    const Vec3 mid = step::scale(step::add(fillet_point(0, 0), fillet_point(std::numbers::pi, 0)), 0.5);
    const unsigned k = kAround / 4;
    std::vector<Vec3> rim;  // anticlockwise from the corner (-h, -h)
    for (unsigned i = 0; i < kAround; ++i) {
        const double f = static_cast<double>(i % k) / k * 2 * kHalf - kHalf;
        const unsigned side = i / k;
        const Vec3 q = side == 0 ? Vec3{f, -kHalf, 0} : side == 1 ? Vec3{kHalf, f, 0} : side == 2 ? Vec3{-f, kHalf, 0}
                                                                                                    : Vec3{-kHalf, -f, 0};
        rim.push_back(step::add(q, Vec3{mid[0], mid[1], 0}));
    }
    std::vector<double> phis;
    for (const Vec3& q : rim) {
        const double want = std::atan2(q[1] - mid[1], q[0] - mid[0]);
        double best = 0, best_gap = 10;
        for (int j = 0; j < 4096; ++j) {
            const double phi = 2 * std::numbers::pi * j / 4096;
            const Vec3 p = fillet_point(phi, 0);
            const double gap = std::abs(std::remainder(std::atan2(p[1] - mid[1], p[0] - mid[0]) - want, 2 * std::numbers::pi));
            if (gap < best_gap) best = phi, best_gap = gap;
        }
        phis.push_back(best);
    }
    MeshMaker m;
    const unsigned n = kAround;
    // Rings: fillet rows 0..kArc, then the post wall up to the top.
    std::vector<std::vector<std::uint64_t>> ring(kArc + kWall + 1);
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j <= kArc; ++j) ring[j].push_back(m.add(fillet_point(phis[i], double(j) / kArc)));
        const double s0 = step::dot(fillet_point(phis[i], 1), axis);
        for (unsigned j = 1; j <= kWall; ++j) {
            const double s = s0 + (kTop - s0) * j / kWall;
            ring[kArc + j].push_back(m.add(step::add(step::scale(axis, s), step::scale(radial(phis[i]), kPostR))));
        }
    }
    std::vector<std::uint64_t> top_rim, bottom;
    for (const Vec3& q : rim) top_rim.push_back(m.add(q));
    for (const Vec3& q : rim) bottom.push_back(m.add({q[0], q[1], -kThick}));
    const std::uint64_t cap = m.add(step::scale(axis, kTop));
    const std::uint64_t floor_mid = m.add({mid[0], mid[1], -kThick});
    for (unsigned i = 0; i < n; ++i) {
        const unsigned i1 = (i + 1) % n;
        m.quad(top_rim[i], top_rim[i1], ring[0][i1], ring[0][i], {0, 0, 1});
        for (unsigned j = 0; j < kArc; ++j) {
            const Vec3 out = step::sub(centre(phis[i]), fillet_point(phis[i], (j + 0.5) / kArc));
            m.quad(ring[j][i], ring[j][i1], ring[j + 1][i1], ring[j + 1][i], out);
        }
        for (unsigned j = kArc; j < kArc + kWall; ++j)
            m.quad(ring[j][i], ring[j][i1], ring[j + 1][i1], ring[j + 1][i], radial(phis[i]));
        m.tri(cap, ring[kArc + kWall][i], ring[kArc + kWall][i1], axis);
        const Vec3 side_out = step::sub(step::add(rim[i], rim[i1]), step::scale(Vec3{mid[0], mid[1], 0}, 2));
        m.quad(top_rim[i], bottom[i], bottom[i1], top_rim[i1], side_out);
        m.tri(floor_mid, bottom[i], bottom[i1], {0, 0, -1});
    }
    return m.mesh;
}

// Converts the post with the blend flag and tolerance `tol_mm`, at 1 and (with
// `both`) at 8 worker threads; the STEP text of the first run, which the
// second must repeat byte for byte.
std::string convert_post(const std::vector<qel::stl::StlTriangle>& tris, double tol_mm, bool both, std::string* trace) {
    const auto stl = qel::test::binary_stl(tris, "post");
    std::string text[2];
    for (int run = 0; run < (both ? 2 : 1); ++run) {
        const qel::test::ScopedEnv threads("QF_THREADS", run == 0 ? "1" : "8");
        EXPECT_EQ(core().load(stl), static_cast<std::int32_t>(tris.size()));
        std::int32_t faces = 0;
        const std::string out = qel::test::traced([&] { faces = core().convert(tol_mm, 1.0, 0x2F); });
        EXPECT_GT(faces, 0);
        text[run] = core().step_text();
        if (run == 0 && trace) *trace = out;
    }
    if (both) {
        EXPECT_EQ(text[0], text[1]);
    }
    return text[0];
}

// Reads the STEP text back: one valid closed solid within 0.1 % of the mesh's volume.
void expect_sound(const std::string& text, const qel::facet::FacetMesh& mesh) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP read-back";
    const auto report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    std::vector<qel::facet::Triangle> triangles;
    for (const auto& t : mesh.triangles) triangles.push_back({t[0], t[1], t[2]});
    const double volume = qel::test::mesh_volume(mesh.vertices, triangles) * 1000;  // in mm^3
    EXPECT_NEAR(report.volume, volume, 1e-3 * volume);
}

}  // namespace

TEST(RollingBallPost, SolidIsSoundAndRepeatsForAnyThreadCount) {
    const auto mesh = post_on_plate();
    expect_sound(convert_post(qel::test::stl_triangles(mesh), 0.05, true, nullptr), mesh);
}

// The whole fillet ring is one ball region whose centre path closes on itself.
// At 0.15 mm its spine fits (about 0.004 mm against 0.006 mm), but one face on
// an open pipe cannot carry a ring: its borders would not close on the pipe, and
// the solid would lose about 1 % of its volume. The pass makes no sector of it
// and the ring stays in its faces.
TEST(RollingBallPost, ClosedFilletRingIsNoSector) {
    const auto mesh = post_on_plate();
    std::string trace;
    const std::string text = convert_post(qel::test::stl_triangles(mesh), 0.15, false, &trace);
    EXPECT_NE(trace.find("pipe through: 336 points"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("spine does not fit"), std::string::npos) << trace;
    EXPECT_NE(trace.find("rolling_balls: 0 fillets\n"), std::string::npos) << trace;
    expect_sound(text, mesh);
}

}  // namespace e2e_rolling_ball_post_test
