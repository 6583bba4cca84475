// Rolling-ball fillets: a round face and two larger neighbours between which a
// ball of the round's radius rolls become one face on a pipe sector through the
// ball's centres, with its borders settled on the curves where the ball
// touches its sides and meets the faces at its ends.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "qel/facet/blends/ball_geometry.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet::ball {

// The ball of one side pair: the two side surfaces (copies), their signs and
// the radius, and the profile caps of its extruded sides.
struct BallContext {
    BallFrame frame;
    std::vector<ProfileCaps> caps;
    bool no_extrusion = true;
};

using IdSet = std::unordered_set<Id, IdHash>;

// What the pass keeps from seed to seed.
struct PassState {
    bool trace = false;
    EdgeFaces map;
    EdgeIdSet bad;
    IdSet swept;      // faces on a Pipe or an Extrusion known to the pass
    IdSet consumed;   // faces a sector replaced
    NodeSet corners;  // vertices no ball may claim any more
};

// One try on a side pair: the current seed and side ids, and the copy of the
// solid taken before the try's first change.
struct Attempt {
    Id seed = 0;
    Id a = 0;
    Id b = 0;
    std::optional<Polyhedron> backup;
};

// The ball of a seed between sides a and b, or nothing (with a trace line where
// the sides do not hold the seed or the radius is off).
std::optional<BallContext> find_ball(const Polyhedron& p, Id seed, const std::vector<step::Vec3>& points, double r,
                                     Id a, Id b, double tol, bool trace);

// The faces the ball sweeps, starting from the seed; border faces lying partly
// on the ball are split or merged into a side. Nothing when the seed is off the
// ball; the solid is then as it was.
std::optional<FaceSet> grow_ball_region(Polyhedron& p, const BallContext& ball, Attempt& at, std::size_t n,
                                        double tol, PassState& st);

// Made: the region was replaced by one face on a pipe sector; otherwise the
// number of vertices newly banned at the spine's corners.
struct SectorFit {
    bool made = false;
    std::size_t new_corners = 0;
};
SectorFit fit_pipe_sector(Polyhedron& p, const BallContext& ball, const FaceSet& region, const Attempt& at,
                          double tol, PassState& st);

// Settles the borders of the sector just made with its sides and end faces.
void finish_sector(Polyhedron& p, const BallContext& ball, Id seed, double tol, PassState& st);

// The pass: the number of pipe sectors made.
std::uint64_t rolling_balls(Polyhedron& p, double tol);

}  // namespace qel::facet::ball
