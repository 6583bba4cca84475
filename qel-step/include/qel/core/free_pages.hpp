// Returning freed memory to the system between the steps of a conversion.
#pragma once

namespace qel {

// Hands back to the system the whole free pages the C library's allocator keeps
// for reuse, in every arena (glibc; a no-op elsewhere). Freed memory otherwise
// stays resident, and a later peak of a conversion adds to it instead of
// reusing it. Costs one walk of the allocator's free lists.
void return_free_pages() noexcept;

}  // namespace qel
