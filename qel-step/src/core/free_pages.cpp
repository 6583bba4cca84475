#include "qel/core/free_pages.hpp"

// <cstdlib> comes first: it brings in the C library's feature header, which
// is what defines __GLIBC__. Tested before any C library header, the macro is
// never set and the function silently does nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>

namespace qel {

namespace {

constexpr auto kReturnGap = std::chrono::milliseconds(300);  // least time between two hand-backs of a thread

// When this thread last handed free pages back through return_free_pages_unless_recent.
thread_local std::chrono::steady_clock::time_point last_return{};
// Set while a KeepFreePages lives on this thread.
thread_local bool keep_free_pages = false;

}  // namespace

void return_free_pages() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool return_free_pages_unless_recent() noexcept {
    if (keep_free_pages) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_return < kReturnGap) return false;
    last_return = now;
    return_free_pages();
    return true;
}

KeepFreePages::KeepFreePages() noexcept : before_(keep_free_pages) { keep_free_pages = true; }
KeepFreePages::~KeepFreePages() { keep_free_pages = before_; }

}  // namespace qel
