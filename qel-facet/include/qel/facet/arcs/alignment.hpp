// The alignment steps that the arc-seam pass runs before it fits any seam: they
// make planes, cylinders, spheres, tori and cones that nearly agree with their
// neighbours agree exactly, so that the seams between them can be exact curves.
// They change surfaces only (each change saved in the journal), never nodes,
// edges or loops.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Refits each plane face to the densest slab of its mesh nodes, then gives the
// planes that nearly coincide the plane of the one with the most triangles.
void same_planes(Polyhedron& p, double tol);

// Makes each cylinder face exactly tangent to the one plane, or the two crossing
// planes, it touches (the radius kept); the changed faces join `aligned`.
void tangent_cylinders(Polyhedron& p, double tol, FaceSet& aligned);

// A sphere's centre onto the meeting point of the axes of the cylinders of its
// radius around it (those cylinders shifted onto it when they miss it a little).
// Returns the faces changed.
FaceSet sphere_joints(Polyhedron& p, double tol, const FaceSet& aligned);

// A torus between a coaxial cylinder wall and a floor plane: onto the wall's axis
// at its tube radius from the floor, its major radius the wall's radius less the
// tube radius. Returns the faces changed.
FaceSet fillet_rings(Polyhedron& p, double tol);

// A torus resting on a plane through one of its nodes: onto that plane, its axis
// the plane's unit normal. Returns the faces changed.
FaceSet tori_on_planes(Polyhedron& p, double tol, const FaceSet& aligned);

// A cylinder continued by bend tori (a bent tube): into their middle plane with
// their tube radius, each torus's major radius its centre's distance from the new
// axis. Returns the faces changed.
FaceSet tube_bends(Polyhedron& p, double tol, const FaceSet& aligned);

// The major radii of the bend tori in `bends` rounded to 1e-3 when that takes a
// small move of the centre that keeps the straight tubes tangent.
void bend_radii(Polyhedron& p, const FaceSet& bends);

// Puts the neighbouring cylinders, cones and tori that share an axis onto the
// axis of their leading face, in every group that holds a torus.
void same_axes(Polyhedron& p, double tol, const FaceSet& aligned);

// All of the above in their order; returns the faces whose surfaces the steps
// from tangent_cylinders to bend_radii changed.
FaceSet align_surfaces(Polyhedron& p, double tol);

}  // namespace qel::facet
