// What both fuzz targets check after every call: each getter read within the
// length the interface gives it, and the result of each export within the range
// it may take. A broken check aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Aborts with `what` when `ok` is false.
inline void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: broken check: %s\n", what);
    std::abort();
}

// Reads every getter within its length. `committed` is the STL triangle count of
// the mesh at the last commit (the length of the per-triangle commit outputs), or
// -1 when a fault may have left those outputs half written.
void read_getters(std::int64_t committed);

}  // namespace fuzz
