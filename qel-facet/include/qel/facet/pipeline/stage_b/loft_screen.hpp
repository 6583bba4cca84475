// The two filters stage B applies to its rounds before pipes, extrusions and
// groups: the loft screen drops rounds that are only pieces of a lofted
// (varying) surface, and the kind filter keeps the round kinds the run asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// Per round, in list order: the share in [0, 1] of its open boundary that runs
// into narrow, smoothly continuing facets no other round, coaxial torus or
// centred sphere explains.
std::vector<double> loft_curved_shares(const Polyhedron& p, const Provider& provider, const std::vector<Shape>& rounds,
                                       const std::vector<TorusCandidate>& tori,
                                       const std::vector<TorusCandidate>& spheres);

// Drops every round that is not full and whose curved share is above 0.8; the
// rest keep their order. With QF_LOFT set every round is first printed with
// its share on standard error.
std::vector<Shape> loft_screen(const Polyhedron& p, const Provider& provider, std::vector<Shape> rounds,
                               const std::vector<TorusCandidate>& tori, const std::vector<TorusCandidate>& spheres);

// Keeps the cylinder rounds when flags has 0x01 and the cone rounds when it has 0x02.
std::vector<Shape> kind_filter(std::vector<Shape> rounds, std::uint8_t flags);

// The light run's filter: drops the cone rounds that do not go all the way
// round, order kept. A light run prepares a copy on which threads are
// measured; there a short stretch of a thread's flank fits a partial cone off
// the thread's axis within tolerance, and turning it into a face would cut the
// thread's facets into several groups. A chamfer's cone goes all the way
// round, and cylinders (a plain shank, a crest or root strip) stay.
std::vector<Shape> without_partial_cones(std::vector<Shape> rounds);

}  // namespace qel::facet
