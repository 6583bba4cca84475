// The host's thread operations on a modelled thread: its measures, the node
// moves that would put it onto an ideal ISO 60 degree or trapezoidal 30 degree
// profile, and the re-meshing of an external thread's ends as exact helical
// rows for display. None of them changes the model.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/thread/thread_collect.hpp"
#include "qel/facet/thread/thread_rebuild.hpp"

namespace qel::facet {

// Two pitches whose ratio is further than this from 1 are too far apart: a
// nominal pitch for the measured one is refused by the norm, a pitch fitted to
// the mesh rows is not taken over the helicoid's by the rebuild.
inline constexpr double kThreadPitchSlack = 0.03;

struct RadialSpan {
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
};
// Smallest and largest radius of a (phase, radius) profile, NaN passed over.
RadialSpan profile_radii(const std::vector<step::Vec2>& profile);

// The included flank angle in degrees: the two steepest-rising edges' half
// angles from the radial direction, summed (one flank counts twice); NaN
// without a flank.
double flank_angle(const std::vector<step::Vec2>& profile);

// The moves (node, new position) that put the thread's nodes, and the nodes of
// the thin facets around it, onto the ideal profile of `kind` (1 trapezoidal 30
// degrees, anything else ISO 60 degrees) with major diameter `diameter` and
// pitch `pitch`, phased to the measured tooth. A node whose move would take it
// off a substantial face it lies on stays. `tol` is the model's tolerance.
std::vector<std::pair<Id, step::Vec3>> norm_moves(const Polyhedron& p, const ThreadProfile& t, std::uint32_t kind,
                                                  double diameter, double pitch, double tol);

// Re-meshes both ends of an external thread as exact helical rows. `face` is a
// helicoid face of the thread; `tri_origin` gives the STL triangle of each model
// triangle and `positions` the STL mesh's corners (nine floats per triangle, in
// millimetres, as the weld takes them). The result is the whole re-meshed STL
// mesh, or the reason for refusing.
std::variant<RebuiltMesh, std::string> rethread_mesh(const Polyhedron& p, std::span<const std::uint32_t> tri_origin,
                                                     std::span<const float> positions, const ThreadProfile& t,
                                                     Id face);

}  // namespace qel::facet
