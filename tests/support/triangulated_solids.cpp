#include "triangulated_solids.hpp"

#include <memory>

namespace qel::test {

using qel::facet::Id;
using qel::facet::Polyhedron;

Polyhedron triangulated_cube(double size) {
    const double s = size;
    Polyhedron p(qel::facet::Points{
        {0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}});
    struct Side {
        std::vector<Id> nodes;
        step::Vec3 origin, normal;
    };
    const std::vector<Side> sides{
        {{0, 3, 2, 1}, {0, 0, 0}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, s}, {0, 0, 1}},
        {{0, 1, 5, 4}, {0, 0, 0}, {0, -1, 0}}, {{2, 3, 7, 6}, {0, s, 0}, {0, 1, 0}},
        {{0, 4, 7, 3}, {0, 0, 0}, {-1, 0, 0}}, {{1, 2, 6, 5}, {s, 0, 0}, {1, 0, 0}},
    };
    for (const Side& side : sides) {
        const auto& n = side.nodes;
        for (const std::vector<Id>& tri : {std::vector<Id>{n[0], n[1], n[2]}, std::vector<Id>{n[0], n[2], n[3]}}) {
            const Id t = p.triangles.size();
            p.triangles.push_back({tri[0], tri[1], tri[2]});
            qel::facet::add_face_from_nodes(p, step::Plane{side.origin, side.normal}, {tri}, {t});
        }
    }
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    return p;
}

}  // namespace qel::test
