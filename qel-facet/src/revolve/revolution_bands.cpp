// One band of the revolution search: the facets reached from a seed that lie
// on one straight line or circle of the profile. A band whose element came
// from the profile zones keeps it; one started from the seed alone may refit
// its element to a line or a circle while it grows. A grown band of at least 4
// facets becomes a piece when its element sweeps an allowed surface and it is
// not a screw thread in disguise.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/revolve/screw_motion.hpp"
#include "qel/facet/rewrite/face_measures.hpp"
#include "revolution_search.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr std::size_t kMinBand = 4;         // fewer facets make no piece
constexpr std::size_t kFewDistinct = 3;     // up to this many distinct samples a circle must stay short
constexpr double kShortArcDeg = 90;         // the arc such a circle may span about its centre

using ZoneMap = std::unordered_map<std::uint64_t, std::set<std::uint64_t>>;

struct Band {
    std::vector<Id> members;
    HashedIds member_set;
    ProfileElement element;
    bool refittable = false;
    ZoneMap zones;
};

double arc_span_deg(const std::vector<Vec2>& q, const Vec2& c) {
    std::vector<double> angles;
    angles.reserve(q.size());
    for (const Vec2& x : q) angles.push_back(std::atan2(x[1] - c[1], x[0] - c[0]));
    return span_deg(angles);
}

bool all_fit(const ElementFitContext& ctx, const ProfileElement& e, const std::vector<Id>& members, Id g) {
    if (!face_fits_element(ctx, e, g)) return false;
    return std::all_of(members.begin(), members.end(), [&](Id f) { return face_fits_element(ctx, e, f); });
}

// A line, else a circle, through the band and the candidate, when every
// facet of both fits it.
std::optional<ProfileElement> refit(const RevolutionSearch& s, const Band& band, Id g) {
    const ElementFitContext ctx = s.fit_context();
    const std::vector<Vec2> q = s.samples(band.members, g);
    if (const auto line = point_stats_2d(q); line && all_fit(ctx, *line, band.members, g)) return *line;
    const auto c = fit_circle(q);
    if (!c || !std::isfinite(c->r) || !(c->r > s.tol)) return std::nullopt;
    if (count_distinct_points(q, s.tol, kFewDistinct + 1) <= kFewDistinct && !(arc_span_deg(q, c->center) <= kShortArcDeg))
        return std::nullopt;
    const ProfileCircle circle{c->r, c->center};
    if (all_fit(ctx, circle, band.members, g)) return circle;
    return std::nullopt;
}

std::optional<Band> seed_band(const RevolutionSearch& s, Id seed) {
    const ElementFitContext ctx = s.fit_context();
    Band band;
    if (const auto it = s.zones.elements.find(seed);
        it != s.zones.elements.end() && face_fits_element(ctx, it->second, seed)) {
        band.element = it->second;
    } else {
        band.refittable = true;
        const Vec2 c = profile_point(s.p, s.a, provider_face(s.provider, seed).centroid);
        band.element = ProfileLine{s.normals.at(seed), c};
        if (!face_fits_element(ctx, band.element, seed)) {
            const std::vector<Id> one{seed};
            const auto line = point_stats_2d(s.samples(one));
            if (!line || !face_fits_element(ctx, *line, seed)) return std::nullopt;
            band.element = *line;
        }
    }
    if (const auto it = s.zones.zones.find(seed); it != s.zones.zones.end())
        band.zones[it->second.chain] = it->second.zones;
    band.members = {seed};
    band.member_set = {seed};
    return band;
}

void grow(const RevolutionSearch& s, Band& band) {
    const ElementFitContext ctx = s.fit_context();
    for (std::size_t i = 0; i < band.members.size(); ++i) {
        const Id from = band.members[i];
        for (const Id g : qel::at(s.provider.neighbours, from)) {
            if (!s.normals.contains(g) || s.claimed.contains(g) || band.member_set.contains(g)) continue;
            std::optional<std::pair<std::uint64_t, std::set<std::uint64_t>>> update;
            if (const auto z = s.zones.zones.find(g); z != s.zones.zones.end()) {
                const std::uint64_t chain = z->second.chain;
                const std::set<std::uint64_t>& mine = z->second.zones;
                if (const auto b = band.zones.find(chain); b != band.zones.end()) {
                    std::set<std::uint64_t> both;
                    std::set_intersection(mine.begin(), mine.end(), b->second.begin(), b->second.end(),
                                          std::inserter(both, both.end()));
                    if (both.empty()) continue;  // another smooth zone of the same chain
                    update.emplace(chain, std::move(both));
                } else {
                    update.emplace(chain, mine);
                }
            }
            if (!face_fits_element(ctx, band.element, g)) {
                if (!band.refittable) continue;
                auto e = refit(s, band, g);
                if (!e) continue;
                band.element = std::move(*e);
            }
            if (update) band.zones[update->first] = std::move(update->second);
            band.member_set.insert(g);
            band.members.push_back(g);
        }
    }
}

bool is_thread(const RevolutionSearch& s, const Band& band, const step::Surface& surface) {
    const bool swept = std::holds_alternative<step::Cone>(surface) || std::holds_alternative<step::Torus>(surface);
    return swept && follows_screw(face_samples(s.provider, band.members), s.tol);
}

}  // namespace

void grow_band(RevolutionSearch& s, Id seed) {
    if (s.claimed.contains(seed) || s.barred.contains(seed)) return;
    auto band = seed_band(s, seed);
    if (!band) return;
    grow(s, *band);
    if (band->members.size() < kMinBand) return;

    const std::vector<Vec2> b = s.samples(band->members);
    if (const auto* circle = std::get_if<ProfileCircle>(&band->element)) {
        const RoundBand round{band->members, b, *circle, band->refittable};
        if (const auto better = refine_round_circle(s.fit_context(), s.model, s.edge_faces, round))
            band->element = *better;
    }
    const bool bar_on_failure = (s.kinds & kind_cone) == 0;
    const auto surface = element_surface(band->element, b, s.p, s.a, s.tol, s.kinds);
    if (!surface || is_thread(s, *band, *surface)) {
        if (bar_on_failure) s.barred.insert(band->members.begin(), band->members.end());
        return;
    }
    s.claimed.insert(band->members.begin(), band->members.end());
    s.pieces.push_back({FaceSet(band->members.begin(), band->members.end()), *surface});
}

}  // namespace qel::facet
