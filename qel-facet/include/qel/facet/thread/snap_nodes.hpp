// Moving the nodes of detected threads onto the form that replaces them: the
// crest cylinder (cosmetic mode) or an exact helical profile (helical mode),
// clipped by the chamfer cones, without folding the mesh.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::facet {

// The helical profile of one thread with its run-out ramps.
struct SnapProfile {
    std::vector<ProfileSegment> profile;  // never empty
    std::vector<TaperRamp> ramps;
};

// The point at axial coordinate z in the direction of `radial` at the radius of
// the thread's form there: the crest radius without a profile, else the
// profile's radius at the point's phase plus the ramps; clipped by the chamfers.
step::Vec3 snap_target(const CosmeticThread& thread, const SnapProfile* profile, double z, const step::Vec3& radial);

// New positions for `vertices` with every thread's nodes moved; `profiles`,
// when given, holds one entry per thread (helical mode).
Points snap_thread_nodes(std::span<const step::Vec3> vertices, std::span<const Triangle> triangles,
                         std::span<const CosmeticThread> threads, const std::vector<SnapProfile>* profiles,
                         double tol);

}  // namespace qel::facet
