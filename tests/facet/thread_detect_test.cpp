// Thread detection: the candidate regions of narrow facets, the pitch and
// profile that thread_of measures on threaded rods, and the regions it rejects.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "family_meshes.hpp"
#include "scoped_env.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_detect_test {

namespace {

using qel::facet::Id;
using qel::facet::Provider;
using qel::facet::ProviderFace;
using qel::step::Vec3;

constexpr double tol = 0.005;  // 0.05 mm

qel::facet::Polyhedron solid(const qel::test::ThreadOptions& o) {
    const auto mesh = qel::test::threaded_mesh(o);
    return qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
}

// Face i of a strip of n faces in the plane z = 0, each the neighbour of the
// next.
void add_strip_face(Provider& p, std::size_t i, std::size_t n, const std::vector<Vec3>& pts, double area) {
    ProviderFace f;
    f.vertices = pts;
    f.face = i;
    f.normal = {0, 0, 1};
    f.area = area;
    p.faces.push_back(f);
    std::vector<Id> nb;
    if (i > 0) nb.push_back(i - 1);
    if (i + 1 < n) nb.push_back(i + 1);
    p.neighbours.push_back(nb);
    p.ids.push_back(i);
}

// A strip of n small triangles, each the neighbour of the next; `wide` (if
// any) is a 17-gon that is not thin.
Provider strip(std::size_t n, std::size_t wide = static_cast<std::size_t>(-1)) {
    Provider p;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Vec3> pts;
        const double x = static_cast<double>(i);
        if (i == wide)
            for (int k = 0; k < 17; ++k) {
                const double a = 2 * std::numbers::pi * k / 17;
                pts.push_back({x + std::cos(a), std::sin(a), 0});
            }
        else
            pts = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
        add_strip_face(p, i, n, pts, i == wide ? 3.0 : 0.5);
    }
    return p;
}

TEST(ThreadFacets, KeepsGroupsOfAtLeast200NarrowFacets) {
    EXPECT_TRUE(qel::facet::thread_facets(strip(199)).empty());
    const auto groups = qel::facet::thread_facets(strip(200));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 200u);
    EXPECT_EQ(groups[0].front(), 0u);
    // A wide face splits 400 facets into 250 and 149: only the first is kept.
    const auto split = qel::facet::thread_facets(strip(400, 250));
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].size(), 250u);
}

// A strip of n faces, each the neighbour of the next: small triangles outside
// [merged_from, merged_to), and inside it faces as planar-region growth leaves
// a straight run of facets merged: each a 1 x 4 rectangle with a vertex every 0.1
// along its long sides (82 vertices, 4 corners, area over squared perimeter
// 0.04).
Provider mixed_strip(std::size_t n, std::size_t merged_from, std::size_t merged_to) {
    Provider p;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        std::vector<Vec3> pts;
        const bool merged = i >= merged_from && i < merged_to;
        if (merged) {
            for (int k = 0; k <= 40; ++k) pts.push_back({x + 1, 0.1 * k, 0});
            for (int k = 40; k >= 0; --k) pts.push_back({x, 0.1 * k, 0});
        } else {
            pts = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
        }
        add_strip_face(p, i, n, pts, merged ? 4.0 : 0.5);
    }
    return p;
}

Provider merged_strip(std::size_t n) { return mixed_strip(n, 0, n); }

TEST(ThreadFacets, JudgesAFaceByTheCornersOfItsOutlineNotItsVertices) {
    const Provider p = merged_strip(200);
    EXPECT_FALSE(qel::facet::thin_facet(*p.faces[0]));
    EXPECT_EQ(qel::facet::outline_corners(p.faces[0]->vertices), 4u);
    EXPECT_TRUE(qel::facet::thread_candidate(*p.faces[0]));
    const auto groups = qel::facet::thread_facets(p);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 200u);
    // A 17-gon turns at every vertex: 17 corners, not thin, no candidate.
    const Provider wide = strip(3, 1);
    EXPECT_EQ(qel::facet::outline_corners(wide.faces[1]->vertices), 17u);
    EXPECT_FALSE(qel::facet::thread_candidate(*wide.faces[1]));
    // Repeated vertices and a straight run make no corner.
    const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    EXPECT_EQ(qel::facet::outline_corners(square), 4u);
}

TEST(ThreadFacets, MergedRunsJoinTheGroupOnlyWhereTheyOutnumberTheNarrowFacets) {
    struct Case {
        std::size_t faces, merged_from, merged_to, group;
    };
    // 210 triangles beside 790 merged runs, and two runs of 450 triangles
    // joined by 100 merged runs (a swept thread cut into pieces by its merged
    // profile runs): one group of all of them. 300 triangles beside 10 merged
    // runs (a chamfer's strips beside a thread): the triangles alone.
    for (const Case c : {Case{1000, 210, 1000, 1000}, Case{1000, 450, 550, 1000}, Case{310, 300, 310, 300}}) {
        const auto groups = qel::facet::thread_facets(mixed_strip(c.faces, c.merged_from, c.merged_to));
        ASSERT_EQ(groups.size(), 1u) << c.faces;
        EXPECT_EQ(groups[0].size(), c.group) << c.faces;
        EXPECT_EQ(groups[0].front(), 0u);
    }
}

TEST(HelixCoords, PhaseFollowsTheHelixAndTheAxisPointHasRadiusZero) {
    const qel::facet::Helix h{{0, 0, 0}, {0, 0, 1}, 0.5};
    const auto on_axis = qel::facet::helix_coords(h, {0, 0, 1.2});
    EXPECT_NEAR(on_axis.radius, 0, 1e-15);
    EXPECT_NEAR(on_axis.phase, 0.2, 1e-12);
    // A point on the helix through phase 0.1, a quarter turn on.
    const auto frame = qel::facet::helix_frame(h.axis);
    const Vec3 q = qel::step::add(qel::step::scale(frame.r2, 2.0), Vec3{0, 0, 0.1 + 0.125});
    const auto c = qel::facet::helix_coords(h, q);
    EXPECT_NEAR(c.phase, 0.1, 1e-12);
    EXPECT_NEAR(c.radius, 2.0, 1e-12);
}

// The fit of the rod's one thread-facet group. With `jitter` > 0 every vertex
// is moved off the axis by a pseudo-random amount in [0, jitter), while the
// facets keep their centroids and normals: the screw motion still fits, but no
// pitch collapses the vertices onto one profile.
std::optional<qel::facet::ThreadFit> fit_of(const qel::test::ThreadOptions& o, double jitter = 0) {
    const auto p = solid(o);
    Provider provider = qel::facet::build_provider(p);
    std::uint32_t state = 12345;
    // The points lie entry after entry in slot order.
    if (jitter != 0) {
        for (Vec3& v : provider.faces.edit_points()) {
            state = state * 1664525u + 1013904223u;
            const double k = jitter * (state >> 8) / double(1u << 24);
            const double r = std::hypot(v[0], v[1]);
            v[0] += k * v[0] / r;
            v[1] += k * v[1] / r;
        }
    }
    const auto groups = qel::facet::thread_facets(provider);
    if (groups.size() != 1) {
        ADD_FAILURE() << groups.size() << " groups";
        return std::nullopt;
    }
    return qel::facet::thread_of(provider, groups[0], tol);
}

TEST(ThreadOf, MeasuresPitchSignAndProfileOfAnM8Thread) {
    for (const double pitch : {1.25, -1.25}) {
        qel::test::ThreadOptions o;
        o.pitch = pitch;
        o.length = 10;
        const auto fit = fit_of(o);
        ASSERT_TRUE(fit) << pitch;
        EXPECT_NEAR(fit->pitch, pitch / 10, 0.0001) << pitch;
        EXPECT_NEAR(std::abs(fit->axis[2]), 1, 1e-6);
        double lo = 1e9, hi = 0;
        for (const auto& s : fit->profile) {
            lo = std::min({lo, s[1], s[3]});
            hi = std::max({hi, s[1], s[3]});
        }
        EXPECT_NEAR(hi, 0.4, 0.002);
        EXPECT_NEAR(lo, qel::test::thread_minor_r(o) / 10, 0.002);
        EXPECT_GE(fit->profile.size(), 4u);
        // The segments cover exactly one pitch.
        double run = 0;
        for (const auto& s : fit->profile) run += s[2] - s[0];
        EXPECT_NEAR(run, std::abs(fit->pitch), 1e-9);
    }
}

// A thread swept with only 16 sections per turn: each facet spans a sixteenth
// of a turn, and at its centroid its normal is several hundredths off the
// helix's tangent plane, though every vertex lies on the exact thread.
TEST(ThreadOf, MeasuresAThreadSweptWithFewSectionsPerTurn) {
    qel::test::SweptThreadShape s;
    s.length = 3 * s.pitch;
    auto mesh = qel::test::swept_thread_mesh(s, 16, 16);
    for (Vec3& v : mesh.vertices) v = qel::step::scale(v, 0.1);  // mm to model units
    const auto p = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    const Provider provider = qel::facet::build_provider(p);
    const auto groups = qel::facet::thread_facets(provider);
    ASSERT_EQ(groups.size(), 1u);
    const auto fit = qel::facet::thread_of(provider, groups[0], tol);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(std::abs(fit->pitch), s.pitch / 10, 0.01 * s.pitch / 10);
}

// A noisy tapped block: its end faces and outer wall stay small facets, and
// the thread's facet group runs on over them. Both are inliers of any motion
// about the axis, and the wall's radius in a few phase bins spreads the
// profile at every pitch, so the plain fit fails; let past the end planes,
// the fit must also leave out the wall (beyond the flanks' radii) and
// measure the thread itself.
TEST(ThreadOf, MeasuresANoisyTappedBlockPastItsEndFacesAndOuterWall) {
    qel::test::SweptThreadShape s;
    s.pitch = 1.25;
    s.major_r = 4;
    s.block_r = 7;
    s.length = 3 * s.pitch;
    s.internal = true;
    auto mesh = qel::test::swept_thread_mesh(s, 16, 32);
    qel::test::add_normal_noise(mesh, 0.01, 5);
    for (Vec3& v : mesh.vertices) v = qel::step::scale(v, 0.1);  // mm to model units
    const auto p = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    const Provider provider = qel::facet::build_provider(p);
    const auto groups = qel::facet::thread_facets(provider);
    ASSERT_FALSE(groups.empty());
    std::size_t found = 0;
    for (const auto& g : groups) {
        EXPECT_FALSE(qel::facet::thread_of(provider, g, tol));
        const auto fit = qel::facet::thread_of(provider, g, tol, true);
        if (!fit) continue;
        ++found;
        EXPECT_NEAR(std::abs(fit->pitch), s.pitch / 10, 0.01 * s.pitch / 10);
        EXPECT_NEAR(std::abs(fit->axis[2]), 1, 1e-4);
        double lo = 1e9, hi = 0;
        for (const auto& seg : fit->profile) {
            lo = std::min({lo, seg[1], seg[3]});
            hi = std::max({hi, seg[1], seg[3]});
        }
        // The crest and root of the hole, not the block's wall at 7 mm.
        EXPECT_NEAR(lo, qel::test::swept_thread_minor_r(s) / 10, 0.005);
        EXPECT_NEAR(hi, s.major_r / 10, 0.005);
    }
    EXPECT_EQ(found, 1u);
}

// A fine sweep (128 sections per turn, facets about 0.2 mm across) with
// 0.01 mm of noise: every facet is tilted by a few hundredths, so the median
// turning residual is over the limit though the facets follow the thread. The
// residual's own noise floor, seen between neighbouring facets, lets it pass;
// the same rod without noise passes without it.
TEST(ThreadOf, MeasuresAFineNoisySweepWhoseResidualIsMostlyNoise) {
    qel::test::SweptThreadShape s;
    s.pitch = 1.25;
    s.major_r = 4;
    s.length = 3 * s.pitch;
    for (const double noise : {0.0, 0.01}) {
        auto mesh = qel::test::swept_thread_mesh(s, 128, 8);
        if (noise > 0) qel::test::add_normal_noise(mesh, noise, 5);
        for (Vec3& v : mesh.vertices) v = qel::step::scale(v, 0.1);  // mm to model units
        const auto p = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
        const Provider provider = qel::facet::build_provider(p);
        const auto groups = qel::facet::thread_facets(provider);
        ASSERT_EQ(groups.size(), 1u) << noise;
        const qel::test::ScopedEnv trace("QF_TRACE", "1");
        testing::internal::CaptureStdout();
        const auto fit = qel::facet::thread_of(provider, groups[0], tol);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(fit) << noise << ": " << out;
        EXPECT_NEAR(std::abs(fit->pitch), s.pitch / 10, 0.01 * s.pitch / 10) << noise;
        EXPECT_EQ(out.find("  residual noise") != std::string::npos, noise > 0) << noise << ": " << out;
    }
}

TEST(ThreadOf, RejectsRevolvedGroovesShallowThreadsAndAProfileSpreadAtEveryPitch) {
    qel::test::ThreadOptions rings;
    rings.length = 10;
    rings.helical = false;
    qel::test::ThreadOptions shallow;
    shallow.length = 10;
    shallow.depth = 3 * tol * 10;  // 3 tol deep, in mm
    qel::test::ThreadOptions m8;
    m8.length = 10;
    struct Case {
        const char* name;
        qel::test::ThreadOptions options;
        double jitter;
        const char* last_trace;  // the test that rejects it comes after this line
    };
    for (const Case& c : {Case{"revolved grooves", rings, 0, "thread_of n="},
                          Case{"3 tol deep", shallow, 0, "  refined pitch"},
                          // up to 5 mm of jitter, far more than the thread is deep
                          Case{"spread at every pitch", m8, 0.5, "  depth "}}) {
        const qel::test::ScopedEnv trace("QF_TRACE", "1");
        testing::internal::CaptureStdout();
        const auto fit = fit_of(c.options, c.jitter);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fit) << c.name;
        const std::size_t last = out.rfind('\n', out.size() - 2);
        const std::string last_line = out.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_EQ(last_line.rfind(c.last_trace, 0), 0u) << c.name << ": " << out;
    }
    // Without the jitter the same rod is a thread.
    EXPECT_TRUE(fit_of(m8));
}

}  // namespace

}  // namespace facet_thread_detect_test
