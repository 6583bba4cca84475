// The round record: a strip of narrow plane facets that together approximate
// a cylinder or a cone (a drilled hole, a boss, a fillet row). Round finding,
// torus finding, blend rows, round groups, chains and stage B all exchange
// rounds in this form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct Shape {
    std::vector<Id> facets;     // facet ids in the order region growing reached them, seed first
    step::Vec3 axis{};          // unit axis
    step::Vec3 centre{};        // point on the axis at the middle of the axial extent
    double r_mid = 0;           // radius of the fit at the middle of the axial extent
    double r = 0;               // mean of the two end radii after snapping
    double start = 0;           // start of the covered angle, degrees in [0, 360); 0 when full
    double sweep = 0;           // covered angle in degrees; exactly 360 when full
    step::Vec3 u{};             // frame vector perpendicular to the axis
    step::Vec3 v{};             // axis x u
    double len = 0;             // axial extent of the facet vertices
    double rms = 0;             // root mean square of the radial residuals against the fit
    std::uint64_t normal_cells = 0;  // distinct facet normals on a 0.01 grid
    double chord_r = 0;         // r_mid x cos(half the widest facet span)
    double fit_taper = 0;       // taper of the fit, unsnapped
    double taper = 0;           // radius change per unit height after snapping
    std::int32_t sense = 0;     // +1 normals point away from the axis (boss), -1 towards it (hole)
    bool full = false;          // the facets cover the whole circle
    bool axis_snapped = false;  // the axis was snapped to a coordinate axis

    bool is_cone() const { return taper > 1e-6 || taper < -1e-6; }
    // Narrow, open and shorter than its radius: trace word "amb=".
    bool ambiguous() const { return sweep < 90 && !full && r > len; }
};

// Why detection from a seed failed.
struct DetectError {
    Id face_id = 0;       // the seed
    std::string message;  // one of the fixed detection failure texts
};

}  // namespace qel::facet
