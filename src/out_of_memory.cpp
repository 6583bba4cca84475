// Exhausted memory ends the process after one line on standard error that names
// the size of the request that failed. The library's own allocations go through
// the allocation functions below; the export list keeps them local to the
// library, so the host's allocations are not touched. Each one asks the
// process's non-throwing allocator and, when it gives nothing, ends the process.
// They exist only in the shared library: a program that compiles these sources
// into itself keeps the allocation functions of its runtime (there the
// non-throwing allocator would call back into them).
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "boundary.hpp"

namespace dovrakin {

void out_of_memory(std::size_t bytes) noexcept {
    // No allocation here: the line is built on the stack and written in one call.
    char line[80];
    constexpr char head[] = "memory allocation of ";
    constexpr char tail[] = " bytes failed\n";
    std::memcpy(line, head, sizeof head - 1);
    char* end = std::to_chars(line + sizeof head - 1, line + sizeof line, bytes).ptr;
    std::memcpy(end, tail, sizeof tail - 1);
    end += sizeof tail - 1;
    (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(end - line));
    std::abort();
}

}  // namespace dovrakin

#if defined(dovrakin_core_EXPORTS)

void* operator new(std::size_t size) {
    if (void* p = ::operator new(size, std::nothrow)) return p;
    dovrakin::out_of_memory(size);
}

void* operator new[](std::size_t size) {
    if (void* p = ::operator new[](size, std::nothrow)) return p;
    dovrakin::out_of_memory(size);
}

void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = ::operator new(size, align, std::nothrow)) return p;
    dovrakin::out_of_memory(size);
}

void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = ::operator new[](size, align, std::nothrow)) return p;
    dovrakin::out_of_memory(size);
}

#endif  // dovrakin_core_EXPORTS
