// Describing a known facet set about a known axis, and the re-measure of a
// round whose facet set the growth passes of round finding changed.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {

std::optional<Described> describe_round(const Provider& provider, std::span<const Id> ids, const step::Vec3& axis,
                                        const std::optional<step::Vec3>& point, double tol, double angle,
                                        double grid) {
    const FacetRefs facets = facet_refs(provider, ids);
    const std::optional<ConeEstimate> estimate =
        point ? fit_about_line(facets, axis, *point) : fit_about_axis(facets, axis);
    if (!estimate) return std::nullopt;
    const double ntol = std::sin(angle * std::numbers::pi / 180);
    Described out;
    double widest = 0;
    for (const ProviderFace* f : facets) {
        if (facet_fits(*f, *estimate, tol, ntol)) ++out.fits;
        const double span = facet_span(*f, *estimate).span;
        if (span > widest) widest = span;  // NaN never wins
    }
    out.shape = round_statistics(facets, ids, *estimate, false, widest, tol, angle, grid);
    out.shape.facets.assign(ids.begin(), ids.end());
    return out;
}

Shape remeasure_round(const Provider& provider, const Shape& round, double tol, double angle, bool snap_axes,
                      double grid) {
    if (round.facets.empty()) fault("round without facets");
    const FaceSet allowed(round.facets.begin(), round.facets.end());
    const std::size_t n = round.facets.size();
    const std::size_t k = allowed.size();
    DetectHints hints;
    hints.axis = round.axis;
    if (round.ambiguous()) hints.point = round.centre;
    hints.allowed = &allowed;
    hints.least = k - 1;
    const DetectResult detected = detect_round(provider, round.facets.front(), tol, angle, snap_axes, grid, hints);
    if (const Shape* d = std::get_if<Shape>(&detected); d && d->facets.size() + 1 >= k) {
        Shape out = *d;
        out.facets = round.facets;
        return out;
    }
    const std::optional<Described> e = describe_round(provider, round.facets, round.axis, hints.point, tol, angle, grid);
    if (e && !round.full && e->shape.full && e->fits + 1 >= n) return e->shape;
    return round;
}

// The re-measure above reads the facets, the axis, whether the round is full,
// whether it is ambiguous and then its centre; nothing else of the round.
bool remeasure_settled(const Shape& before, const Shape& after) {
    const auto same = [](const step::Vec3& a, const step::Vec3& b) {
        return std::bit_cast<std::array<std::uint64_t, 3>>(a) == std::bit_cast<std::array<std::uint64_t, 3>>(b);
    };
    return after.facets == before.facets && same(after.axis, before.axis) && after.full == before.full &&
           after.ambiguous() == before.ambiguous() && (!after.ambiguous() || same(after.centre, before.centre));
}

}  // namespace qel::facet
