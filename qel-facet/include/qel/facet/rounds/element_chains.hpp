// Element chains: the cylinder and cone strips of one turned profile, found one
// after another around a common axis, fitted again together so that
// neighbouring elements meet at one axial station and one radius.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

// The round detection that the chain runs again on each element. Either may
// be empty; then the elements keep their own fit.
struct ElementDetection {
    // Grows a round from `seed` over the `allowed` facets only, about the fixed
    // axis direction and, when given, through the fixed point, without snapping
    // the axis to a coordinate axis, with end radii rounded so that diameters
    // are multiples of `grid`; nothing when detection fails.
    std::function<std::optional<Shape>(const Provider& provider, Id seed, double tol, double angle, double grid,
                                       const step::Vec3& axis, const std::optional<step::Vec3>& point,
                                       const std::vector<Id>& allowed)>
        round;
    // The least-squares profile refit of a round with its axis held, or the
    // round unchanged when no refit applies.
    std::function<Shape(const Provider& provider, const Shape& shape, double tol, double angle, double grid)> profile;
};

// The elements (in their order, at least two) detected again about the axis of
// the largest element, joined where neighbouring elements meet within 2 x tol,
// and recentred on that axis with length, radius and taper from their joined
// ends. Returns a list of the same length and order; never fails.
std::vector<Shape> chain_elements(const Provider& provider, const std::vector<Shape>& elements, double tol,
                                  double angle, const ElementDetection& detect);

}  // namespace qel::facet
