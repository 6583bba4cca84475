/*
 * Reads the library's output lists byte by byte, taking lengths from the length getters, from
 * triangle counts or from fixed sizes. On the way it checks that related outputs agree, and a
 * failed check ends the process.
 */
#include "host_checks.hpp"

#include <cmath>
#include <cstring>

#include "dovrakin_core.h"

namespace fuzz {
namespace {

// Touches n values so that a read past an output's end is seen by the sanitizer.
template <class T>
void touch(const T* p, std::uint64_t n) {
    // Tested before the empty return, because even an empty list must have a non-null address.
    expect(p != nullptr, "a getter returned a null address");
    if (n == 0) return;
    // Volatile keeps the compiler from dropping reads whose result is unused.
    volatile unsigned char sink = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    for (std::uint64_t i = 0; i < n * sizeof(T); ++i) sink = sink ^ bytes[i];
    (void)sink;
}

}  // namespace

void read_getters(std::int64_t committed) {
    const std::uint32_t tris = tri_count();
    // The 64-bit factor prevents wrapping: 500,000,000 triangles need 4,500,000,000 floats, more
    // than 32 bits hold.
    touch(positions(), 9ull * tris);
    touch(normals(), 3ull * tris);
    touch(bounds(), 6);
    touch(stats(), 8);
    const std::uint32_t faces = check_len();
    touch(check_ptr(), faces);
    // Zero still enters, so the addresses are checked although nothing is read.
    if (committed >= 0) {
        const std::uint32_t* ids = face_ids_ptr();
        touch(ids, static_cast<std::uint64_t>(committed));
        for (std::int64_t i = 0; i < committed; ++i)
            expect(ids[i] == 0xFFFFFFFFu || ids[i] < faces, "a face id beyond the face slots");
        touch(tri_kinds_ptr(), static_cast<std::uint64_t>(committed));
        touch(dev_ptr(), 3ull * static_cast<std::uint64_t>(committed));
    }
    const std::uint32_t text = step_len();
    const std::uint8_t* step = step_ptr();
    touch(step, text);
    // The length test comes first, so memcmp stays inside the text; the header alone, 13 bytes,
    // fails.
    expect(text == 0 || (text > 13 && std::memcmp(step, "ISO-10303-21;", 13) == 0), "STEP text without its header");
    touch(why_ptr(), why_len());
    touch(sel_ptr(), sel_len());
    touch(threads_ptr(), 12ull * threads_count());
    touch(tidy_tris_ptr(), tidy_tris_len());
    touch(ext_ptr(), ext_len());
    const std::uint32_t seg = line_seg_len();
    expect(seg % 6 == 0, "line segments not six floats each");
    touch(line_seg_ptr(), seg);
    // One entry per segment: 12 floats make two.
    touch(line_of_ptr(), seg / 6);
    const std::uint32_t moves = moves_len();
    touch(moves_idx(), moves);
    touch(moves_pos(), 3ull * moves);
    expect(bore_ptr() == nbs_ptr(), "bore_ptr and nbs_ptr differ");
    const double t = tol();
    // NaN fails both comparisons, and infinity fails isfinite.
    expect(t == 0 || (t > 0 && std::isfinite(t)), "a working tolerance that is no positive length");
    (void)error_code();
    (void)grown();
    (void)line_cut();
    (void)moved();
    (void)undo_len();
}

}  // namespace fuzz
