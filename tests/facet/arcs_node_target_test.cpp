/*
 * Pins down where a node moves when a new line is to pass through it. faces_at_node collects the
 * faces round a node by way of its edges, and node_reach turns the radii of such faces into a
 * distance. node_target is then run on small models with the same kinds of map, where the surfaces
 * at the node decide whether a kept curve is near enough to pull the target away from the foot on
 * the line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/node_target.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_node_target_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double tol = 0.01;

// A missing surface becomes an empty slot instead of being dropped, so a face's id stays equal to
// its position in the list.
FaceTable table(const std::vector<std::optional<Surface>>& surfaces) {
    FaceTable faces;
    for (const auto& s : surfaces) {
        if (s) faces.push_back(Face{*s, {}, {}});
        else faces.push_back(std::nullopt);
    }
    return faces;
}

TEST(ArcsNodeTarget, NodeReach) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FaceTable faces = table({Plane{}, Plane{}, Cylinder{{}, {0, 0, 1}, 100 * tol}, Sphere{{}, 1e6},
                                   Torus{{}, {0, 0, 1}, 500, 50 * tol}, std::nullopt, Cylinder{{}, {0, 0, 1}, nan}});
    struct Case {
        const char* name;
        std::vector<Id> ids;
        double want;
    };
    // The wanted values follow sqrt(2 * radius * tol), held between tol and 20 tol. Radius 100 tol
    // gives sqrt(200) tol, about 14.1 tol; tube radius 50 tol gives 10 tol, whatever the major
    // radius.
    const std::vector<Case> cases{
        {"no faces", {}, tol},
        {"between planes", {0, 1}, tol},
        {"beside a cylinder of radius 100 tol", {0, 2}, std::sqrt(200.0) * tol},
        {"a torus counts its tube radius", {1, 4}, 10 * tol},
        {"never above 20 tol", {2, 3}, 20 * tol},
        {"removed faces and NaN radii pass", {5, 6, 0}, tol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(node_reach(faces, c.ids, tol), c.want, 1e-15);
    }
    // The table has seven slots, 0 to 6, so 7 is the first id out of range.
    EXPECT_THROW(node_reach(faces, {7}, tol), qel::InternalFault);
    EXPECT_THROW(node_reach(faces, {}, -1), qel::InternalFault);
}

TEST(ArcsNodeTarget, FacesAtNode) {
    // Edge 3 of node 7 has no entry here and adds nothing. Face 5 borders edges 1 and 2 and so
    // comes out twice: callers get one entry per use, not distinct ids.
    const EdgeFaces ef{{1, {{4, true}, {5, false}}}, {2, {{5, true}, {6, false}}}};
    const NodeEdges ne{{7, {1, 2, 3}}};
    EXPECT_EQ(faces_at_node(ef, ne, 7), (std::vector<Id>{4, 5, 5, 6}));
    EXPECT_TRUE(faces_at_node(ef, ne, 8).empty());
}

TEST(ArcsNodeTarget, TargetOnTheLineAndTheKeptCurves) {
    // Node 0 sits beside a cylinder face of radius 1 (reach sqrt(2) / 10) or
    // among planes (reach tol); the new line runs along x through the origin.
    Polyhedron round;
    round.faces = table({Cylinder{{}, {0, 0, 1}, 1}, Plane{}});
    Polyhedron flat;
    flat.faces = table({Plane{}, Plane{}});
    const EdgeFaces ef{{0, {{0, true}, {1, false}}}};
    const NodeEdges ne{{0, {0}}};
    // The ring cuts the line at (10, 0, 0), about 0.0112 from this point. That is inside the reach
    // of about 0.141 in round but just over the 0.01 in flat, so one ring gives two different
    // targets.
    const Vec3 start{10.01, 0.005, 0};
    const Vec3 foot{10.01, 0, 0};
    const NodeCurve ring{NodeCurveKind::circle, {0, 0, 0}, {0, 0, 1}, 10};
    struct Case {
        const char* name;
        std::vector<NodeCurve> kept;
        const Polyhedron* model;
        Vec3 want;
    };
    const std::vector<Case> cases{
        {"no kept curves: the foot", {}, &round, foot},
        {"a kept circle within reach", {ring}, &round, {10, 0, 0}},
        {"a kept circle beyond reach", {ring}, &flat, foot},
        {"a kept circle the line misses", {{NodeCurveKind::circle, {0, 0, tol}, {0, 0, 1}, 10}}, &round, foot},
        {"a kept line through the meeting point", {{NodeCurveKind::line, {10, -5, 0}, {0, 1, 0}, 0}}, &round, {10, 0, 0}},
        {"records of other kinds take no part", {{NodeCurveKind::other, {0, 0, 0}, {0, 0, 1}, 10}}, &round, foot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeCurves curves{{0, c.kept}};
        // The context holds addresses, so curves has to outlive the call to node_target.
        const NodeTargetContext ctx{&curves, {0, 0, 0}, {1, 0, 0}, tol, c.model, &ef, &ne};
        expect_near(node_target(ctx, 0, start), c.want, 1e-10);
    }
}

}  // namespace

}  // namespace facet_arcs_node_target_test
