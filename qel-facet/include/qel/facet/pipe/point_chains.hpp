// Points along a tube thinned to one mean per grid cell and put in order along
// the chain they form: from weights the caller attaches, or from the longest
// path of the clusters' minimum spanning tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The grid cell of a point: floor of each coordinate over the cell size,
// converted with saturation (NaN gives 0).
using CellKey = std::array<std::int64_t, 3>;
CellKey cell_key(const step::Vec3& p, double cell);

// One cluster per occupied cell, in ascending cell-key order (x index first):
// the mean of its points and, when weights are given, the mean of their weights.
// Weights shorter than the point list are an internal fault.
struct Clusters {
    std::vector<step::Vec3> centres;
    std::optional<std::vector<double>> weights;
};
Clusters cluster_points(std::span<const step::Vec3> points, const std::vector<double>* weights, double cell);

// Per cluster (cluster order) its place t in [0, 1] along the chain, and the
// length of the polyline through the clusters taken in ascending t.
struct ChainParameters {
    std::vector<double> t;
    double length = 0;
};

// From the weights when given (nothing when they are empty or all equal),
// else from tree_parameters.
std::optional<ChainParameters> chain_parameters(std::span<const step::Vec3> centres,
                                                const std::vector<double>* weights);

// From the minimum spanning tree: t is the tree distance from one end of its
// longest path over that path's length. Nothing below 8 centres or when the
// tree has no extent.
std::optional<ChainParameters> tree_parameters(std::span<const step::Vec3> centres);

// Shortest distances over a tree (or any graph) from `start`; farthest is the
// node with the largest distance (the last one on ties). Nothing when a node
// cannot be reached.
using Adjacency = std::vector<std::vector<std::pair<std::size_t, double>>>;
struct TreeDistances {
    std::size_t farthest = 0;
    std::vector<double> distances;
};
std::optional<TreeDistances> tree_distances(const Adjacency& adjacency, std::size_t start);

// Cluster indices by ascending parameter (total order, stable).
std::vector<std::size_t> chain_order(const std::vector<double>& t);

}  // namespace qel::facet
