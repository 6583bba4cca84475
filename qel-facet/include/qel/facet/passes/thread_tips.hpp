// Thin wedge tips of helicoid faces bounded by straight chords.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Where a helicoid face ends in a thin wedge (a flank's corner helix running
// into an end plane at a small angle), the straight chords leaving the tip
// sag off the curves where their two faces meet by as much as the wedge is
// wide, and laid onto the helicoid they can cross each other. At each such tip
// of a helicoid face whose loops cross, every straight edge between two faces
// of the thread (helicoids, cylinders, planes across the axis) that sags more
// than tol / 2 is split at its middle onto the meeting curve of its two
// faces' surfaces, and the half at the tip again, up to three times while it
// sags more than tol / 8. A tip's splits are kept only when no face on a split
// edge crosses itself afterwards. Returns the number of edges split.
unsigned split_thread_tips(Polyhedron& p, double tol);

}  // namespace qel::facet
