// Checking that an edit made inside an outer trial edit is undone exactly by
// rolling that trial back.
#pragma once

#include <functional>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// With QF_JOURNAL_CHECK set: opens a trial edit, runs `edit` (which must
// change the solid), rolls back and expects the solid as it was.
void expect_rollback_restores(qel::facet::Polyhedron& p, const std::function<void(qel::facet::Polyhedron&)>& edit);

}  // namespace qel::test
