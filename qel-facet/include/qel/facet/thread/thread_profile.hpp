// Thread profile fitting: from one measured thread's (phase, radius) samples
// the crest and root arcs, the straight flanks, the corners moved onto the
// samples, and the radius a profile gives at a phase; then the faces that lie
// in a thread's zone once the model is rebuilt around it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::facet {

struct Provider;

// A (phase, radius) pair: a thread sample or a point of a profile.
using PhasePoint = std::pair<double, double>;

// The phases lo <= hi that the crest (or root) samples occupy, unwrapped: hi
// may pass the pitch.
struct PhaseArc {
    double lo = 0;
    double hi = 0;
};

// The flank x = f + e * r in the (phase, radius) plane.
struct FlankLine {
    double f = 0;
    double e = 0;
    double at(double r) const { return f + e * r; }
};

// x brought into [0, P).
double reduce_phase(double x, double abs_pitch);

// The radius of `profile` at phase x: the first segment holding a copy of x,
// else the first segment's start radius (0 for no segment).
double profile_radius_at(std::span<const ProfileSegment> profile, double abs_pitch, double x);

// The arc of the samples whose radius passes `keep`, over an m-bin histogram of
// their phases: it starts after the longest empty gap. Nothing when no bin or
// every bin is occupied.
std::optional<PhaseArc> phase_arc(std::span<const PhasePoint> samples, double abs_pitch, std::size_t m,
                                  const std::function<bool(double)>& keep);

// Least squares of x on r, refitted three times on the points within tol, tol/2
// and tol/4; the anchors join each refit when `anchored` or when fewer than 12
// points were selected. An anchored start is the line through the anchors.
std::optional<FlankLine> fit_phase_line(std::span<const PhasePoint> points, PhasePoint start, PhasePoint end,
                                        double tol, bool anchored);

// The straight flank from `start` to `end`: the anchored fit over the samples
// between them, replaced by a free fit of the middle 60 % of the depth when
// that carries at least 90 % of its points and a similar slope.
std::optional<FlankLine> flank_line(std::span<const PhasePoint> samples, double abs_pitch, double r_root,
                                    double r_crest, double q, double tol, PhasePoint start, PhasePoint end);

// The corner at (x, r) moved to the median phase of the samples near it when
// at least ten are and they agree within tol / 10; else x.
double refine_corner(std::span<const PhasePoint> samples, double q, double abs_pitch, double tol, double x,
                     double r);

// The faces of `ids` whose every polygon vertex lies within a pitch of the
// thread's axial range and, less the ramps, within tol of its radial range.
std::vector<Id> thread_zone_faces(std::span<const Id> ids, const Provider& provider, const Helix& helix,
                                  std::span<const TaperRamp> ramps, const ThreadRecord& record, double abs_pitch,
                                  double tol);

// The points as trace lines print them: "[(x, r), ...]", each value x10 to the
// nearest 0.001.
std::string phase_points_text(std::span<const PhasePoint> points);

}  // namespace qel::facet
