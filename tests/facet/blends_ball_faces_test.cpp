// Face queries of the rolling-ball pass on a flat grid of two faces and a few
// faces without triangles added around it.
#include <gtest/gtest.h>

#include "qel/facet/blends/ball_faces.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"

namespace qel::facet::ball::facet_blends_ball_faces_test {
namespace {

using test::grid_pair;

TEST(BallFaceQueriesTest, EdgeCases) {
    Polyhedron p = grid_pair(4, 2, 2);
    const EdgeFaces map = edge_faces(p.faces);
    // Face 2 without triangles on a Pipe, face 3 on an Extrusion, face 4 on a
    // height field; face 5 removed.
    add_face(p, step::Face{step::Pipe{}, {}, {}}, {});
    add_face(p, step::Face{step::Extrusion{}, {}, {}}, {});
    add_face(p, step::Face{step::HeightField{}, {}, {}}, {});
    add_face(p, step::Face{step::Pipe{}, {}, {}}, {});
    remove_face(p, 5);
    const std::unordered_set<Id, IdHash> none, sweeps{2, 3};
    const std::unordered_set<Id, IdHash> excluded{};

    EXPECT_EQ(region_vertex_ids(p, {0}), (std::vector<Id>{0, 1, 2, 5, 6, 7, 10, 11, 12}));
    EXPECT_DOUBLE_EQ(face_mesh_area(p, 0), 4.0);
    EXPECT_EQ(face_mesh_area(p, 2), 0.0);
    // Faces 0 and 1 share two edges: each lists the other once.
    EXPECT_EQ(adjacent_faces(p, map, 0), (FaceSet{1}));
    EXPECT_EQ(adjacent_faces(p, map, 5), FaceSet{});
    EXPECT_EQ(newest_sweep_face(p.faces, none), std::optional<Id>(3));
    EXPECT_EQ(newest_sweep_face(p.faces, sweeps), std::nullopt);
    EXPECT_EQ(face_with_surface({2, 3, 4}, p, step::HeightField{}), std::optional<Id>(4));
    EXPECT_EQ(face_with_surface({5}, p, step::Pipe{}), std::nullopt);

    // Cells (0, 0) and (1, 0) of a 2 x 2 grid are faces 0 and 1, the top row
    // face 2: the region of both yields face 2 once for each.
    Polyhedron q({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0}, {2, 2, 0}});
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    add_face_from_nodes(q, plane, {{0, 1, 4, 3}}, {});
    add_face_from_nodes(q, plane, {{1, 2, 5, 4}}, {});
    add_face_from_nodes(q, plane, {{3, 4, 5, 8, 7, 6}}, {});
    const EdgeFaces qm = edge_faces(q.faces);
    const FaceSet region{0, 1};
    EXPECT_EQ(region_neighbours({region, 98, 99, excluded, q, qm}), (std::vector<Id>{2, 2}));
    EXPECT_EQ(region_neighbours({region, 2, 99, excluded, q, qm}), std::vector<Id>{});
    const std::unordered_set<Id, IdHash> two{2};
    EXPECT_EQ(region_neighbours({region, 98, 99, two, q, qm}), std::vector<Id>{});
}

}  // namespace
}  // namespace qel::facet::ball
