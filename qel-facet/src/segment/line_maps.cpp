/*
 * Builds lookup tables from a mesh: triangle to the face that lists it, and triangle side to the
 * triangles having it.
 */
#include "qel/facet/segment/line_maps.hpp"

#include "qel/core/fault.hpp"

namespace qel::facet {

std::unordered_map<Id, Id, IdHash> triangle_faces(const Polyhedron& p) {
    std::unordered_map<Id, Id, IdHash> map;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        // A triangle listed by faces 2 and 5 maps to 5, as the later face overwrites.
        for (const Id t : qel::at(p.tris, f)) map[t] = f;
    }
    return map;
}

EdgeTriangles edge_triangles(const Polyhedron& p, const std::vector<Id>& tris) {
    EdgeTriangles map;
    for (const Id t : tris) {
        const Triangle& c = qel::at(p.triangles, t);
        // A triangle given twice in the list is entered twice under each of its sides.
        for (int k = 0; k < 3; ++k) map[pair_key(c[k], c[(k + 1) % 3])].push_back(t);
    }
    return map;
}

}  // namespace qel::facet
