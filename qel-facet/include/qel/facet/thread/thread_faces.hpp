// Two read-only tests that decide whether a small face may go into a
// neighbour: whether two faces border one thread (helicoid) face, and whether a
// face's surface carries some mesh triangles about as closely as its own.
#pragma once

#include <set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The live Helicoid faces that use an edge of `face` (the face itself when it
// is one), ascending; empty for a removed face. A loop edge missing from the
// map is the internal fault "no entry found for key".
std::set<Id> bordering_thread_faces(const Polyhedron& p, const EdgeFaces& incidence, Id face);

// True when faces a and b border one common thread face.
bool share_thread_face(const Polyhedron& p, const EdgeFaces& incidence, Id a, Id b);

// True when `s` is a cylinder or cone whose axis lies within 2 degrees of
// `axis` and whose origin lies within tol of the line through `origin` along it.
bool coaxial_with(const step::Surface& s, const step::Vec3& origin, const step::Vec3& axis, double tol);

// True when face b is a cylinder coaxial with every thread face that it and
// face a both border: b is a crest or root strip of that thread, and a lies
// beside it on the strip, between the same flanks, not across a flank.
bool on_shared_strip(const Polyhedron& p, const EdgeFaces& incidence, Id a, Id b, double tol);

// The largest distance of the centroids of `tris` from `surface`: infinite as
// soon as one is undefined, NaN distances passed over, 0 for no triangles.
double worst_centroid_distance(const Polyhedron& p, const step::Surface& surface, const std::vector<Id>& tris);

// True when the centroids of `tris` lie within tol of the face's surface, or no
// farther from it than the face's own worst triangle centroid. False for a
// removed face.
bool carries_triangles(const Polyhedron& p, const std::vector<Id>& tris, Id face, double tol);

}  // namespace qel::facet
