// The thread operations of the shared library and the getters their tests
// read, resolved once with dlsym as a host does.
#pragma once

#include <cstdint>
#include <string>

#include "host_library.hpp"

namespace qel::test {

// Gathers typed pointers to library functions in one table, filled on the first thread_api() call
// and shared by every later caller.
struct ThreadApi {
    std::int32_t (*thread_info)(std::uint32_t);
    std::int32_t (*thread_norm)(std::uint32_t, std::uint32_t, double, double);
    std::int32_t (*rethread)(std::uint32_t);
    std::int32_t (*element)(std::uint32_t);
    // After element() returns n, the tests read 3 n doubles from here, so n = 2 gives 6 values.
    const double* (*nbs_ptr)();
    std::uint32_t (*moves_len)();
    const std::int32_t* (*moves_idx)();
    const float* (*moves_pos)();
    const std::uint8_t* (*why_ptr)();
    std::uint32_t (*why_len)();

    // Copies why_len() bytes into a string of its own, so the text needs no terminating zero and
    // outlasts later calls.
    std::string why() const { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }
};

inline const ThreadApi& thread_api() {
    static const ThreadApi a = [] {
        HostLibrary& lib = host();
        // Filled by position: keep the order of the fields. thread_info, rethread and element
        // share one signature, so swapping them would still compile.
        return ThreadApi{lib.fn<std::int32_t(std::uint32_t)>("thread_info"),
                         lib.fn<std::int32_t(std::uint32_t, std::uint32_t, double, double)>("thread_norm"),
                         lib.fn<std::int32_t(std::uint32_t)>("rethread"),
                         lib.fn<std::int32_t(std::uint32_t)>("element"),
                         lib.fn<const double*()>("nbs_ptr"),
                         lib.fn<std::uint32_t()>("moves_len"),
                         lib.fn<const std::int32_t*()>("moves_idx"),
                         lib.fn<const float*()>("moves_pos"),
                         lib.fn<const std::uint8_t*()>("why_ptr"),
                         lib.fn<std::uint32_t()>("why_len")};
    }();
    return a;
}

}  // namespace qel::test
