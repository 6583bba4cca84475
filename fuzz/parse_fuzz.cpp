// Fuzz target `parse`: the input bytes are an STL file handed over as a host does
// (alloc, copy, parse); then every getter is read within its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dovrakin_core.h"
#include "host_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const auto len = static_cast<std::uint32_t>(size);
    std::uint8_t* buffer = alloc(len);
    fuzz::expect(buffer != nullptr, "alloc returned null");
    if (len) std::memcpy(buffer, data, len);
    const std::int32_t n = parse(buffer, len);
    const std::int32_t code = error_code();
    if (n < 0) {
        fuzz::expect(n == -1 && code >= 1 && code <= 4, "a failed parse without its error code");
        fuzz::expect(tri_count() == 0, "a failed parse left a mesh");
    } else {
        fuzz::expect(code == 0 && tri_count() == static_cast<std::uint32_t>(n), "parse count and tri_count differ");
        // A binary record takes 50 bytes; the shortest ASCII triangle, three
        // "vertex 0 0 0" lines, takes 38.
        fuzz::expect(static_cast<std::uint64_t>(n) * 38 <= len, "more triangles than the bytes can hold");
    }
    fuzz::read_getters(0);
    return 0;
}
