// The pipe fit of a long bent tube (a spine of 160 poles) handed its bands as
// pieces, and the late-pipes step on the same tube from scratch.
#include "support/tube_solids.cpp"  // the tube builder, without the test framework
#include "qel/facet/pipe/late_pipes.hpp"
#include "qel/facet/pipe/pipe_fit.hpp"
#include "topics.hpp"

namespace {

using namespace qel;

test::TubeSolid long_tube() {
    const auto path = test::bent_path(331, 40);
    return test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 3));
}

void pipe_fit() {
    test::TubeSolid tube = long_tube();
    std::vector<facet::TubePiece> pieces;
    for (facet::Id b : tube.bands) pieces.push_back({{b}, tube.solid.faces[b]->surface});
    const std::vector<facet::BesideFace> beside;
    facet::PipeFitResult result;
    const double seconds = bench::time_of([&] { result = facet::fit_pipe(tube.solid, pieces, 0.01, &beside); });
    bench::report(result.pipes ? "fit_pipe, 160 poles (tube faces)" : "fit_pipe, 160 poles: no pipe", pieces.size(),
                  seconds);

    test::TubeSolid late = long_tube();
    std::uint64_t pipes = 0;
    const double late_seconds = bench::time_of([&] { pipes = facet::late_pipes(late.solid, 0.01); });
    bench::report(pipes ? "late_pipes (tube faces)" : "late_pipes: no pipe", late.bands.size(), late_seconds);
}

const bench::Topic topic{"pipe_fit", "fit_pipe and late_pipes on a long bent tube of 110 bands", pipe_fit};

}  // namespace
