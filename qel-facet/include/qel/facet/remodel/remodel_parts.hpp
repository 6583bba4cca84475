// Remodelling the faces around one face (or the whole solid): the part's mesh
// triangles are cut afresh into fitted pieces and the part is rebuilt from
// them; the result stays only when the solid got simpler.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/rebuild.hpp"

namespace qel::facet {

// The part around face f, ascending: f with the free-form faces reached from
// it through free-form faces, then `depth` rings of edge neighbours of any kind.
std::vector<Id> remodel_part(const Polyhedron& p, Id f, unsigned depth);

// The parts a remodel tries, largest first: with `whole` every live face;
// otherwise the parts of depth 3, 2 and 1 around f that hold at most four times
// the triangles of the depth-0 part (depth 1 always). "no such face" when f is
// not a live face (and `whole` is off).
std::variant<std::vector<std::vector<Id>>, std::string> remodel_candidates(const Polyhedron& p, Id f, bool whole);

struct RemodelDone {
    RebuildResult report;            // what the rebuild of the kept part reported
    std::uint64_t faces_before = 0;  // live faces before and after
    std::uint64_t faces_after = 0;
};

// Remodels the first candidate part whose rebuild leaves fewer live faces and
// no more free-form ones. `t` is the solid's tolerance: the pieces are cut at
// max(2 t, 0.01) and rebuilt at 4 t. On a refusal (the reason of the last part
// tried) the solid is as on entry.
std::variant<RemodelDone, std::string> remodel_parts(Polyhedron& p, Id f, bool whole, double t);

}  // namespace qel::facet
