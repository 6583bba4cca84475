// Small helpers shared by the files of the rolling-ball pass: live-face access
// and the heads of its trace lines.
#pragma once

#include <string>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet::ball {

inline const step::Face& live(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    if (!face) fault("a removed face where a live one is needed");
    return *face;
}

inline bool is_live(const Polyhedron& p, Id f) { return f < p.faces.size() && p.faces[f].has_value(); }

// "rolling ball seed (a|b)"
inline std::string pair_head(Id seed, Id a, Id b) {
    return "rolling ball " + std::to_string(seed) + " (" + std::to_string(a) + "|" + std::to_string(b) + ")";
}

// "rolling ball seed (a|b) r R", R in millimetres.
inline std::string radius_head(Id seed, Id a, Id b, double r) {
    return pair_head(seed, a, b) + " r " + fixed_text(r * 10, 3);
}

}  // namespace qel::facet::ball
