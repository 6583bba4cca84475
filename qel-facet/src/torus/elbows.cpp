// The elbow finder. Pairs of free cylinders of one side (both bosses or both
// holes), equal radius and axes crossing within tol and at least 8 degrees
// apart, no farther than 2r beyond the end of either, each propose the ball
// at the crossing. The expensive part, testing every short round and every
// loose facet against each ball, runs per pair on the worker threads against
// unchanging data; the decisions run afterwards on the calling thread in pair
// order, so a ball takes only what no candidate and no earlier ball took, and
// the outcome does not depend on the number of workers.
#include "qel/facet/torus/elbows.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/torus/round_graphs.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kRadiusTolerances = 2;  // pair radii (and a fitted ball's) may differ by this many tol
constexpr double kCylinderTaper = 1e-6;  // a larger |taper| makes a cone
constexpr double kMinAngle = 8;          // degrees between the axes at least
constexpr double kParallelDen = 1e-9;    // axes this close to parallel have no crossing
constexpr double kReachRadii = 2;        // the crossing lies at most this many radii beyond a round's end
constexpr std::size_t kMinBallFaces = 8; // a ball of fewer faces is no corner

struct ElbowContext {
    const Provider& provider;
    const std::vector<Shape>& rounds;
    const FacetOwners& owners;
    double tol;
};

struct ElbowFinds {
    std::vector<Id> rounds;  // short rounds on the ball, ascending
    std::vector<Id> faces;   // loose facets on the ball, in the provider's order
};

bool on_ball(const ProviderFace& face, const SphereForm& ball, double tol) {
    if (!(std::fabs(step::norm(step::sub(face.centroid, ball.centre)) - ball.r) <= tol))
        return false;
    std::vector<Vec3> points(face.vertices.begin(), face.vertices.end());
    points.push_back(face.centroid);
    return max_deviation(ball, points) <= tol;
}

ElbowFinds elbow_job(const ElbowContext& context, const ElbowPair& pair) {
    SphereForm ball;
    ball.centre = pair.centre;
    ball.r = pair.r;
    ElbowFinds out;
    for (Id k = 0; k < context.rounds.size(); ++k) {
        const Shape& s = context.rounds[k];
        if (k == pair.i || k == pair.j || !(s.len <= 2 * pair.r))
            continue;
        if (std::all_of(s.facets.begin(), s.facets.end(),
                        [&](Id f) { return on_ball(provider_face(context.provider, f), ball, context.tol); }))
            out.rounds.push_back(k);
    }
    for (const Id f : context.provider.ids) {
        if (context.owners.contains(f))
            continue;
        const ProviderFace& face = provider_face(context.provider, f);
        if (thin_facet(face) && on_ball(face, ball, context.tol))
            out.faces.push_back(f);
    }
    return out;
}

// The connected pieces of `faces` over the provider's adjacency, in the order
// of their smallest face.
std::vector<std::vector<Id>> components(const Provider& provider, const std::set<Id>& faces) {
    std::vector<std::vector<Id>> out;
    std::set<Id> seen;
    for (const Id start : faces) {
        if (seen.contains(start))
            continue;
        std::vector<Id> piece, stack{start};
        seen.insert(start);
        while (!stack.empty()) {
            const Id f = stack.back();
            stack.pop_back();
            piece.push_back(f);
            if (f >= provider.neighbours.size())
                continue;
            for (const Id g : provider.neighbours[f])
                if (faces.contains(g) && seen.insert(g).second)
                    stack.push_back(g);
        }
        std::sort(piece.begin(), piece.end());
        out.push_back(std::move(piece));
    }
    return out;
}

// True when the piece borders a facet of round i and a facet of round j.
bool joins_pair(const Provider& provider, const std::vector<Id>& piece, const Shape& a, const Shape& b) {
    IdHashSet border;
    for (const Id f : piece)
        if (f < provider.neighbours.size())
            border.insert(provider.neighbours[f].begin(), provider.neighbours[f].end());
    const auto touches = [&](const Shape& s) {
        return std::any_of(s.facets.begin(), s.facets.end(), [&](Id f) { return border.contains(f); });
    };
    return touches(a) && touches(b);
}

// The ball of one pair from its job's finds, or nothing.
std::optional<SphereForm> decide(const Provider& provider, const std::vector<Shape>& rounds, const ElbowPair& pair,
                                 const ElbowFinds& finds, const IdHashSet& taken, const FacetMask& claimed,
                                 double tol, double radius_step) {
    std::vector<Id> absorbable;
    std::set<Id> ball_faces;
    for (const Id k : finds.rounds)
        if (!taken.contains(k)) {
            absorbable.push_back(k);
            ball_faces.insert(rounds[k].facets.begin(), rounds[k].facets.end());
        }
    for (const Id f : finds.faces)
        if (!claimed.contains(f))
            ball_faces.insert(f);
    if (ball_faces.empty())
        return std::nullopt;

    const Shape& a = qel::at(rounds, pair.i);
    const Shape& b = qel::at(rounds, pair.j);
    std::optional<std::vector<Id>> best;
    for (std::vector<Id>& piece : components(provider, ball_faces))
        if (joins_pair(provider, piece, a, b) && (!best || piece.size() > best->size()))
            best = std::move(piece);
    if (!best || best->size() < kMinBallFaces)
        return std::nullopt;

    std::vector<Vec3> points;
    for (const Id f : *best) {
        const ProviderFace& face = provider_face(provider, f);
        points.insert(points.end(), face.vertices.begin(), face.vertices.end());
    }
    SphereForm ball;
    ball.centre = pair.centre;
    ball.r = ball.r_use = pair.r;
    if (const auto fit = fit_sphere(points);
        fit && fit->max_dev <= tol && std::fabs(fit->r - pair.r) <= kRadiusTolerances * tol) {
        ball.centre = fit->center;
        ball.r = fit->r;
        ball.r_use = snap_fitted_radius(fit->r, tol, radius_step);
        ball.dev = fit->max_dev;
    }
    const std::set<Id> in_ball(best->begin(), best->end());
    for (const Id k : absorbable)
        if (!rounds[k].facets.empty() && in_ball.contains(rounds[k].facets.front()))
            ball.rounds.push_back(k);
    ball.faces = std::move(*best);
    ball.dev = std::fmax(ball.dev, max_deviation(ball, points));
    return ball;
}

}  // namespace

std::vector<ElbowPair> elbow_pairs(const std::vector<Shape>& rounds, const std::vector<Id>& free, double tol) {
    std::vector<ElbowPair> pairs;
    for (std::size_t x = 0; x < free.size(); ++x)
        for (std::size_t y = x + 1; y < free.size(); ++y) {
            const Id i = free[x], j = free[y];
            const Shape& a = qel::at(rounds, i);
            const Shape& b = qel::at(rounds, j);
            if (a.sense != b.sense || !(std::fabs(a.r - b.r) <= kRadiusTolerances * tol))
                continue;
            if (!(std::fabs(a.taper) <= kCylinderTaper) || !(std::fabs(b.taper) <= kCylinderTaper))
                continue;
            const double ab = step::dot(a.axis, b.axis);
            if (!(std::acos(std::min(std::fabs(ab), 1.0)) * kDegreesPerRadian >= kMinAngle))
                continue;
            const double aa = step::dot(a.axis, a.axis), bb = step::dot(b.axis, b.axis);
            const double den = aa * bb - ab * ab;
            if (!(std::fabs(den) >= kParallelDen))
                continue;
            // Closest points P = ca + s aa, Q = cb + t ab of the two axis lines.
            const Vec3 w = step::sub(a.centre, b.centre);
            const double d = step::dot(a.axis, w), e = step::dot(b.axis, w);
            const double s = (ab * e - bb * d) / den, t = (aa * e - ab * d) / den;
            const Vec3 p = step::add(a.centre, step::scale(a.axis, s));
            const Vec3 q = step::add(b.centre, step::scale(b.axis, t));
            if (!(step::norm(step::sub(p, q)) <= tol))
                continue;
            const Vec3 centre = step::scale(step::add(p, q), 0.5);
            const double r = (a.r + b.r) / 2;
            if (!(std::fabs(step::dot(step::sub(centre, a.centre), a.axis)) <= 0.5 * a.len + kReachRadii * r) ||
                !(std::fabs(step::dot(step::sub(centre, b.centre), b.axis)) <= 0.5 * b.len + kReachRadii * r))
                continue;
            pairs.push_back({i, j, centre, r});
        }
    return pairs;
}

std::vector<TorusCandidate> find_elbows(const Provider& provider, const std::vector<Shape>& rounds,
                                        IdHashSet& taken, const std::vector<TorusCandidate>& candidates, double tol,
                                        double radius_step) {
    // The candidates' faces as flags: a torus candidate runs to a million facets.
    FacetMask claimed(provider.faces.size());
    for (const TorusCandidate& c : candidates)
        for (const Id f : candidate_faces(c)) claimed.insert(f);
    const FacetOwners owners = facet_owners(rounds);
    std::vector<Id> free;
    for (Id k = 0; k < rounds.size(); ++k)
        if (!taken.contains(k))
            free.push_back(k);
    const std::vector<ElbowPair> pairs = elbow_pairs(rounds, free, tol);

    const ElbowContext context{provider, rounds, owners, tol};
    const std::vector<ElbowFinds> finds =
        parallel_map(pairs.size(), [&](std::uint64_t k) { return elbow_job(context, pairs[k]); });

    std::vector<TorusCandidate> out;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        auto ball = decide(provider, rounds, pairs[k], finds[k], taken, claimed, tol, radius_step);
        if (!ball)
            continue;
        taken.insert(ball->rounds.begin(), ball->rounds.end());
        for (const Id f : ball->faces) claimed.insert(f);
        out.emplace_back(std::move(*ball));
    }
    return out;
}

}  // namespace qel::facet
