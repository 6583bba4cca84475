// Run-out cuts of a thread band.
#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

std::optional<ThreadBand> cut_runout(Polyhedron&, const ThreadBand&, double) { return std::nullopt; }

}  // namespace qel::facet
