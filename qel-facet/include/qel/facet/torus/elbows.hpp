// Ball corners between straight tubes: where two equal cylinders meet at an
// angle, the corner is often a sphere of their radius centred where their
// axes cross. The finder pairs such cylinders, gathers the facets and short
// rounds that lie on the ball and proposes one sphere per accepted pair.
#pragma once

#include <utility>
#include <vector>

#include "qel/facet/torus/candidate_filters.hpp"

namespace qel::facet {

// Two rounds (i before j among the free rounds) whose axes cross near the
// ends of both, with the crossing and the mean radius: the nominal ball.
struct ElbowPair {
    Id i = 0;
    Id j = 0;
    step::Vec3 centre{};
    double r = 0;
};

// The sphere candidates of the ball corners among the rounds not in `taken`,
// in pair order. Faces held by `candidates` or by an earlier ball are not
// taken again; the rounds a ball absorbs join `taken`.
std::vector<TorusCandidate> find_elbows(const Provider& provider, const std::vector<Shape>& rounds,
                                        IdHashSet& taken, const std::vector<TorusCandidate>& candidates, double tol,
                                        double radius_step);

// The pairs of the free rounds (ascending) that may meet in a ball corner.
std::vector<ElbowPair> elbow_pairs(const std::vector<Shape>& rounds, const std::vector<Id>& free, double tol);

}  // namespace qel::facet
