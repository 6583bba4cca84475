#include "qel/core/free_pages.hpp"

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
