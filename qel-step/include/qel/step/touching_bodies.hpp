// Bodies that touch along an edge or at a vertex, taken apart into solids of
// their own before the text is written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::step {

struct BodiesApart {
    Brep brep;
    std::vector<std::uint32_t> split_edges;  // the edges of the input that were shared by bodies, ascending
};

// Two bodies of a mesh that touch along an edge leave that edge with four
// uses, so that the faces of both make one shell; bodies that touch at a point
// share a vertex. The bodies are the groups of faces joined through edges that
// have exactly two uses. An edge with more uses is split when every body that
// uses it does so exactly twice, once each way: each body beyond the first gets
// a copy of its own, appended to the edge table. Then every vertex used by the
// edges of more than one shell gets a copy for each shell beyond the first,
// appended to the vertex table. Faces keep their order, so face indices stay
// valid. Nothing when no edge or vertex needs it.
std::optional<BodiesApart> split_touching_bodies(const Brep& brep);

}  // namespace qel::step
