#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/pipe/point_chains.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipe_chains_test {

using namespace qel::facet;
using qel::step::Vec3;

TEST(PointChains, CellsAndClusters) {
    EXPECT_EQ(cell_key({-0.1, 0.0, 2.5}, 1.0), (CellKey{-1, 0, 2}));
    EXPECT_EQ(cell_key({NAN, 1e300, -1e300}, 1.0),
              (CellKey{0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}));

    // Cluster order is cell-key order: (0, 5, 5) before (1, 0, 0); two points
    // in one cell give their mean, with the mean of their weights.
    const std::vector<Vec3> pts{{1.5, 0.2, 0.2}, {0.5, 5.5, 5.5}, {1.1, 0.4, 0.6}};
    const std::vector<double> w{1, 7, 3};
    const Clusters c = cluster_points(pts, &w, 1.0);
    ASSERT_EQ(c.centres.size(), 2u);
    EXPECT_EQ(c.centres[0], (Vec3{0.5, 5.5, 5.5}));
    EXPECT_NEAR(c.centres[1][0], 1.3, 1e-12);
    EXPECT_NEAR(c.centres[1][2], 0.4, 1e-12);
    ASSERT_TRUE(c.weights);
    EXPECT_EQ(*c.weights, (std::vector<double>{7, 2}));
    EXPECT_FALSE(cluster_points(pts, nullptr, 1.0).weights);

    const std::vector<double> short_w{1, 2};
    EXPECT_THROW(cluster_points(pts, &short_w, 1.0), qel::InternalFault);
}

TEST(PointChains, ParametersFromWeights) {
    const std::vector<Vec3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const std::vector<double> equal{2, 2, 2};
    EXPECT_FALSE(chain_parameters(line, &equal));
    const std::vector<double> none;
    EXPECT_FALSE(chain_parameters({}, &none));
    const std::vector<double> w{1, 3, 2};
    const auto p = chain_parameters(line, &w);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->t, (std::vector<double>{0, 1, 0.5}));
    // In t order: (0,0,0), (2,0,0), (1,0,0).
    EXPECT_DOUBLE_EQ(p->length, 3.0);
}

TEST(PointChains, ParametersFromTheSpanningTree) {
    std::vector<Vec3> c;
    for (int i = 0; i < 7; ++i) c.push_back({0.5 * i, 0, 0});
    EXPECT_FALSE(tree_parameters(c));
    c.push_back({3.5, 0, 0});
    const auto p = chain_parameters(c, nullptr);
    ASSERT_TRUE(p);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(p->t[i], (7 - i) / 7.0, 1e-15) << i;
    EXPECT_DOUBLE_EQ(p->length, 3.5);

    // All centres at one place: no extent.
    EXPECT_FALSE(tree_parameters(std::vector<Vec3>(9, Vec3{1, 1, 1})));

    // An L-shaped chain is parameterised along the polyline.
    std::vector<Vec3> l;
    for (int i = 0; i <= 5; ++i) l.push_back({double(i), 0, 0});
    for (int i = 1; i <= 5; ++i) l.push_back({5, double(i), 0});
    const auto q = tree_parameters(l);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(q->length, 10.0);
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(q->t[i], 1.0 - double(i) / 10.0, 1e-12) << i;
}

TEST(PointChains, TreeDistances) {
    // A star: 0 in the middle, 1 and 2 equally far; the later one is the end.
    Adjacency star(3);
    star[0] = {{1, 2.0}, {2, 2.0}};
    star[1] = {{0, 2.0}};
    star[2] = {{0, 2.0}};
    const auto d = tree_distances(star, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->farthest, 2u);
    EXPECT_EQ(d->distances, (std::vector<double>{0, 2, 2}));
    const auto from1 = tree_distances(star, 1);
    ASSERT_TRUE(from1);
    EXPECT_EQ(from1->distances, (std::vector<double>{2, 0, 4}));

    Adjacency split(3);
    split[0] = {{1, 1.0}};
    split[1] = {{0, 1.0}};
    EXPECT_FALSE(tree_distances(split, 0));
}

}  // namespace facet_pipe_chains_test
