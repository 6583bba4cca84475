// Rebuilding the end of an external thread as exact helical rows: on a rod
// threaded up to a flat end (64 facets a turn), the rebuilt mesh must close,
// keep the rod's volume and put every new point on the ideal thread surface;
// each way the rebuild refuses is provoked by a small change of the rod.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/thread/thread_rebuild.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_rebuild_test {

namespace {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;

// A rod of M8x1.25 proportions at the internal scale, threaded between flat
// ends, with its ISO profile and the helix about the z axis.
struct Rod {
    qel::test::ThreadOptions options;
    FacetMesh mesh;
    ThreadFrame frame;
    std::vector<Id> seeds;  // every facet of the threaded wall
    double end_z = 0;

    explicit Rod(double pitch_mm = 1.25, double length_mm = 4.8) {
        options.pitch = pitch_mm;
        options.length = length_mm;
        options.segments = 64;
        mesh = qel::test::threaded_mesh(options);
        const double P = std::abs(pitch_mm) / 10, R = options.major_r / 10;
        const double minor = qel::test::thread_minor_r(options) / 10;
        frame.profile = {{0, R}, {P / 8, R}, {7 * P / 16, minor}, {11 * P / 16, minor}};
        frame.origin = {0, 0, 0};
        frame.axis = {0, 0, 1};
        frame.ref_dir = {1, 0, 0};
        frame.pitch = pitch_mm / 10;
        end_z = length_mm / 10;
        for (Id t = 0; t < mesh.triangles.size(); ++t) {
            const auto& tri = mesh.triangles[t];
            const bool cap = std::all_of(tri.begin(), tri.end(), [&](auto v) {
                const double z = mesh.vertices[v][2];
                return z == 0 || std::abs(z - end_z) < 1e-9;
            });
            if (!cap) seeds.push_back(t);
        }
    }
    std::vector<Triangle> triangles() const { return {mesh.triangles.begin(), mesh.triangles.end()}; }
    std::variant<RebuiltMesh, std::string> rebuild() const { return rebuild_with(triangles()); }
    std::variant<RebuiltMesh, std::string> rebuild_with(const std::vector<Triangle>& tris) const {
        return rebuild_thread(mesh.vertices, tris, seeds, frame, end_z);
    }
};

double signed_volume(const Points& pts, const std::vector<Triangle>& tris) {
    double v = 0;
    for (const auto& t : tris)
        v += qel::step::dot(pts[t[0]], qel::step::cross(pts[t[1]], pts[t[2]])) / 6;
    return v;
}

// Every directed edge has exactly one opposite edge.
bool closed(const std::vector<Triangle>& tris) {
    std::map<std::pair<Id, Id>, int> count;
    for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) ++count[{t[k], t[(k + 1) % 3]}];
    for (const auto& [e, n] : count)
        if (n != 1 || count.find({e.second, e.first}) == count.end()) return false;
    return true;
}

std::string refusal(const std::variant<RebuiltMesh, std::string>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "rebuilt";
}

// The ideal radius of the rod's profile at a point.
double ideal_radius(const Rod& rod, const Vec3& q) {
    const double P = std::abs(rod.frame.pitch);
    double phase = std::fmod(q[2] - rod.frame.pitch * std::atan2(q[1], q[0]) / (2 * std::numbers::pi), P);
    if (phase < 0) phase += P;
    const auto& pr = rod.frame.profile;
    for (std::size_t i = 1; i <= pr.size(); ++i) {
        const Vec2 a = pr[i - 1], b = i < pr.size() ? pr[i] : Vec2{P, pr[0][1]};
        if (phase <= b[0]) return a[1] + (phase - a[0]) / (b[0] - a[0]) * (b[1] - a[1]);
    }
    return pr[0][1];
}

TEST(RebuildThread, EndOfRodBecomesClosedHelicalRows) {
    for (const double pitch : {1.25, -1.25}) {
        const Rod rod(pitch);
        const auto r = rod.rebuild();
        ASSERT_EQ(refusal(r), "rebuilt") << pitch;
        const RebuiltMesh& m = std::get<RebuiltMesh>(r);
        // The input points stay first and unchanged.
        ASSERT_GT(m.points.size(), rod.mesh.vertices.size());
        EXPECT_TRUE(std::equal(rod.mesh.vertices.begin(), rod.mesh.vertices.end(), m.points.begin()));
        EXPECT_TRUE(closed(m.triangles)) << pitch;
        const double before = signed_volume(rod.mesh.vertices, rod.triangles());
        const double after = signed_volume(m.points, m.triangles);
        EXPECT_NEAR(after / before, 1.0, 0.005) << pitch;
        // New points off the axis lie on the ideal thread surface.
        for (std::size_t i = rod.mesh.vertices.size(); i < m.points.size(); ++i) {
            const Vec3& q = m.points[i];
            const double r_q = std::hypot(q[0], q[1]);
            if (r_q < 1e-9) continue;
            EXPECT_NEAR(r_q, ideal_radius(rod, q), 2e-4) << pitch << " point " << i;
            EXPECT_LE(q[2], rod.end_z + 1e-12);
        }
        // The rebuild is a function of its input.
        EXPECT_EQ(std::get<RebuiltMesh>(rod.rebuild()).triangles, m.triangles);
    }
}

TEST(RebuildThread, RegionGrowsFromSeedsInTheBand) {
    for (const double pitch : {1.25, -1.25}) {
        const Rod rod(pitch);
        const auto whole = std::get<RebuiltMesh>(rod.rebuild());
        // End-plane facets count whatever their radius: one at the centre of
        // the end is enough to reach the whole thread.
        std::vector<Id> top, bottom;
        for (Id t = 0; t < rod.mesh.triangles.size(); ++t) {
            const auto& tri = rod.mesh.triangles[t];
            const auto at = [&](double z) {
                return std::all_of(tri.begin(), tri.end(), [&](auto v) { return rod.mesh.vertices[v][2] == z; });
            };
            if (at(rod.end_z)) top.push_back(t);
            if (at(0)) bottom.push_back(t);
        }
        Rod from_top = rod;
        from_top.seeds = {top.front()};
        const auto r = from_top.rebuild();
        ASSERT_EQ(refusal(r), "rebuilt");
        EXPECT_EQ(std::get<RebuiltMesh>(r).triangles, whole.triangles);
        // The far end's facets lie inside the band's lower radius: no region.
        Rod from_bottom = rod;
        from_bottom.seeds = bottom;
        EXPECT_EQ(refusal(from_bottom.rebuild()), "the thread is too short or its corners are no mesh rows");
    }
}

TEST(RebuildThread, EndAlignedWithTheColumnsNeedsNoExtraColumns) {
    // At a length of four pitches every profile corner meets the end plane on a
    // facet column, so no border facet is subdivided.
    const Rod rod(1.25, 5.0);
    const auto r = rod.rebuild();
    ASSERT_EQ(refusal(r), "rebuilt");
    EXPECT_TRUE(closed(std::get<RebuiltMesh>(r).triangles));
}

TEST(RebuildThread, Refusals) {
    const Rod rod;
    {
        Rod empty = rod;
        empty.frame.profile.clear();
        EXPECT_EQ(refusal(empty.rebuild()), "no profile");
    }
    {
        Rod none = rod;
        none.seeds.clear();
        EXPECT_EQ(refusal(none.rebuild()), "the thread is too short or its corners are no mesh rows");
        Rod short_rod = rod;
        short_rod.end_z = 0.1;  // 1.3 pitches below it lies below the rod
        EXPECT_EQ(refusal(short_rod.rebuild()), "the thread is too short or its corners are no mesh rows");
    }
    {
        std::vector<Triangle> twice = rod.triangles();
        const auto n = twice.size();
        for (std::size_t i = 0; i < n; ++i) twice.push_back(twice[i]);
        EXPECT_EQ(refusal(rod.rebuild_with(twice)), "border runs twice through a node");
    }
    {
        // A hole across every turn on one facet column breaks the border.
        std::vector<Triangle> holed;
        for (const auto& t : rod.triangles()) {
            double x = 0, y = 0;
            for (const auto v : t) {
                x += rod.mesh.vertices[v][0];
                y += rod.mesh.vertices[v][1];
            }
            const double a = std::atan2(y, x);
            if (!(a > 2.0 && a < 2.0 + 2 * std::numbers::pi / 64)) holed.push_back(t);
        }
        EXPECT_EQ(refusal(rod.rebuild_with(holed)), "border breaks off");
    }
    {
        // Facets wound the other way leave no facet on the expected side of the
        // border where extra columns go in.
        std::vector<Triangle> flipped = rod.triangles();
        for (auto& t : flipped) std::swap(t[1], t[2]);
        EXPECT_EQ(refusal(rod.rebuild_with(flipped)), "no facet below the seam");
    }
}

// A few facets in the plane through the axis and the seam node s = (1, 0, 0),
// which lies on the helix of the first profile corner 1.5 pitches below the end:
// `kept` facets lie below the corner helix, each of their edges listed in
// `dropped_over` gets a facet above it that the cut drops.
std::string planar_refusal(const Points& pts, const std::vector<Triangle>& kept,
                           const std::vector<std::array<Id, 2>>& dropped_over) {
    Points points = pts;
    std::vector<Triangle> tris = kept;
    for (const auto& [a, b] : dropped_over) {
        const Vec3 mid = qel::step::scale(qel::step::add(points[a], points[b]), 0.5);
        points.push_back({mid[0] * 1.1, mid[1] * 1.1, 2.0});
        tris.push_back(qel::facet::triangle_of(b, a, points.size() - 1));
    }
    ThreadFrame frame;
    frame.profile = {{0, 1.0}, {0.5, 2.0}};
    frame.axis = {0, 0, 1};
    frame.ref_dir = {1, 0, 0};
    frame.pitch = 1.0;
    std::vector<Id> seeds(tris.size());
    for (Id i = 0; i < seeds.size(); ++i) seeds[i] = i;
    return refusal(rebuild_thread(points, tris, seeds, frame, 1.5));
}

TEST(RebuildThread, BordersThatCannotBeRebuilt) {
    // One kept facet in the seam plane: its whole border lies on that plane.
    EXPECT_EQ(planar_refusal({{1, 0, 0}, {1.5, 0, -0.3}, {1.3, 0, 0.1}}, {{0, 1, 2}}, {{0, 1}, {1, 2}, {2, 0}}),
              "no helix");
    // The walk from s runs into a loop of border edges that does not pass s.
    EXPECT_EQ(planar_refusal({{1, 0, 0}, {1.5, 0, -0.5}, {1.65, 0, -0.3}, {1.8, 0, -0.5}, {1.2, 0, -0.8}},
                             {{1, 3, 2}, {1, 0, 4}}, {{1, 3}, {3, 2}, {2, 1}, {1, 0}}),
              "border does not close");
    // The border leaves s along rising angles and comes back from the last one:
    // nothing runs back down the seam.
    const Vec3 a{1.5 * std::cos(0.3), 1.5 * std::sin(0.3), -0.5}, b{1.5 * std::cos(0.6), 1.5 * std::sin(0.6), -0.5};
    EXPECT_EQ(planar_refusal({{1, 0, 0}, a, b}, {{0, 2, 1}}, {{0, 2}, {2, 1}, {1, 0}}), "seam not along one corner");
}

}  // namespace

}  // namespace facet_thread_rebuild_test
