// Face region lookup: grows from the covering face through faces whose every
// triangle carries class byte 0 or 6.
#include "face_region.hpp"

#include <unordered_set>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace dovrakin {

using qel::facet::Id;

std::optional<qel::facet::FaceSet> face_region(const State& s, std::uint32_t stl_triangle) {
    if (!s.model) return std::nullopt;
    const Model& m = *s.model;
    const auto& p = m.polyhedron;
    // Holds the model triangles with class byte 0 or 6, so that the test of a face below is one
    // lookup per triangle.
    std::unordered_set<Id, qel::facet::IdHash> strips;
    for (std::size_t t = 0; t < m.tri_labels.size(); ++t)
        if (m.tri_labels[t] == 0 || m.tri_labels[t] == 6) strips.insert(t);

    std::optional<Id> tri;
    // Model triangles are numbered apart from STL triangles, so the origin list is searched. If
    // several share the origin, the lowest index is taken.
    for (std::size_t t = 0; t < m.tri_origin.size(); ++t)
        if (m.tri_origin[t] == stl_triangle) {
            tri = t;
            break;
        }
    if (!tri) return std::nullopt;
    std::optional<Id> start;
    for (std::size_t f = 0; f < p.faces.size() && !start; ++f) {
        // A face slot can be empty; such a face is not live and cannot cover the triangle.
        if (!p.faces[f]) continue;
        for (const Id t : qel::at(p.tris, f))
            if (t == *tri) {
                start = f;
                break;
            }
    }
    if (!start) return std::nullopt;

    auto all_strips = [&](Id f) {
        const auto& tris = qel::at(p.tris, f);
        // Without this test a face with no triangles would pass the loop below and count as a
        // strip.
        if (tris.empty()) return false;
        for (const Id t : tris)
            if (!strips.contains(t)) return false;
        return true;
    };
    qel::facet::FaceSet region{*start};
    // An ordinary face stands alone, and the edge incidence is not built for it.
    if (strips.empty() || !all_strips(*start)) return region;

    const qel::facet::EdgeFaces incidence = qel::facet::edge_faces(p.faces);
    std::vector<Id> stack{*start};
    while (!stack.empty()) {
        const Id f = stack.back();
        stack.pop_back();
        for (const auto& loop : qel::at(p.faces, f)->loops)
            for (const auto& use : loop)
                for (const qel::facet::FaceUse& g : qel::facet::edge_uses(incidence, use.edge)) {
                    // The range and live tests come first because all_strips indexes by face. The
                    // region doubles as the visited set: a face is inserted as it is pushed, so it
                    // is stacked once and the walk ends. From strip A, with B beside A, C beside B
                    // and an ordinary face D beside C, the result is A, B and C.
                    if (g.face >= p.faces.size() || !p.faces[g.face] || region.contains(g.face)) continue;
                    if (!all_strips(g.face)) continue;
                    region.insert(g.face);
                    stack.push_back(g.face);
                }
    }
    return region;
}

}  // namespace dovrakin
