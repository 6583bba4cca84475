// The entry points in front of the node-move engine: make a target surface of
// a kind (a chosen face's surface, a fitted plane, one fitted height field, a
// fitted cylinder or cone) and force a face set onto it, retry without
// `only_off`, or force onto a surface the caller gives.
#pragma once

#include <cstdint>
#include <optional>

#include "qel/facet/force/force_nodes.hpp"

namespace qel::facet {

// Target kinds: the surface of a chosen face, a Plane through the faces, one
// HeightField over them, a Cylinder or a Cone about a fitted axis.
enum class ForceKind : std::uint32_t { Face = 0, Plane = 1, HeightField = 2, Cylinder = 3, Cone = 4 };

// Per thread, false until set: lets kind Face take a face on a Helicoid as its
// target. Only the thread-bits pass sets it, around its own force calls.
extern thread_local bool thread_target_allowed;

// Makes the target of `kind` (kind Face adds `target_face` to the set and keeps
// it in place when it lies on its own surface) and runs force_nodes with the
// move limit `tol`, passing `slivers` on. Refusals before the engine leave
// everything untouched.
ForceResult force_target(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol,
                         bool only_off, EdgeFaces& edge_faces, bool slivers = false);

// force_target with `only_off` set, then clear; a double refusal reports the
// first attempt's text.
ForceResult force_retry(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol,
                        EdgeFaces& edge_faces);

// force_retry over a fresh edge incidence map of the solid.
ForceResult force_faces(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol);

}  // namespace qel::facet
