// Read-only questions about the faces of a Polyhedron: the vertices around a
// face or loop, the mesh triangles under faces, and two orderings for stable
// sorts.
#pragma once

#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The start vertex of every use of every loop of face f, loops concatenated;
// empty for a removed face.
std::vector<Id> face_nodes(const Polyhedron& p, Id f);
// The start vertex of every use of one loop.
std::vector<Id> loop_nodes(const std::vector<step::Edge>& edges, const step::Loop& loop);
// face_nodes of each face of the set, in ascending id, one after the other.
std::vector<Id> nodes_of_faces(const Polyhedron& p, const FaceSet& faces);

// The mesh triangles of faces, sorted and distinct (removed faces included).
std::vector<Id> face_tris(const TriLists& tris, Id f);
std::vector<Id> tris_of_faces(const TriLists& tris, const FaceSet& faces);
std::vector<Id> sorted_union(const TriLists& tris, const std::vector<Id>& faces);

// The summed area of the face's mesh triangles; 0 without triangles.
double face_mesh_area(const Polyhedron& p, Id face);

// The vertices of the face's mesh triangles and its nodes, sorted and distinct.
std::vector<Id> face_vertex_ids(const Polyhedron& p, Id f);
// The corner vertices of the mesh triangles, sorted and distinct.
std::vector<Id> tri_vertex_ids(const Polyhedron& p, const std::vector<Id>& tris);
// The corner vertices of the faces' mesh triangles, sorted and distinct.
std::vector<Id> region_vertex_ids(const Polyhedron& p, const FaceSet& faces);

// True when face x shares more uses of `loop` than face y, a use counting for
// the smallest face id other than `current` among its edge's uses.
bool by_shared_edges(const step::Loop& loop, const EdgeFaces& edge_faces, Id current, Id x, Id y);

// True when point i lies strictly nearer to `ref` than point j, under the
// IEEE total order of the distances.
bool nearer_to(const step::Vec3& ref, const step::Vec3& pi, const step::Vec3& pj);

// True when record i's point lies nearer to record r's point than record j's;
// `point_of` gives a record's point.
template <class Record, class PointOf>
bool by_distance_from(const std::vector<Record>& records, PointOf point_of, Id r, Id i, Id j) {
    const auto& ri = qel::at(records, i);
    const auto& rr = qel::at(records, r);
    const auto& rj = qel::at(records, j);
    return nearer_to(point_of(rr), point_of(ri), point_of(rj));
}

}  // namespace qel::facet
