// The exported boundary: runs an operation with the session lock held and turns an
// internal fault into -2 (its message on standard error, the lock poisoned), so the
// host's next calls work as usual. Exhausted memory ends the process with a message.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "platform.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "session_lock.hpp"

namespace dovrakin {

// Writes "memory allocation of {bytes} bytes failed" to standard error and ends
// the process. The library's allocation functions call it with the request's size.
[[noreturn]] void out_of_memory(std::size_t bytes) noexcept;

// A failed allocation whose size is unknown (one made inside the C++ runtime):
// ends the process the same way.
[[noreturn]] inline void out_of_memory() noexcept {
    qel::trace_err("memory allocation failed");
    std::abort();
}

// body() -> T, run with `lock` held. An internal fault (or any other broken
// invariant the standard library reports) gives `on_fault` after its message.
template <class T, class Body>
T guarded_value(SessionLock& lock, T on_fault, Body&& body) noexcept {
    try {
        SessionGuard guard(lock);
        return body();
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::exception& fault) {
        qel::trace_err(fault.what());
        return on_fault;
    }
}

// The operations that return a count or a status: -2 after a fault.
template <class Body>
std::int32_t guarded(SessionLock& lock, Body&& body) noexcept {
    return guarded_value<std::int32_t>(lock, -2, std::forward<Body>(body));
}

}  // namespace dovrakin
