// Sets QF_JOURNAL_CHECK for the life of the guard, so that every rollback is
// compared with a full copy of the solid taken at its begin.
#pragma once

#include <cstdlib>

namespace qel::test {

struct JournalCheck {
    JournalCheck() { setenv("QF_JOURNAL_CHECK", "", 1); }
    ~JournalCheck() { unsetenv("QF_JOURNAL_CHECK"); }
};

}  // namespace qel::test
