// The torus fit of one group of rounds: all 224 slices of a torus of 224 x 224
// quads (100,352 triangles' worth of facets) fitted as one key, as the torus
// driver's region search asks for it once a region has grown round the ring.
#include "facet/torus_fixtures.hpp"
#include "qel/facet/torus/fit_cache.hpp"
#include "qel/facet/torus/region_fit.hpp"
#include "topics.hpp"

namespace {

void torus_fit() {
    using namespace qel;
    const test::TorusGeom geom{{0, 0, 0}, {0, 0, 1}, 2.5, 0.5};
    const test::SlicedTorus sliced = test::sliced_torus(geom, 0, 360, 224, 224);
    facet::RoundKey key;
    std::size_t points = 0;
    for (std::size_t k = 0; k < sliced.rounds.size(); ++k) {
        key.insert(k);
        for (facet::Id f : sliced.rounds[k].facets) points += sliced.provider.faces[f]->vertices.size();
    }
    const facet::RoundFitContext context{sliced.provider, sliced.rounds, 0.005};
    facet::FitCache cache;
    facet::MaybeScored fit;
    const double seconds = bench::time_of([&] { fit = facet::torus_region_fit(context, cache, key, facet::TorusVariant::ordinary); });
    bench::report(fit ? "torus fit of 224 slices (points)" : "torus fit of 224 slices: no fit", points, seconds);
}

const bench::Topic topic{"torus_fit", "fit of all slices of a 224 x 224 torus as one key", torus_fit};

}  // namespace
