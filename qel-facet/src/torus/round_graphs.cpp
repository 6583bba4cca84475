// The round graphs of the torus search, built once per driver call, each
// round's part on the workers. A torus shows up as a chain of short slices of
// similar radius whose facets touch; a bent pipe of long straight segments as
// long rounds of similar radius; a fillet running round a wider perpendicular
// round is cut in two by it and is joined across it through the extended sets.
// Straight strips (prism-like rows of equal quads) are kept out of every
// similar-radius set, since their facets fit a torus only by accident.
#include "qel/core/sorting.hpp"
#include "qel/facet/torus/round_graphs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kAlongAxis = 0.999;            // a side runs along the axis when |s.axis| >= this |s|
constexpr double kEqualSides = 1.0001;          // side lengths this close count as equal
constexpr std::size_t kMinStraightFacets = 4;   // a straight strip has at least this many qualifying facets
constexpr double kMinStraightSide = 0.2;        // and sides at least this long
constexpr double kAcrossCos = 0.2;              // a crossed round's axis is more than 78.46 degrees off
constexpr std::size_t kMaxAcross = 8;           // across rounds kept in an extended set

bool is_long(const Shape& s) { return s.len > 2 * s.r; }

bool similar_radius(const Shape& a, const Shape& b) {
    return std::fmin(a.r, b.r) >= 0.5 * std::fmax(a.r, b.r);
}

}  // namespace

FacetOwners facet_owners(const std::vector<Shape>& rounds) {
    FacetOwners owners;
    for (std::size_t k = 0; k < rounds.size(); ++k)
        for (const Id f : rounds[k].facets)
            owners.set(f, k);
    return owners;
}

std::vector<std::pair<Vec3, double>> straight_sides(const Shape& round, const Provider& provider) {
    std::vector<std::pair<Vec3, double>> out;
    for (const Id f : round.facets) {
        const ProviderFace& face = provider_face(provider, f);
        const std::size_t n = face.vertices.size();
        // Only a facet with exactly two sides along the axis counts, so the
        // first two lengths and the count are all that is kept.
        std::array<double, 2> along{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 s = step::sub(face.vertices[(i + 1) % n], face.vertices[i]);
            const double len = step::norm(s);
            if (std::fabs(step::dot(s, round.axis)) >= kAlongAxis * len) {
                if (count < 2)
                    along[count] = len;
                ++count;
            }
        }
        if (count == 2 && std::max(along[0], along[1]) <= kEqualSides * std::min(along[0], along[1]))
            out.emplace_back(face.normal, along[0]);
    }
    return out;
}

namespace {

// Whether the round is a straight strip: prism-like rows of equal quads.
bool straight_strip(const Shape& round, const Provider& provider) {
    const auto sides = straight_sides(round, provider);
    if (sides.size() < kMinStraightFacets)
        return false;
    double shortest = sides[0].second, longest = sides[0].second;
    for (const auto& s : sides) {
        shortest = std::min(shortest, s.second);
        longest = std::max(longest, s.second);
    }
    if (!(shortest >= kMinStraightSide && longest <= kEqualSides * shortest))
        return false;
    double min_dot = 1;
    for (const auto& a : sides)
        for (const auto& b : sides)
            min_dot = std::min(min_dot, step::dot(a.first, b.first));
    return min_dot <= kCosThirtyDegrees;
}

}  // namespace

std::vector<bool> straight_strips(const std::vector<Shape>& rounds, const Provider& provider) {
    const bool trace = switch_on("QF_TRACE");
    // Each round is judged on its own, on the workers; the trace follows in
    // round order.
    const std::vector<char> judged =
        parallel_map(rounds.size(), [&](std::uint64_t k) -> char { return straight_strip(rounds[k], provider) ? 1 : 0; });
    std::vector<bool> straight(rounds.size(), false);
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        if (!judged[k])
            continue;
        const Shape& round = rounds[k];
        straight[k] = true;
        if (trace)
            trace_out("straight strip: n=" + std::to_string(round.facets.size()) + " r=" +
                      fixed_text(round.r_mid * 10, 3) + " len=" + fixed_text(round.len * 10, 3) +
                      " sweep=" + fixed_text(round.sweep, 1) + " at " + fixed_point_text(step::scale(round.centre, 10), 2));
    }
    return straight;
}

RoundGraphs round_graphs(const std::vector<Shape>& rounds, const Provider& provider, const FacetOwners& owners,
                         std::vector<bool> straight) {
    const std::size_t n = rounds.size();
    RoundGraphs g;
    g.straight = std::move(straight);
    g.all.resize(n);
    g.shorts.resize(n);
    g.longs.resize(n);
    g.extended.resize(n);
    if (owners.empty())
        return g;
    // The other rounds across each round's facet edges are looked up on the
    // workers, each round's once and ascending; the sets are ordered, so
    // filling them from these lists gives what a walk over the edges would.
    const std::vector<std::vector<Id>> touching = parallel_map(n, [&](std::uint64_t p) {
        std::vector<Id> out;
        for (const Id f : rounds[p].facets) {
            if (f >= provider.neighbours.size())
                continue;
            for (const Id nb : provider.neighbours[f]) {
                if (const std::optional<Id> o = owners.of(nb); o && *o != p)
                    out.push_back(*o);
            }
        }
        sort_distinct(out);
        return out;
    });
    for (Id p = 0; p < n; ++p) {
        const Shape& a = rounds[p];
        for (const Id o : touching[p]) {
            const Shape& b = qel::at(rounds, o);
            g.all[p].insert(o);
            if (is_long(a) != is_long(b) || !similar_radius(a, b) || qel::at(g.straight, p) ||
                qel::at(g.straight, o))
                continue;
            auto& sets = is_long(a) ? g.longs : g.shorts;
            sets[p].insert(o);
            sets[o].insert(p);
        }
    }
    // Each extended set reads the finished graphs only: on the workers.
    std::vector<RoundKey> extended = parallel_map(n, [&](std::uint64_t c) {
        RoundKey set = g.shorts[c];
        if (is_long(rounds[c]))
            return set;
        std::vector<Id> across = across_rounds(c, g, rounds);
        sort_distinct(across);
        const Vec3& centre = rounds[c].centre;
        std::vector<double> dist(across.size());
        for (std::size_t i = 0; i < across.size(); ++i)
            dist[i] = step::norm(step::sub(rounds[across[i]].centre, centre));
        // Sorted by distance through their places, ties kept in id order.
        std::vector<std::size_t> place(across.size());
        for (std::size_t i = 0; i < place.size(); ++i)
            place[i] = i;
        std::stable_sort(place.begin(), place.end(),
                         [&](std::size_t x, std::size_t y) { return total_less(dist[x], dist[y]); });
        if (place.size() > kMaxAcross)
            place.resize(kMaxAcross);
        for (const std::size_t i : place)
            set.insert(across[i]);
        return set;
    });
    g.extended = std::move(extended);
    return g;
}

std::vector<Id> across_rounds(Id c, const RoundGraphs& graphs, const std::vector<Shape>& rounds) {
    std::vector<Id> out;
    const Shape& sc = qel::at(rounds, c);
    for (const Id p : qel::at(graphs.all, c)) {
        const Shape& sp = qel::at(rounds, p);
        if (is_long(sp) || !(sp.r > sc.r))
            continue;
        if (similar_radius(sc, sp) && !qel::at(graphs.straight, c) && !qel::at(graphs.straight, p))
            continue;
        if (!(std::fabs(step::dot(sc.axis, sp.axis)) < kAcrossCos))
            continue;
        const IdSource source = ids_of(qel::at(graphs.all, p));
        while (const auto q = next_partner_round(source, c, rounds, graphs.straight, graphs.shorts))
            out.push_back(*q);
    }
    return out;
}

std::vector<Id> seed_order(const std::vector<Shape>& rounds) {
    std::vector<Id> order(rounds.size());
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        if (std::isnan(rounds[k].len))
            fault("NaN axial length in the seed order");
        order[k] = k;
    }
    std::stable_sort(order.begin(), order.end(), [&](Id a, Id b) { return rounds[a].len < rounds[b].len; });
    return order;
}

}  // namespace qel::facet
