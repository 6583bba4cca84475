/*
 * Compares a solid after begin, edit and rollback with a clone taken before the edit.
 */
#include "rollback_check.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "solid_builders.hpp"

namespace qel::test {

void expect_rollback_restores(qel::facet::Polyhedron& p, const std::function<void(qel::facet::Polyhedron&)>& edit) {
    setenv("QF_JOURNAL_CHECK", "", 1);
    const qel::facet::Polyhedron before = qel::facet::clone_polyhedron(p);
    qel::facet::begin(p);
    edit(p);
    // Without this, an edit that did nothing would pass the comparison after the rollback.
    EXPECT_FALSE(same_solid(p, before)) << "the edit changed nothing";
    qel::facet::rollback(p);
    unsetenv("QF_JOURNAL_CHECK");
    std::string what;
    EXPECT_TRUE(same_solid(p, before, &what)) << what;
}

}  // namespace qel::test
