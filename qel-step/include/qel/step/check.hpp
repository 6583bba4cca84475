// The face boundary check: does a face's boundary, laid into its (u,v) plane,
// cross itself or come closer to itself than 0.005 x tol?
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// Working storage of check_face, kept from one face to the next so that
// checking the faces of a large solid allocates nothing per face.
struct FaceCheckScratch {
    using VertexId = std::optional<std::uint64_t>;
    struct Sample {
        Vec2 uv{};
        VertexId vertex;
    };
    struct Segment {
        VertexId start_vertex;
        std::size_t loop = 0;
        std::size_t index = 0;
        Vec2 start{};
        Vec2 end{};
        VertexId end_vertex;
    };
    std::vector<Sample> samples;  // every loop's polyline, one after another
    std::vector<Segment> segments;
    std::vector<std::size_t> cell_start;  // the grid of a large face: where each cell's segments begin
    std::vector<std::size_t> cell_items;  // segment indices, cell by cell, ascending within a cell
    // When set, a face with many segments spreads its sampling, sorting and
    // pair search over threads: spread(n, job) calls job(k) once for every
    // k < n, on any threads, and returns when every call has returned (a
    // throwing call may end it early, the exception going to the caller).
    // The answer is the same as without it.
    std::function<void(std::size_t, const std::function<void(std::size_t)>&)> spread;
};

// Faces on Helicoid, TubeField, Pipe and Extrusion surfaces are not checked.
std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol);
std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol, FaceCheckScratch& scratch);

}  // namespace qel::step
