// Thread node snapping in both modes: radial moves onto the crest cylinder
// clipped by chamfers, the pull onto a chamfer's meeting circle, rim and move
// limits, corner snapping on helical profiles and the turned-triangle rule.
#include <gtest/gtest.h>

#include "qel/facet/thread/snap_nodes.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_snap_test {

namespace {

using qel::facet::CosmeticThread;
using qel::facet::Points;
using qel::facet::SnapProfile;
using qel::facet::Triangle;
using qel::step::Vec3;

constexpr double tol = 0.02;

// An external thread about the z axis: crest 1.0, root 0.8, pitch 0.1.
CosmeticThread thread_of_nodes(std::vector<qel::facet::Id> nodes, bool internal = false) {
    CosmeticThread t;
    t.nodes = std::move(nodes);
    t.record.axis = {0, 0, 1};
    t.record.r_max = 1.0;
    t.record.r_min = 0.8;
    t.record.pitch = 0.1;
    t.record.internal = internal;
    return t;
}

void expect_at(const Vec3& got, const Vec3& want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST(SnapThreadNodes, CosmeticModeMovesRadiallyOntoTheCrestClippedByChamfers) {
    const Points v{{0.9, 0, 0.5}, {0, 0, 0.3}, {0, 0.7, 1.5}, {0.95, 0, 0.99}, {0, 0.9, 3.0}, {5, 5, 5}};
    auto ext = thread_of_nodes({0, 1, 2, 3, 99});
    ext.chamfers.push_back({2.0, -1.0});  // radius 2 - z: meets the crest at z = 1
    auto in = thread_of_nodes({4}, true);
    const std::vector<CosmeticThread> threads{ext, in};
    const Points out = qel::facet::snap_thread_nodes(v, {}, threads, nullptr, tol);
    ASSERT_EQ(out.size(), v.size());
    expect_at(out[0], {1.0, 0, 0.5});    // onto the crest
    expect_at(out[1], v[1]);             // on the axis: stays
    expect_at(out[2], {0, 0.5, 1.5});    // the chamfer is lower there
    expect_at(out[3], {1.0, 0, 1.0});    // near the meeting height: onto its circle
    expect_at(out[4], {0, 0.8, 3.0});    // internal: onto r_min
    expect_at(out[5], v[5]);             // no thread node
}

TEST(SnapThreadNodes, RimNodesMoveOnlyWithinTol) {
    const Points v{{0.99, 0, 0.5}, {0.9, 0, 0.5}};
    auto t = thread_of_nodes({0, 1});
    t.rim = {0, 1};
    for (const bool helical : {false, true}) {
        std::vector<SnapProfile> profiles{{{{0, 1, 0.05, 1}, {0.05, 1, 0.1, 1}}, {}}};
        const Points out = qel::facet::snap_thread_nodes(v, {}, std::vector{t}, helical ? &profiles : nullptr, tol);
        expect_at(out[0], {1.0, 0, 0.5});
        expect_at(out[1], v[1]);
    }
}

TEST(SnapThreadNodes, HelicalModeSnapsCornersOnlyWithFiveSegmentsAndLimitsMoves) {
    // Pitch 1; the node lies at angle 0 of the helix frame (direction -y).
    auto t = thread_of_nodes({0, 1});
    t.record.pitch = 1.0;
    t.record.r_min = 0.5;  // moves up to 0.05
    const std::vector<qel::facet::ProfileSegment> five{
        {0, 1, 0.2, 1}, {0.2, 1, 0.4, 0.8}, {0.4, 0.8, 0.6, 0.8}, {0.6, 0.8, 0.8, 1}, {0.8, 1, 1.0, 1}};
    const std::vector<qel::facet::ProfileSegment> four{
        {0, 1, 0.2, 1}, {0.2, 1, 0.4, 0.8}, {0.4, 0.8, 0.6, 0.8}, {0.6, 0.8, 1.0, 1}};
    const Points v{{0, -0.8, 0.41}, {0, -0.5, 0.1}};
    std::vector<SnapProfile> p5{{five, {}}}, p4{{four, {}}};
    const Points snapped = qel::facet::snap_thread_nodes(v, {}, std::vector{t}, &p5, tol);
    expect_at(snapped[0], {0, -0.8, 0.40});  // slid onto the corner at phase 0.4
    expect_at(snapped[1], v[1]);             // 0.5 away: beyond 0.1 x (r_max - r_min)
    const Points plain = qel::facet::snap_thread_nodes(v, {}, std::vector{t}, &p4, tol);
    expect_at(plain[0], {0, -0.8, 0.41});
    // A ramp above z = 0 with slope 0.1 widens the profile by 0.041 at the node.
    std::vector<SnapProfile> ramped{{four, {{0.0, 0.1, true}}}};
    const Points wider = qel::facet::snap_thread_nodes(v, {}, std::vector{t}, &ramped, tol);
    expect_at(wider[0], {0, -0.841, 0.41});
}

TEST(SnapThreadNodes, TurnedMixedTrianglesGetTheirThreadNodesBack) {
    // Triangle 0 has two thread nodes and a fixed one that the move crosses;
    // triangle 1 is made of thread nodes only and is never put back.
    const Points v{{0.9, 0, 0}, {0.9, 0, 0.1}, {0.95, 0, 0.05}, {0.95, 0, 0.3}, {0.9, 0, 0.4}, {0.9, 0, 0.2}};
    const std::vector<Triangle> tris{{0, 1, 2}, {3, 4, 5}};
    const Points out = qel::facet::snap_thread_nodes(v, tris, std::vector{thread_of_nodes({0, 1, 3, 4, 5})},
                                                     nullptr, tol);
    expect_at(out[0], v[0]);
    expect_at(out[1], v[1]);
    expect_at(out[3], {1.0, 0, 0.3});
    expect_at(out[4], {1.0, 0, 0.4});
}

TEST(SnapThreadNodes, AGuardedMoveThatWouldFoldATriangleIsRefused) {
    // Node 0 lies 0.005 below the chamfer's meeting height z = 1: after its radial
    // move it would be pulled up onto the meeting circle, across the fixed node 2.
    const Points v{{0.9, 0, 0.995}, {1.0, 0.5, 0.996}, {1.0, -0.5, 0.996}};
    auto t = thread_of_nodes({0});
    t.chamfers.push_back({2.0, -1.0});
    const Points out = qel::facet::snap_thread_nodes(v, std::vector<Triangle>{{0, 1, 2}}, std::vector{t}, nullptr, tol);
    expect_at(out[0], {1.0, 0, 0.995});
}

}  // namespace

}  // namespace facet_thread_snap_test
