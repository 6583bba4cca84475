#include "triangulated_solids.hpp"

#include <memory>

#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"

namespace qel::test {

using qel::facet::Id;
using qel::facet::Polyhedron;

Polyhedron triangulated_cube(double size) {
    // The square sides of the cube, each cut along the diagonal of its mesh triangles.
    const Polyhedron squares = cube_polyhedron(size);
    Polyhedron p(squares.vertices);
    p.triangles = squares.triangles;
    for (Id f = 0; f < squares.faces.size(); ++f)
        for (const Id t : squares.tris[f]) {
            const auto& tri = p.triangles[t];
            qel::facet::add_face_from_nodes(p, squares.faces[f]->surface, {{tri[0], tri[1], tri[2]}}, {t});
        }
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    return p;
}

}  // namespace qel::test
