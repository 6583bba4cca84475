// The rolling-ball pass on a part with dozens of fillets: 36 blocks in one
// solid, each with two plates at 90 degrees whose round of radius 1 arrives cut
// in three lengths plus a loose triangle, so that every fillet is rebuilt as
// one pipe-sector face. Every attempt works on a full copy of the model, so
// the peak memory column shows what the copies cost.
#include "qel/facet/blends/rolling_balls.hpp"
#include "support/round_solids.hpp"
#include "topics.hpp"

namespace {

constexpr unsigned kBlocks = 36;

void rolling_balls_topic() {
    qel::facet::Polyhedron p = qel::test::filleted_block(false, 24, kBlocks);
    std::uint64_t fillets = 0;
    const double seconds = bench::time_of([&] { fillets = qel::facet::ball::rolling_balls(p, 0.01); });
    bench::report("rolling_balls on 36 filleted blocks (fillets made)", fillets, seconds);
}

const bench::Topic topic{"rolling_balls", "rolling-ball fillets on 36 blocks whose rounds arrive in pieces",
                         rolling_balls_topic};

}  // namespace
