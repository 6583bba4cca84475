// Settling the border between a rolling-ball face and one neighbour: a
// classifier decides per mesh triangle whether it belongs to the ball, the
// new border is pulled back where it ends loose, and both faces are rebuilt
// from their new triangle lists as one trial that is undone on refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "qel/facet/blends/ball_geometry.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet::ball {

// What the caller hands in besides the faces; `ball` names the ball in traces.
struct ExchangeEnv {
    double tol = 0;
    bool trace = false;
    std::uint64_t ball = 0;
};

// Classifier codes.
constexpr std::uint8_t kToNeighbour = 0;
constexpr std::uint8_t kToBall = 1;
constexpr std::uint8_t kUndecided = 2;

using Classifier = std::function<std::uint8_t(const Polyhedron&, Id tri)>;

// The new (ball face, neighbour) ids, or nothing when no triangle moved or
// every candidate was refused; after a refusal the solid is as it was.
std::optional<std::pair<Id, Id>> exchange_ball_border(const ExchangeEnv& env, Polyhedron& p, Id a, Id b,
                                                      const Classifier& classify);

// The ball's contact line on a side face decides: s is this side's surface with
// its sign, o the other side's.
struct SideClassCtx {
    BallFrame frame;
    step::Surface s;
    double ss = 1;
    step::Surface o;
    double so = 1;
};
std::uint8_t side_face_class(const SideClassCtx& c, const Polyhedron& p, Id tri);

// The level of the border nodes on a face the ball runs into decides.
struct CrossClassCtx {
    std::unordered_set<Id, IdHash> nodes;
    step::Surface surface;
    double sign = 1;
    double level = 0;
    double limit = 0;
};
std::uint8_t crossing_face_class(const CrossClassCtx& c, const Polyhedron& p, Id tri);

}  // namespace qel::facet::ball
