// The whole-model check the commit step runs before the STEP text is written,
// and its mend. Each fault class has its own check, which names the faces that
// show it. A shell wound inside out is turned; a short straight edge is mended
// by merging its ends; any other faulty face goes back to planar facets over
// its mesh triangles, one plane face per triangle, with the neighbours' shared
// edges following the facets' border so that the shell stays closed. A face
// that cannot go back, sharing a short edge with a face on the same surface,
// is merged with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Faces with a loop that does not close: an empty loop, or a use that does not
// start where the one before it ends; also a face without loops on a surface
// that does not close on itself (a whole sphere or torus needs none).
std::vector<Id> faces_with_open_loops(const Polyhedron& p);

// Faces with a loop that passes a vertex twice, other than at the ends of a
// seam (an edge the loop runs along both ways on a surface that closes on
// itself) or along a closed edge.
std::vector<Id> faces_passing_a_vertex_twice(const Polyhedron& p);

// Faces whose loops touch each other (share a vertex) and plane faces whose
// inner loops do not lie inside the outer one (the loop of largest area) or
// lie inside each other; also faces on a cylinder or on a torus clear of its
// axis whose loops go round the surface on balance, and so bound no region.
std::vector<Id> faces_with_misplaced_loops(const Polyhedron& p);

// Faces whose edges cross each other once the surface is unrolled into its
// (u, v) plane: an edge crossing another of its own loop, or loops crossing.
// On a plane face also two straight or circular edges whose curves meet
// farther than `near` from every vertex they share (an arc run on past the
// point where it touches a straight edge). A straight edge on a curved surface
// is followed along the surface.
std::vector<Id> faces_with_crossing_loops(const Polyhedron& p, double near);

// Cone faces whose loops reach past the apex, onto the cone's other nappe. A
// reader lays such a point onto the cone half a turn round from where the
// loop's edges beside it run, and the loop's curves do not close on the
// cone. A noisy vertex beside the apex of a small cone lands there.
std::vector<Id> cones_reaching_past_their_apex(const Polyhedron& p);

// Faces on a torus whose tube crosses its axis with a vertex or a point along
// an edge nearer the sheet the tube across the axis makes than the face's own
// sheet: a chord sagging under the face where the two sheets close in on the
// axis. A reader lays such a point onto the other sheet, half a turn round,
// and the edge's curve on the face jumps there and crosses its neighbours.
std::vector<Id> tori_read_onto_their_second_sheet(const Polyhedron& p);

// Faces on a height field whose border leaves the field: a vertex or a point
// along an edge that lies beyond the patch or farther than `far` from the
// surface. A reader lays such an edge onto the patch by its nearest points,
// which jump across the patch where the edge runs far off it or clamp to the
// patch's side beyond it, and the edge's curve on the face crosses itself or
// its neighbours.
std::vector<Id> fields_left_by_their_border(const Polyhedron& p, double far);

// Pipe faces written over part of a turn with a point of their border (a
// vertex or a point along an edge) beyond the ends of the pipe's angle range,
// farther than `near` from the patch's side there: a reader lays the point
// onto the side, and where the border leaves the range at two places their
// curves on the face run along the side over each other.
std::vector<Id> pipes_left_by_their_border(const Polyhedron& p, double near);

// Widens the angle range of each pipe face written over part of a turn to
// cover every point of its border, with a margin: vertex moves and merges
// after the pipe was fitted can carry the border past the range's ends. The
// pipe's radius corrections run over the whole turn, so the wider range only
// writes more of the same surface. A range that would reach a full turn is
// left as it is. Returns how many ranges were widened.
std::uint64_t widen_pipes_to_their_borders(Polyhedron& p);

// Whether face f shows a fault that moving its vertices can make: its loops
// are misplaced (as faces_with_misplaced_loops finds) or cross (as
// faces_with_crossing_loops finds at 0.1 tol), a cone's loop reaches past the
// apex, a height field's border leaves the field (as
// fields_left_by_their_border finds at 10 tol), or its oriented surface faces
// against its mesh triangles.
bool face_shape_faulty(const Polyhedron& p, Id f, double tol);

// The length of edge e as the writer writes it (an arc refitted to its ends),
// as short_edges measures it.
double written_edge_length(const Polyhedron& p, Id e);

// Faces on a height field whose border, laid onto the patch by nearest
// points as a reader lays it, jumps or crosses itself: two points next to
// each other along an edge land on the patch more than three times their
// distance apart (plus `near`), or the laid loops cross farther than `near`
// from the ends of the edges crossing (a reader lets curves meet within its
// vertices' tolerance). Where the field rises steeply along a noisy rim, the
// nearest point of a chord's middle lies across a wave of the field from its
// ends', and the face's curves cross there although its border seen straight
// down the field does not.
std::vector<Id> fields_whose_border_folds(const Polyhedron& p, double near);

// Faces with a vertex of their loops within `near` of one of their own edges
// that does not end there: the loop touches itself, or another loop of the
// face, at that point, as where a straight edge runs on past a vertex that
// the loop passes elsewhere. A reader finds the face's curves meeting there
// away from any vertex they share.
std::vector<Id> faces_touching_their_own_edges(const Polyhedron& p, double near);

// Whether face f touches its own edges as faces_touching_their_own_edges
// finds at the share of tol the whole-model check looks within, so that a
// step that makes such a face can refuse its edit before the check would.
bool face_touches_its_own_edges(const Polyhedron& p, Id f, double tol);

// Straight or curved edges that live faces use, shorter than `length`;
// ascending.
std::vector<Id> short_edges(const Polyhedron& p, double length);

// Faces whose sense disagrees with their neighbours: they run along at least
// half of their shared edges the same way as the face across, or their
// oriented surface faces against their mesh triangles. A face whose sense is
// left open is oriented as the writer will orient it, from its loops.
std::vector<Id> faces_against_neighbours(const Polyhedron& p);

// Shells (faces joined through shared edges) whose mesh triangles enclose a
// negative volume and that lie inside no shell of positive volume, where they
// would be its void: bodies wound inside out. Each as its faces, ascending.
std::vector<std::vector<Id>> inverted_shells(const Polyhedron& p);

// Turns the shell's faces the other way: loops run backwards, senses flipped
// and mesh triangles wound the other way, so that they still agree.
void turn_shell(Polyhedron& p, const std::vector<Id>& faces);

// Replaces face f by one plane face per mesh triangle and lays the border of
// the triangles into the neighbours' loops in place of f's edges. A loop
// vertex none of the triangles has that lies within tol of a border side
// between its loop neighbours splits the triangle with that side, so that the
// border passes it. False, with nothing changed, when the triangles' border
// does not run through f's loop vertices as f's loops do, or a triangle is
// degenerate, has a side shorter than tol or is also another face's.
bool fall_back_to_facets(Polyhedron& p, Id f, double tol);

// Moves each vertex where an arc of a plane face runs on past the point where
// a straight edge of the face touches its circle back to that point, when the
// move is shorter than tol and the point lies on every surface and circle
// through the vertex. A point of the circle beyond the arc's end is none the
// arc runs past. Returns how many vertices moved.
std::uint64_t end_arcs_at_touching_points(Polyhedron& p, double tol);

// Moves each node where the surfaces of its faces and the circles of its arcs
// meet, by damped Gauss-Newton steps from where it lies, in sweeps over the
// nodes in ascending id until none moves. A move is kept when the walk ends
// (the node reaches them within 0.001 tol, or no step brings it nearer) within
// tol of the start, reaches them or takes a quarter or more off the node's
// worst offset, shortens no edge below tol, turns no face around suspect and
// makes none faulty (face_shape_faulty). So a second run moves nothing. A node
// on a spline edge or on a surface with no distance there stays. Returns how
// many moves were kept.
std::uint64_t settle_nodes(Polyhedron& p, double tol);

struct SoundReport {
    std::uint64_t turned_shells = 0;  // shells wound inside out, turned
    std::uint64_t fell_back = 0;     // faces replaced by planar facets
    std::uint64_t merged_faces = 0;  // pairs of faces on one surface merged across a short edge they share
    std::uint64_t merged_edges = 0;  // short straight edges whose ends were merged
    std::uint64_t moved_vertices = 0;  // arc ends moved back to where a straight edge touches the arc
    std::uint64_t settled_nodes = 0;   // nodes moved to where their surfaces meet
    std::uint64_t widened_pipes = 0;   // pipe angle ranges widened to their faces' borders
    std::uint64_t mended = 0;          // malformed faces the caller's mend changed
    std::vector<Id> left;            // faulty faces no mend could take, ascending
    std::uint64_t malformed = 0;     // of those, faces with a fault other than a short edge
};

// A mend offered a malformed face before it falls back: true when it changed
// the model (the face may then be gone, its place taken by new faces).
using FaceMend = std::function<bool(Polyhedron& p, Id face, double tol)>;

// Runs every check, mends what fails and checks again, until the model passes
// or nothing more can be mended. A face with a fault other than a short edge is
// first offered to `mend`, when given, and falls back only when that changes
// nothing. Deterministic: faces are taken in ascending id.
SoundReport make_sound(Polyhedron& p, double tol, const FaceMend& mend = {});

}  // namespace qel::facet
