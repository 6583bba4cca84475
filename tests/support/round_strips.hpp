// Providers assembled facet by facet for round-finding tests: strips of quads
// on a cylinder about the z axis, linked in strip order.
#pragma once

#include <vector>

#include "qel/facet/rewrite/provider.hpp"

namespace qel::test {

struct StripProvider {
    facet::Provider provider;

    // Appends a facet over the polygon; returns its id.
    facet::Id add(std::vector<step::Vec3> vertices);
    void link(facet::Id a, facet::Id b);
    // Quads on the cylinder of `radius` about the z axis (its line through
    // (cx, cy)) from z = z0 to z0 + height between consecutive angles of
    // `edges` (degrees), linked in order (closed over a full turn); hole
    // normals point towards the axis.
    std::vector<facet::Id> cylinder(double radius, const std::vector<double>& edges, double height, bool hole = true,
                                    double z0 = 0, double cx = 0, double cy = 0);
};

// from, from + step, ..., count steps.
std::vector<double> even_angles(double from, double step, unsigned count);

}  // namespace qel::test
