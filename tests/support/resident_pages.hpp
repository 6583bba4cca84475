// The resident pages of this process, from /proc/self/statm (0 where it cannot
// be read), for tests that follow memory handed back to the system.
#pragma once

#include <fstream>

namespace qel::test {

inline long resident_pages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

}  // namespace qel::test
