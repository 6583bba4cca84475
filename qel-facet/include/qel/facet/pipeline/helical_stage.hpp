// The helical thread stage: stage B for a model whose screw threads are to
// become exact helical faces. Threads are measured on a copy, each gets its
// cross-section and its run-out ramps, the model's thread nodes are snapped
// onto that form, the model is rebuilt, and the thread faces are built before
// stage B recognises the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::facet {

struct ProbeFinding;

// The radii of the live Cylinder faces whose axis runs along the thread's and
// lies within tol of it, in face-id order.
std::vector<double> coaxial_radii(const Polyhedron& model, const ThreadRecord& thread, double tol);

// The thread's cross-section over one pitch: the trapezoid from its crest and
// root arcs, flank lines and corners, rounded where the samples demand it.
// Nothing when an arc or a flank is missing or the corners are out of order.
// `smooth`, when given, tells whether crest and root are rounded over: the
// samples at the crest (root) radius fill less than half of the flat that the
// flank lines leave there, so the segments only approximate one curved wall.
std::optional<std::vector<ProfileSegment>> thread_cross_section(const CosmeticThread& thread,
                                                                std::span<const double> coaxial, double tol,
                                                                bool* smooth = nullptr);

// A run-out at one end of a thread: the ramp and the nodes on it.
struct RunOut {
    TaperRamp ramp;
    std::vector<Id> nodes;  // in vertex-id order
};

// The run-out at the thread's top (`above`) or bottom end: a straight fit of
// how far the nodes near the end stand off the profile against their axial
// position, accepted when it is steep, tight and starts within a pitch of the
// end.
std::optional<RunOut> find_runout(std::span<const step::Vec3> vertices, const ThreadRecord& thread,
                                  std::span<const ProfileSegment> profile, double tol, bool above);

// Stage B with helical threads: fills `result` completely. Without a thread
// built the model and result are those of plain stage B. `probe`, when given,
// is the tolerance probe's finding on `model` as it is now: the light stage B
// that measures the threads reads a copy of it, and plain stage B takes it as
// stage_b does, so that rounds and tori are not found again on the same model.
void helical_thread(RecognitionResult& result, Polyhedron& model, double tol, double tol2, std::uint8_t flags,
                    ProbeFinding* probe = nullptr);

}  // namespace qel::facet
