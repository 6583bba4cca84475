// Thread bands: the facets of a thread region sorted onto the straight
// segments (flanks, crest, root) of the region's profile, in edge-connected
// helical strips.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/thread/thread_detect.hpp"

namespace qel::facet {

struct Provider;

// A radius correction on one side of axial position `at`: where it applies
// (z > at when `above`, else z <= at) it adds slope * (z - at).
struct TaperRamp {
    double at = 0;
    double slope = 0;
    bool above = false;
};
// The sum of the ramps that apply at axial position z.
double ramp_offset(std::span<const TaperRamp> ramps, double z);

struct SegmentGroup {
    std::size_t segment = 0;
    std::vector<Id> facets;  // ascending
};

struct FacetAssignment {
    std::vector<SegmentGroup> groups;
    std::vector<Id> rest;
};

struct ThreadBand {
    std::vector<ProfileSegment> profile;
    std::vector<SegmentGroup> groups;  // by segment, then by smallest facet
    std::vector<Id> rest;
    std::vector<TaperRamp> ramps;
    step::Vec3 origin{};
    step::Vec3 axis{};
    double pitch = 0;
};

// One band per thread-facet region that detection accepts, whose facets mostly
// lie on the profile and whose longest strip winds at least 1.5 turns.
std::vector<ThreadBand> find_thread_bands(const Polyhedron& model, double tol);

// The facets sorted onto profile segments (grown over neighbours within one
// pitch of their axial range) and split into edge-connected groups; nothing
// when fewer than three quarters of them lie on the profile. A facet goes to
// the first segment it fits, or to the one `sides` names for it when it fits
// that one.
std::optional<FacetAssignment> assign_segments(const Provider& provider, const Helix& helix,
                                               std::span<const TaperRamp> ramps,
                                               std::span<const ProfileSegment> profile, std::span<const Id> facets,
                                               double tol, const std::map<Id, std::size_t>& sides = {});

}  // namespace qel::facet
