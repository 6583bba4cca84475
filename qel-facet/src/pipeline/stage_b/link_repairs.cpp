/*
 * Refits a round as smaller ones when its facets fall into separate pieces or touch pinch nodes.
 * Both functions only read the model and fit anew with the old link's axis and centre as input. An
 * empty result means there is no replacement to use.
 */
#include "qel/facet/pipeline/stage_b/link_repairs.hpp"

#include <algorithm>

#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/describe.hpp"

namespace qel::facet {
namespace {
constexpr double kLinkGrid = 0.001;
}  // namespace

std::vector<Shape> split_link(const Polyhedron& model, const EdgeFaces& edge_faces, const Shape& link, double tol,
                              double angle) {
    const std::vector<std::vector<Id>> pieces = face_components(model.faces, edge_faces, link.facets);
    std::vector<Shape> out;
    if (pieces.size() < 2) return out;
    const Provider provider = build_provider(model);
    for (const auto& piece : pieces) {
        auto d = describe_round(provider, piece, link.axis, link.centre, tol, angle, kLinkGrid);
        // A piece counts only if the fit keeps and matches all its facets; others are dropped
        // silently, so fewer shapes than pieces may come back.
        if (d && d->shape.facets.size() == piece.size() && d->fits == piece.size()) out.push_back(std::move(d->shape));
    }
    return out;
}

std::optional<Shape> without_pinch_facets(const Polyhedron& model, const Shape& link, double tol, double angle) {
    FaceSet live;
    // Skips ids past the end or with an empty face slot.
    for (const Id f : link.facets)
        if (f < model.faces.size() && model.faces[f]) live.insert(f);
    const std::set<Id> pinch = revolve_regions(model, live);
    if (pinch.empty()) return std::nullopt;
    std::vector<Id> all(live.begin(), live.end()), kept;
    for (const Id f : all) {
        const std::vector<Id> nodes = face_nodes(model, f);
        if (std::none_of(nodes.begin(), nodes.end(), [&](Id v) { return pinch.contains(v); })) kept.push_back(f);
    }
    // Gives up when over 5% would go: 94 left of 100 is refused.
    if (static_cast<double>(kept.size()) < 0.95 * static_cast<double>(all.size())) return std::nullopt;
    const Provider provider = build_provider(model);
    const auto d1 = describe_round(provider, all, link.axis, link.centre, tol, angle, kLinkGrid);
    if (!d1) return std::nullopt;
    auto d2 = describe_round(provider, kept, link.axis, link.centre, tol, angle, kLinkGrid);
    if (!d2) return std::nullopt;
    // Cross-multiplied fit shares: with 90 of 100 fitting before, 96 kept facets need at least 87
    // fits.
    if (all.size() * d2->fits < d1->fits * kept.size() || d2->shape.facets.size() != kept.size()) return std::nullopt;
    return std::move(d2->shape);
}

}  // namespace qel::facet
