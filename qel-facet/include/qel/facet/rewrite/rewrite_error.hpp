// The refusal of a face-rewrite step, and the outcome of a step that may refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct RewriteError {
    // The new face (its id minus the face count at begin) or the caller's face
    // group at fault, where one can be named.
    std::optional<std::uint64_t> region;
    std::string message;
    bool operator==(const RewriteError&) const = default;
};

// Empty on success, else the refusal.
using RewriteResult = std::optional<RewriteError>;

// Edge ids a check leaves alone (edges that were already bad before a pass).
using EdgeIdSet = std::unordered_set<Id, IdHash>;

}  // namespace qel::facet
