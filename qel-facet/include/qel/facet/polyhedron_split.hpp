// Splitting edges and faces of a Polyhedron and dissolving nodes. Every change
// is journaled, so a caller inside a trial edit can roll it back; a refusal
// changes nothing.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// --- Edge splitting ----------------------------------------------------------
// Inserts vertex v into the straight edge e: every use of e in every live face
// becomes two uses, start -> v and v -> end, of straight edges.
void split_edge(Polyhedron& p, Id e, Id v);
// Splits a Circle or Arc edge at v's angle about its axis into two Arc edges;
// false, with nothing changed, for other curves or an angle at an end.
bool split_arc_edge(Polyhedron& p, Id e, Id v);
// The same, visiting only `users`: the live faces that use e, ascending, each
// once (an incidence map's uses of e), instead of every face of the solid.
void split_edge(Polyhedron& p, Id e, Id v, const std::vector<Id>& users);
bool split_arc_edge(Polyhedron& p, Id e, Id v, const std::vector<Id>& users);
// The unit part of d across the axis (zero when d runs along it).
step::Vec3 in_plane_direction(const step::Vec3& d, const step::Vec3& axis);
// The angle of direction d from s about the axis, in [0, 2 pi).
double angle_about(const step::Vec3& axis, const step::Vec3& s, const step::Vec3& d);
// A copy of the edge whose Arc start direction and sweep are recomputed from its
// end vertices, when the change is small.
step::Edge refit_arc_ends(const Points& vertices, const step::Edge& edge);

// --- Face splitting ----------------------------------------------------------
using FacePair = std::pair<Id, Id>;
// Cuts a single-loop face of straight edges along a new chord between its
// loop vertices a and b; both parts keep the whole triangle list.
std::optional<FacePair> split_face(Polyhedron& p, Id f, Id a, Id b);
// Whether the chain c0..cm can cut face f (ends once on its loop, inner vertices off it).
bool can_split_face(const Polyhedron& p, Id f, const std::vector<Id>& chain);
// Creates the chain's straight edges and cuts the face along them; the first new
// face gets `tris`. A refusal changes nothing.
std::optional<FacePair> split_face_by_chain(Polyhedron& p, Id f, const std::vector<Id>& chain,
                                            std::vector<Id> tris);
// Cuts face f along a chain whose uses the caller has.
std::optional<FacePair> replace_face_by_two(Polyhedron& p, Id f, const std::vector<Id>& chain,
                                            step::Loop chain_uses, std::vector<Id> tris);
// The same path walked backwards.
step::Loop reversed_loop(const step::Loop& uses);

// --- Node dissolving ---------------------------------------------------------
// Removes the straight edge e from the listed faces by merging its other end
// into K; false, with nothing changed, when refused.
bool dissolve_node(Polyhedron& p, Id e, Id K, const std::vector<Id>& faces);
bool dissolve_node_everywhere(Polyhedron& p, Id e, Id K);
// Works on the faces around e found through the incidence map (only read).
bool dissolve_node_around(Polyhedron& p, Id e, Id K, const EdgeFaces& incidence);

}  // namespace qel::facet
