// The tolerance probe of the conversion: round finding and torus finding run
// once on the first polyhedron to measure how coarsely the part was faceted.
// A part exported with few segments per circle has facets whose sagitta is
// far above the tolerance; the conversion then works with half the sagitta.
#include <cmath>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/torus/find_tori.hpp"

namespace qel::facet {

namespace {
constexpr double kTolStep = 1000;  // a raised tolerance is a multiple of 1 / this
}  // namespace

ProbeFinding probe_shapes(const Polyhedron& polyhedron, double tol, double angle) {
    const Provider provider = build_provider(polyhedron);
    std::vector<Shape> rounds = find_shapes(polyhedron.faces, provider, tol, angle);
    return {tol, angle, find_tori(provider, std::move(rounds), tol)};
}

double probe_sagitta(const Polyhedron& polyhedron, double tol, double angle) {
    return probe_shapes(polyhedron, tol, angle).found.median_sagitta;
}

std::optional<double> raised_tolerance(double sagitta, double tol) {
    if (!(sagitta > 2 * tol)) return std::nullopt;
    const double raised = std::ceil(sagitta * 0.5 * kTolStep) / kTolStep;
    if (!(raised > tol)) return std::nullopt;
    return raised;
}

}  // namespace qel::facet
