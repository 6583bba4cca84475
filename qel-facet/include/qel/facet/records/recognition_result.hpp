// The report of a recognition run, kept with the model it describes: notes,
// the triangles of refused candidates, the threads found and counters of the
// surfaces accepted by kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// One recognised screw thread, lengths at the internal scale.
struct ThreadRecord {
    step::Vec3 axis{};    // unit vector
    step::Vec3 origin{};  // a point on the axis
    double r_max = 0;
    double r_min = 0;
    double pitch = 0;
    bool internal = false;
    double z_min = 0;     // smallest and largest axial position
    double z_max = 0;
    bool operator==(const ThreadRecord&) const = default;
};

struct RecognitionResult {
    std::vector<std::string> messages;
    std::vector<std::uint64_t> blend_tris;  // mesh triangles of the candidates stage B refused
    std::vector<ThreadRecord> thread_records;
    std::uint64_t cylinders = 0;
    std::uint64_t cones = 0;
    std::uint64_t tori = 0;
    std::uint64_t spheres = 0;
    std::uint64_t thread_bands = 0;
    std::uint64_t freeform = 0;
    std::uint64_t refused = 0;
    std::uint64_t bad_edge_count = 0;
    std::uint64_t fell_back = 0;  // faces the commit step's check put back to planar facets
    double model_sagitta = 0;
    double run_tol = 0;
    bool low_poly = false;
    bool operator==(const RecognitionResult&) const = default;
};

}  // namespace qel::facet
