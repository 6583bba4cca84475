// Thread detection: the connected groups of small facets that may carry a
// screw thread, the helix coordinates of a point, and the test that fits a
// group's helix, refines its pitch and measures its profile.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/revolve/screw_motion.hpp"

namespace qel::facet {

struct Provider;
struct ProviderFace;

// One straight piece (x0, r0, x1, r1) of a thread profile in the (phase,
// radius) plane.
using ProfileSegment = std::array<double, 4>;

// A detected thread: its closed profile over one pitch (from the crest to the
// crest one pitch on), the axis of the fitted motion, the refined pitch (the
// motion's sign) and every vertex of the facets the motion kept.
struct ThreadFit {
    std::vector<ProfileSegment> profile;
    step::Vec3 origin{};
    step::Vec3 axis{};
    double pitch = 0;
    std::vector<step::Vec3> points;
};

// The reference directions about an axis: r1 = unit(e x axis), e the coordinate
// axis along which `axis` has its smallest component; r2 = axis x r1.
struct HelixFrame {
    step::Vec3 r1{};
    step::Vec3 r2{};
};
HelixFrame helix_frame(const step::Vec3& axis);

// Phase in [0, |pitch|) (the axial position where the point's helical curve
// crosses the half-plane of angle 0) and distance from the axis.
struct HelixCoords {
    double phase = 0;
    double radius = 0;
};
HelixCoords helix_coords(const Helix& helix, const step::Vec3& q);
// The angle of q about the helix axis in the helix frame, in (-pi, pi].
double helix_angle(const Helix& helix, const step::Vec3& q);

// The corners of a closed polygon: the vertices where its outline turns by more
// than 1 degree (edges of zero length left out).
std::size_t outline_corners(std::span<const step::Vec3> polygon);

// A facet that may carry part of a thread: a thin_facet, or a face of at most
// 16 corners, or of at most 64 corners whose area over its squared perimeter
// is below 0.02, so that merging facets along a straight line changes nothing.
bool thread_candidate(const ProviderFace& face);

// Edge-connected groups of at least 200 narrow facets (thin_facet), and then
// groups of at least 200 thread candidates that hold none of those facets;
// each ascending, the groups in ascending order of their smallest id.
std::vector<std::vector<Id>> thread_facets(const Provider& provider);

// The thread that the facets carry, or nothing: the screw motion must fit with
// a small residual and a pitch of at least 6 tol, the profile must be at least
// 4 tol deep, and the profile must be clearly sharper at the found pitch than
// at 0.8 and 1.25 times it. A removed facet is the fault "provider face".
//
// With `past_end_planes`, a profile that fails is fitted once more without
// the facets lying flat in the group's end planes and those reaching more
// than tol beyond the radii the flanks span: a group can run on over a noisy
// end face to the part's outer wall. The plain-solid mode and the helical
// stage's gate and measurement ask for it; they take only the motion and
// pitch from the fit. Stage B's thread bands do not: they cut the group's
// facets by the fitted profile itself.
std::optional<ThreadFit> thread_of(const Provider& provider, std::span<const Id> facets, double tol,
                                   bool past_end_planes = false);

// The profile segments as trace lines print them: "[(x0, r0, x1, r1), ...]",
// every value x10 to the nearest 0.001.
std::string profile_text(std::span<const ProfileSegment> profile);

}  // namespace qel::facet
