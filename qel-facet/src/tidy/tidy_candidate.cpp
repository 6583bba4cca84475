// Tidy proposals: derived values and the point collector shared by the plan
// and the application.
#include "qel/facet/tidy/tidy_candidate.hpp"

#include <cmath>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_sets.hpp"

namespace qel::facet {

std::uint64_t faces_removed(const TidyCandidate& c) {
    if (c.into) return c.faces.size();
    return c.faces.empty() ? 0 : c.faces.size() - 1;
}

bool is_analytic(const step::Surface& s) { return s.index() <= static_cast<std::size_t>(step::SurfaceKind::Helicoid); }

Points tidy_points(const Polyhedron& p, const FaceSet& faces) {
    Points out;
    for (const Id v : set_nodes(p, faces)) out.push_back(qel::at(p.vertices, v));
    return out;
}

double worst_distance(const step::Surface& s, std::span<const step::Vec3> points) {
    double worst = 0;
    for (const auto& q : points) {
        const auto d = surface_distance(s, q);
        if (!d) return std::numeric_limits<double>::infinity();
        if (*d > worst) worst = *d;  // a NaN distance leaves the maximum as it is
    }
    return worst;
}

}  // namespace qel::facet
