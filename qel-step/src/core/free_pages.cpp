#include "qel/core/free_pages.hpp"

// <cstdlib> comes first: it brings in the C library's feature header, which
// is what defines __GLIBC__. Tested before any C library header, the macro is
// never set and the function silently does nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qel {

void return_free_pages() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qel
