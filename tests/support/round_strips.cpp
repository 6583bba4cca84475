/*
 * Builds provider facets one polygon at a time and joins them by links stored in both directions,
 * so that strips of quads on a cylinder get ids in strip order and a strip over a full turn
 * becomes a closed ring.
 */
#include "round_strips.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel::test {

using facet::Id;
using step::Vec3;

Id StripProvider::add(std::vector<Vec3> vertices) {
    facet::ProviderFace f;
    // The id is the index the facet is about to take, so faces, neighbours and ids must grow
    // together.
    f.face = provider.faces.size();
    const facet::NewellArea na = facet::newell_area(vertices);
    f.normal = na.normal;
    f.area = na.area;
    Vec3 sum{0, 0, 0};
    for (const Vec3& p : vertices) sum = step::add(sum, p);
    f.centroid = step::scale(sum, 1.0 / static_cast<double>(vertices.size()));
    f.vertices = vertices;
    provider.faces.push_back(f);
    provider.neighbours.push_back();
    provider.ids.push_back(f.face);
    return f.face;
}

void StripProvider::link(Id a, Id b) {
    provider.neighbours.add(a, b);
    provider.neighbours.add(b, a);
}

std::vector<Id> StripProvider::cylinder(double radius, const std::vector<double>& edges, double height, bool hole,
                                        double z0, double cx, double cy) {
    const auto at = [&](double deg, double z) {
        const double a = deg * std::numbers::pi / 180;
        return Vec3{cx + radius * std::cos(a), cy + radius * std::sin(a), z};
    };
    std::vector<Id> ids;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        std::vector<Vec3> q{at(edges[k], z0), at(edges[k + 1], z0), at(edges[k + 1], z0 + height),
                            at(edges[k], z0 + height)};
        // With rising angles the quad's normal points away from the axis; reversing the corners
        // turns it inwards.
        if (hole) std::reverse(q.begin(), q.end());
        ids.push_back(add(std::move(q)));
    }
    for (std::size_t k = 0; k + 1 < ids.size(); ++k) link(ids[k], ids[k + 1]);
    // The size test keeps a lone quad over 360 degrees from being linked to itself.
    if (edges.size() > 2 && std::fabs(edges.back() - edges.front() - 360) < 1e-9) link(ids.back(), ids.front());
    return ids;
}

std::vector<double> even_angles(double from, double step, unsigned count) {
    std::vector<double> out;
    // Yields count + 1 edges: even_angles(0, 30, 12) runs from 0 to 360, which cylinder turns into
    // 12 linked quads.
    for (unsigned k = 0; k <= count; ++k) out.push_back(from + step * k);
    return out;
}

}  // namespace qel::test
