// Re-cutting the common border of two neighbouring faces along a new split of
// their mesh triangles: the triangles at the border that a predicate picks go
// over to the other face, and the border runs of both faces are rebuilt along
// the mesh edges where the owning face now changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A maximal stretch of consecutive uses of one loop whose edges are all in the
// edge set; a loop made only of such uses is (loop, 0, loop length).
struct BorderRun {
    std::size_t loop = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    bool operator==(const BorderRun&) const = default;
};

// The uses that take the place of `length` uses of one loop from `start` on.
struct RunReplacement {
    std::size_t loop = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    step::Loop uses;
};

// The runs in loop order and, within a loop, by ascending start.
std::vector<BorderRun> border_runs(const std::unordered_set<Id>& edges, const std::vector<step::Loop>& loops);

// The loops with the replacements spliced in; a loop with replacements begins
// with its first replacement.
std::vector<step::Loop> splice_runs(const std::vector<step::Loop>& loops, const std::vector<RunReplacement>& repl);

// Asked once per border triangle; side is 1 for a triangle of face a, 0 for one
// of face b. True moves the triangle to the other face.
using SidePredicate = std::function<bool(const Polyhedron&, Id tri, std::uint8_t side)>;

// The moved count, or a refusal text; after a refusal the solid is as it was.
using BorderRunResult = std::variant<std::uint64_t, std::string>;

// One trial edit: moves the picked border triangles between faces a and b and
// rebuilds both borders. `any_sampled` lets the faces meet along several runs
// and whole loops. When nothing moves no journal level is opened.
BorderRunResult replace_border_run(Polyhedron& p, Id a, Id b, bool any_sampled, const SidePredicate& moves);

// "Ok(n)" or "Err(\"text\")", as traces print a result.
std::string result_text(const BorderRunResult& r);

}  // namespace qel::facet
