// Restoring drifted nodes beside sampled faces.
#include <gtest/gtest.h>

#include "qel/facet/passes/restore_sampled_nodes.hpp"
#include "retooth_solids.hpp"

namespace qel::facet::facet_passes_retooth_restore_test {
namespace {

constexpr unsigned kCols = 4;
constexpr double kTol = 0.0625;  // 8 tol = 0.5, exact in binary

// The grid's right face lies on a flat height field in z = 0, its left face on
// the plane z = 0. Node (2, 1) is on both; node (1, 1) only on the plane face.
Polyhedron model() {
    Polyhedron p = test::grid_pair(kCols, 2, 2);
    p.faces[1]->surface = test::flat_field(-1, -1, 6, 0);
    return p;
}

TEST(RestoreSampledNodesTest, DriftLimits) {
    const Id border = test::grid_vertex(kCols, 2, 1);
    struct Row {
        double shift;
        bool restored;
    };
    for (const Row& r : {Row{0.001, false}, Row{0.25, true}, Row{0.5, true}, Row{0.5 + 1e-9, false}}) {
        Polyhedron p = model();
        const Points start = p.vertices;
        p.vertices[border][0] += r.shift;
        restore_sampled_nodes(p, start, kTol);
        EXPECT_EQ(p.vertices[border] == start[border], r.restored) << r.shift;
    }
}

TEST(RestoreSampledNodesTest, NodesThatStay) {
    const Id border = test::grid_vertex(kCols, 2, 1);
    const Id inner = test::grid_vertex(kCols, 0, 1);
    {  // only analytic faces around it
        Polyhedron p = model();
        const Points start = p.vertices;
        p.vertices[inner][0] += 0.25;
        restore_sampled_nodes(p, start, kTol);
        EXPECT_NE(p.vertices[inner], start[inner]);
    }
    {  // the plane no longer carries the start position
        Polyhedron p = model();
        const Points start = p.vertices;
        p.faces[0]->surface = step::Plane{{0, 0, 0.002}, {0, 0, 1}};
        p.vertices[border][0] += 0.25;
        restore_sampled_nodes(p, start, kTol);
        EXPECT_NE(p.vertices[border], start[border]);
    }
    {  // at the end of a curved edge
        Polyhedron p = model();
        const Points start = p.vertices;
        p.edges[p.edge_map.at(pair_key(border, test::grid_vertex(kCols, 2, 0)))].curve = step::Arc{};
        p.vertices[border][0] += 0.25;
        restore_sampled_nodes(p, start, kTol);
        EXPECT_NE(p.vertices[border], start[border]);
    }
    {  // made after the start
        Polyhedron p = model();
        Points start = p.vertices;
        start.resize(border);
        p.vertices[border][0] += 0.25;
        restore_sampled_nodes(p, start, kTol);
        EXPECT_EQ(p.vertices[border][0], 2.25);
    }
}

}  // namespace
}  // namespace qel::facet
