// Loft screen and kind filter.
//
// A round grown over the facets of a lofted surface (a blend whose radius
// varies, a free-form transition) looks locally like a cylinder or cone strip,
// but its open boundary does not end: it runs on into narrow facets that bend
// on smoothly. Real rounds end at large faces, at parallel neighbouring rounds,
// or at a torus or sphere on their own axis. The screen measures, per round,
// which share of its open boundary runs into such unexplained continuations
// and drops open rounds that are mostly continued. Full rounds always stay.
//
// Both filters only shorten the round list; neither touches the model.
#include "qel/facet/pipeline/stage_b/loft_screen.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kDropShare = 0.8;                // open rounds continued beyond this share are lofts
constexpr double kCentreOnAxisShare = 0.02;                  // a centre within this share of r lies on the axis

// An edge between two points, both directions alike: the bits of the smaller
// end point (in bit order) first.
using EdgeKey = std::array<std::uint64_t, 6>;

std::array<std::uint64_t, 3> bits_of(const Vec3& v) {
    return {std::bit_cast<std::uint64_t>(v[0]), std::bit_cast<std::uint64_t>(v[1]), std::bit_cast<std::uint64_t>(v[2])};
}

EdgeKey edge_key(const Vec3& a, const Vec3& b) {
    auto x = bits_of(a), y = bits_of(b);
    if (y < x) std::swap(x, y);
    return {x[0], x[1], x[2], y[0], y[1], y[2]};
}

// Length of the open boundary of the facets: edges of their polygons met once.
double open_boundary(const Provider& provider, const std::vector<Id>& facets) {
    struct Count {
        std::uint32_t n = 0;
        double length = 0;
    };
    std::unordered_map<EdgeKey, Count, qel::IntHash> counts;
    std::vector<EdgeKey> order;  // first-met order, so that the sum does not depend on the map
    for (const Id f : facets) {
        const std::span<const Vec3> poly = provider_face(provider, f).vertices;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Vec3& a = poly[i];
            const Vec3& b = poly[(i + 1) % poly.size()];
            const EdgeKey key = edge_key(a, b);
            Count& c = counts[key];
            if (c.n++ == 0) {
                c.length = norm(sub(b, a));
                order.push_back(key);
            }
        }
    }
    double sum = 0;
    for (const EdgeKey& key : order)
        if (const Count& c = counts[key]; c.n == 1) sum += c.length;
    return sum;
}

double off_axis(const Shape& s, const Vec3& point) {
    const Vec3 d = sub(point, s.centre);
    return norm(sub(d, scale(s.axis, dot(d, s.axis))));
}

// True when a torus candidate on the round's axis or a sphere centred on it
// explains the facet.
bool explained_by_candidate(const Shape& s, const TorusCandidate& c) {
    if (const auto* sphere = std::get_if<SphereForm>(&c)) return off_axis(s, sphere->centre) <= kCentreOnAxisShare * s.r;
    const auto& torus = std::get<TorusForm>(c);
    return std::abs(dot(torus.axis, s.axis)) > kCosTwoDegrees && off_axis(s, torus.centre) <= kCentreOnAxisShare * s.r;
}

double curved_share(const Polyhedron& p, const Provider& provider, const std::vector<Shape>& rounds, std::size_t i,
                    const std::unordered_map<Id, std::size_t, IdHash>& owner,
                    const std::unordered_map<Id, const TorusCandidate*, IdHash>& candidate) {
    const Shape& s = rounds[i];
    const double boundary = open_boundary(provider, s.facets);
    const FaceSet in_round(s.facets.begin(), s.facets.end());
    double largest = -1;  // largest facet area of the round, found when first needed
    double continued = 0;
    for (const Id f : s.facets) {
        const ProviderFace& F = provider_face(provider, f);
        for (const Id g : qel::at(provider.neighbours, f)) {
            if (in_round.contains(g)) continue;
            const ProviderFace& G = provider_face(provider, g);
            if (qel::at(p.tris, g).size() >= 3) {
                if (largest < 0)
                    for (const Id h : s.facets) largest = std::max(largest, provider_face(provider, h).area);
                if (G.area > 2 * largest) continue;  // a large face, not a continuation
            }
            if (const auto o = owner.find(g); o != owner.end()) {
                if (o->second != i && std::abs(dot(rounds[o->second].axis, s.axis)) > kCosTwoDegrees) continue;
            } else if (const auto c = candidate.find(g); c != candidate.end() && explained_by_candidate(s, *c->second)) {
                continue;
            }
            std::vector<const Vec3*> shared;
            for (const Vec3& v : F.vertices) {
                if (std::find(G.vertices.begin(), G.vertices.end(), v) != G.vertices.end()) shared.push_back(&v);
                if (shared.size() == 2) break;
            }
            if (shared.size() < 2 || !thin_facet(G)) continue;
            if (G.area <= 4 * F.area && dot(F.normal, G.normal) > kCosThirtyDegrees)
                continued += norm(sub(*shared[1], *shared[0]));
        }
    }
    return boundary > 0 ? std::min(continued / boundary, 1.0) : 0.0;
}


void trace_round(const Provider& provider, const Shape& s, double share) {
    Vec3 sum{0, 0, 0};
    for (const Id f : s.facets) sum = add(sum, provider_face(provider, f).centroid);
    const Vec3 at = scale(sum, 1.0 / static_cast<double>(s.facets.size()));
    std::string line = "shape n=" + std::to_string(s.facets.size()) + " r=";
    append_fixed(line, s.r * 10, 3);
    line += " sweep=";
    append_fixed(line, s.sweep, 1);
    line += std::string(" full=") + (s.full ? "true" : "false") + " cone=" + (s.is_cone() ? "true" : "false") +
            " len=";
    append_fixed(line, s.len * 10, 2);
    line += " curved=";
    append_fixed(line, share, 2);
    line += " at " + point_mm_text(at, 1);
    trace_err(line);
}

}  // namespace

std::vector<double> loft_curved_shares(const Polyhedron& p, const Provider& provider, const std::vector<Shape>& rounds,
                                       const std::vector<TorusCandidate>& tori,
                                       const std::vector<TorusCandidate>& spheres) {
    std::unordered_map<Id, const TorusCandidate*, IdHash> candidate;
    for (const auto* list : {&tori, &spheres})
        for (const TorusCandidate& c : *list)
            for (const Id f : std::visit([](const auto& form) -> const std::vector<Id>& { return form.faces; }, c))
                candidate[f] = &c;
    std::unordered_map<Id, std::size_t, IdHash> owner;
    for (std::size_t i = 0; i < rounds.size(); ++i)
        for (const Id f : rounds[i].facets) owner[f] = i;

    // Each round's share reads only the tables above: the rounds are measured
    // on the workers, their shares kept in round order.
    return parallel_map(rounds.size(),
                        [&](std::uint64_t i) { return curved_share(p, provider, rounds, i, owner, candidate); });
}

std::vector<Shape> loft_screen(const Polyhedron& p, const Provider& provider, std::vector<Shape> rounds,
                               const std::vector<TorusCandidate>& tori, const std::vector<TorusCandidate>& spheres) {
    const std::vector<double> shares = loft_curved_shares(p, provider, rounds, tori, spheres);
    if (switch_on("QF_LOFT"))
        for (std::size_t i = 0; i < rounds.size(); ++i) trace_round(provider, rounds[i], shares[i]);
    std::vector<Shape> kept;
    kept.reserve(rounds.size());
    for (std::size_t i = 0; i < rounds.size(); ++i)
        if (rounds[i].full || !(shares[i] > kDropShare)) kept.push_back(std::move(rounds[i]));
    return kept;
}

std::vector<Shape> kind_filter(std::vector<Shape> rounds, std::uint8_t flags) {
    std::erase_if(rounds, [flags](const Shape& s) { return (flags & (s.is_cone() ? 0x02 : 0x01)) == 0; });
    return rounds;
}

std::vector<Shape> without_partial_cones(std::vector<Shape> rounds) {
    std::erase_if(rounds, [](const Shape& s) { return s.is_cone() && !s.full; });
    return rounds;
}

}  // namespace qel::facet
