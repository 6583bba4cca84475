// The face boundary check: does a face's boundary, laid into its (u,v) plane,
// cross itself or come closer to itself than 0.005 x tol?
#pragma once

#include <cstdint>
#include <optional>

#include "qel/step/geometry.hpp"

namespace qel::step {

// Two boundary segments that cross or come too close, each by its start and
// end vertex (absent where the end is an inner sample of an edge).
struct Crossing {
    std::optional<std::uint64_t> first_start;
    std::optional<std::uint64_t> first_end;
    std::optional<std::uint64_t> second_start;
    std::optional<std::uint64_t> second_end;
    bool operator==(const Crossing&) const = default;
};

// Faces on Helicoid, TubeField, Pipe and Extrusion surfaces are not checked.
std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol);

}  // namespace qel::step
