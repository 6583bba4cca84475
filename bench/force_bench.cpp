// The force engine and the free-form fit on the top of a box with a smooth
// bump: the top's plane facets (each its own face) forced onto one fitted
// plane (kind 1) when the bump is a hair high, and one free-form fit of the
// whole top when it is a real bump.
#include <vector>

#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "support/force_solids.hpp"
#include "topics.hpp"

namespace {

using namespace qel;

constexpr double kSeparate = 1e-7;  // growth tolerance that keeps every facet its own face

void force_plane() {
    // 23 x 23 vertices: 968 top facets, at most 0.002 off their mean plane.
    facet::Polyhedron p = test::bump_polyhedron(test::bump_box(0.8, 0.8, 0.002, 23), kSeparate);
    const facet::FaceSet top = test::top_faces(p);
    facet::ForceResult r;
    const double seconds = bench::time_of([&] { r = facet::force_faces(p, top, facet::ForceKind::Plane, 0, 0.01); });
    bench::report(facet::forced(r) ? "force kind 1 onto one plane (facets)" : "force kind 1, refused (facets)",
                  top.size(), seconds);
}

void freeform_region() {
    // 72 x 72 vertices: 10,082 top facets over a bump 0.05 high.
    const facet::Polyhedron p = test::bump_polyhedron(test::bump_box(0.8, 0.8, 0.05, 72), kSeparate);
    const facet::FaceSet top = test::top_faces(p);
    std::vector<facet::FaceRegion> patches;
    const double seconds = bench::time_of([&] {
        const facet::Provider provider = facet::build_provider(p);
        facet::freeform_fit(p, provider, top, 0.001, 0, patches);
    });
    bench::report("freeform_fit of a bumped top (facets)", top.size(), seconds);
    bench::report("  patches fitted", patches.size(), 0);
}

void force_topic() {
    force_plane();
    freeform_region();
}

const bench::Topic topic{"force", "kind-1 force of ~1,000 plane facets; free-form fit of a ~10,000-facet region",
                         force_topic};

}  // namespace
