// A torus or a sphere proposed for a set of provider faces, shared by the
// torus driver and every phase it runs (region search, fits, merge, elbows,
// consolidation, final refits, region split).
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct TorusForm {
    std::vector<Id> faces;    // provider face ids, in the order they were gathered
    std::vector<Id> rounds;   // indices into the driver's round list
    step::Vec3 centre{};
    step::Vec3 axis{};        // unit axis
    double major = 0;         // radius of the centre circle
    double minor = 0;         // fitted tube radius (distances are measured against it)
    double minor_use = 0;     // tube radius to build with, after snapping
    double dev = 0;           // largest distance of the candidate's points from the surface
    bool inward = false;      // most face normals point towards the centre circle
};

struct SphereForm {
    std::vector<Id> faces;
    std::vector<Id> rounds;
    step::Vec3 centre{};
    double r = 0;             // fitted radius (distances are measured against it)
    double r_use = 0;         // radius to build with, after snapping
    double dev = 0;
    bool inward = false;      // most face normals point towards the centre
};

using TorusCandidate = std::variant<TorusForm, SphereForm>;

// The surface a candidate builds: its torus or sphere at the snapped radius.
inline step::Surface candidate_surface(const TorusCandidate& c) {
    if (const auto* t = std::get_if<TorusForm>(&c)) return step::Torus{t->centre, t->axis, t->major, t->minor_use};
    const auto& s = std::get<SphereForm>(c);
    return step::Sphere{s.centre, s.r_use};
}

// A candidate with its score (largest deviation of the fitted points; smaller
// is better), or "no fit" as an empty optional.
struct ScoredCandidate {
    TorusCandidate candidate;
    double score = 0;
};
using MaybeScored = std::optional<ScoredCandidate>;

inline constexpr double kRadiusStep = 0.001;  // radius snapping step, model units (0.01 mm)

}  // namespace qel::facet
