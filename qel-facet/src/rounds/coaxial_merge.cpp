// Coaxial merge: one cylinder found as several neighbouring rounds becomes
// one round. A pair of neighbouring rounds of equal sense is a candidate when
// it lies on one cylinder (route A: same radius and axis line) or when both
// are narrow arcs whose axis lines lie apart by their radius difference
// (route B). A candidate is merged by a detection within the two facet sets
// about the first round's axis, or else, for two long rounds, by describing
// the union. Each pair is tried at most once per step; a merged round gets a
// new group id and so forms new pairs.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/find_shapes.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kMaxTaper = 0.1;      // rounds tapering more than this are never merged
constexpr double kArcSweep = 30;       // route B needs an arc narrower than this (degrees)
constexpr double kArcRadius = 0.05;    // route B: radii within this share of the larger
constexpr std::size_t kTraceFacets = 15;  // merges of rounds this large are traced

// Distance of p from the line through c along the unit d.
double line_distance(const Vec3& p, const Vec3& c, const Vec3& d) {
    const Vec3 w = step::sub(p, c);
    return step::norm(step::sub(w, step::scale(d, step::dot(w, d))));
}

std::string round_text(const Shape& s) {
    return "(n=" + std::to_string(s.facets.size()) + " r=" + fixed_text(s.r * 10, 4) + " len=" +
           fixed_text(s.len * 10, 4) + ")";
}

std::optional<Shape> attempt(const Provider& provider, const Shape& a, const Shape& b, MergeRoute route, double tol,
                             double angle) {
    if (a.facets.empty() || b.facets.empty()) fault("round without facets");
    const FaceSet united = [&] {
        FaceSet u(a.facets.begin(), a.facets.end());
        u.insert(b.facets.begin(), b.facets.end());
        return u;
    }();
    DetectHints hints;
    hints.axis = a.axis;
    hints.allowed = &united;
    const DetectResult d = detect_round(provider, a.facets.front(), tol, angle, true, kRoundGrid, hints);
    const Shape* ds = std::get_if<Shape>(&d);
    if (switch_on("QF_TRACE") && (a.facets.size() >= kTraceFacets || b.facets.size() >= kTraceFacets)) {
        std::string line = "merge try a" + round_text(a) + " b" + round_text(b) + " -> ";
        if (ds)
            line += "n=" + std::to_string(ds->facets.size()) + " of " + std::to_string(united.size()) +
                    " r=" + fixed_text(ds->r * 10, 4) + " cone=" + (ds->is_cone() ? "true" : "false");
        else {
            const DetectError& e = std::get<DetectError>(d);
            line += "Err DetectError { face_id: " + std::to_string(e.face_id) + ", message: \"" + e.message + "\" }";
        }
        trace_out(line);
    }
    if (route == MergeRoute::same_cylinder && ds && ds->facets.size() + 2 >= united.size() && !ds->is_cone())
        return *ds;
    if (a.len >= 5 * a.r_mid && b.len >= 5 * b.r_mid && a.full == b.full) {
        const std::vector<Id> ids(united.begin(), united.end());
        const auto e = describe_round(provider, ids, a.axis, std::nullopt, tol, angle, kRoundGrid);
        if (!e || e->shape.is_cone()) return std::nullopt;
        const Shape& s = e->shape;
        for (const ProviderFace* f : facet_refs(provider, ids))
            for (const Vec3& p : f->vertices)
                if (!(std::fabs(line_distance(p, s.centre, s.axis) - s.r_mid) <= tol)) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

}  // namespace

MergeRoute merge_candidate(const Shape& a, const Shape& b, double tol, double angle) {
    if (a.sense != b.sense || std::fabs(a.taper) > kMaxTaper || std::fabs(b.taper) > kMaxTaper)
        return MergeRoute::none;
    const bool parallel = std::fabs(step::dot(a.axis, b.axis)) >= std::cos(angle * std::numbers::pi / 180);
    const double dr = std::fabs(a.r_mid - b.r_mid);
    const double dist = line_distance(b.centre, a.centre, a.axis);
    if (dr <= 2 * tol && parallel && dist <= tol) return MergeRoute::same_cylinder;
    if (!a.full && !b.full && std::min(a.sweep, b.sweep) < kArcSweep && parallel &&
        dr <= kArcRadius * std::max(a.r_mid, b.r_mid) && std::fabs(dist - dr) <= 2 * tol)
        return MergeRoute::arcs;
    return MergeRoute::none;
}

void coaxial_merge(const Provider& provider, std::vector<Shape>& rounds, double tol, double angle) {
    std::vector<std::uint64_t> group(rounds.size());
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
    std::uint64_t next_group = rounds.size();
    std::set<std::pair<std::uint64_t, std::uint64_t>> tried;
    for (bool merged = true; merged;) {
        merged = false;
        OwnerMap owner;
        for (std::size_t i = 0; i < rounds.size(); ++i)
            for (const Id f : rounds[i].facets) owner[f] = i;
        for (std::size_t i = 0; i < rounds.size() && !merged; ++i) {
            for (std::size_t fi = 0; fi < rounds[i].facets.size() && !merged; ++fi) {
                const Id f = rounds[i].facets[fi];
                if (f >= provider.neighbours.size()) continue;
                for (const Id v : provider.neighbours[f]) {
                    const auto it = owner.find(v);
                    if (it == owner.end() || it->second == i) continue;
                    const std::size_t j = it->second;
                    const std::pair<std::uint64_t, std::uint64_t> key = std::minmax(group[i], group[j]);
                    if (tried.contains(key)) continue;
                    const MergeRoute route = merge_candidate(rounds[i], rounds[j], tol, angle);
                    if (route == MergeRoute::none) continue;
                    tried.insert(key);
                    if (auto m = attempt(provider, rounds[i], rounds[j], route, tol, angle)) {
                        rounds[i] = std::move(*m);
                        group[i] = next_group++;
                        rounds.erase(rounds.begin() + static_cast<std::ptrdiff_t>(j));
                        group.erase(group.begin() + static_cast<std::ptrdiff_t>(j));
                        merged = true;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace qel::facet
