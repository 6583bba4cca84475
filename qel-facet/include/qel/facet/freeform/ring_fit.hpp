// The least-squares engine of ring-shaped patches: a bicubic grid of values,
// periodic round the ring and clamped across it, fitted to samples.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace qel::facet {

// One sample: s the fraction of a turn in [0, 1) (periodic), t the clamped
// parameter in [0, 1], and the value to fit there.
using RingSample = std::array<double, 3>;

// The nu x nv control values (position i * nv + j for ring index i and cross
// index j) of the grid that fits the samples by smoothed least squares: the
// first `n_vertices` samples weigh 100, the others 1; second differences round
// the ring (wrapping) and across it are lightly smoothed. Empty when nu or nv is 0.
std::vector<double> ring_fit(const std::vector<RingSample>& samples, std::size_t n_vertices, std::size_t nu,
                             std::size_t nv);

}  // namespace qel::facet
