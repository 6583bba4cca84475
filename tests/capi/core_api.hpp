// The exports of the shared library, resolved once with dlsym as a host does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host_library.hpp"

namespace qel::test {

// A lookup by symbol name knows nothing of types, so each signature here must agree by hand with
// the library's declaration; a wrong one still resolves and goes astray only when called.
struct CoreApi {
    std::uint8_t* (*alloc)(std::uint32_t);
    std::int32_t (*parse)(const std::uint8_t*, std::uint32_t);
    std::int32_t (*select)(const std::uint32_t*, std::uint32_t);
    std::int32_t (*set_bodies)(const std::int32_t*, std::uint32_t);
    std::int32_t (*error_code)();
    std::uint32_t (*tri_count)();
    const float* (*positions)();
    const float* (*normals)();
    const float* (*bounds)();
    const std::uint8_t* (*step_ptr)();
    std::uint32_t (*step_len)();
    std::uint32_t (*undo_len)();
    std::int32_t (*convert)(double, double, std::uint32_t);
    std::int32_t (*undo)();
    std::int32_t (*step_for)(const std::uint8_t*, std::uint32_t, std::uint32_t);
    double (*tol)();
    const std::uint32_t* (*stats)();
    const std::uint32_t* (*face_ids_ptr)();
    const std::uint8_t* (*tri_kinds_ptr)();
    const float* (*dev_ptr)();
    std::uint32_t (*check_len)();
    const std::uint8_t* (*check_ptr)();

    // Takes a copy of exactly step_len() bytes, without relying on a terminating zero. Tests can
    // therefore keep the text from before an edit and compare it with the text after undo,
    // whatever the library does to its own buffer.
    std::string step_text() const { return {reinterpret_cast<const char*>(step_ptr()), step_len()}; }

    // Copies `bytes` into a buffer from alloc and parses it there, as a host does.
    std::int32_t load(const std::vector<std::uint8_t>& bytes) const {
        std::uint8_t* buffer = alloc(static_cast<std::uint32_t>(bytes.size()));
        // The data pointer of an empty vector may be null, which memcpy does not allow even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        // Gives back what parse returns: the tests expect the triangle count for a good STL, such
        // as 12 for a box, and -1 for bytes that are no STL.
        return parse(buffer, static_cast<std::uint32_t>(bytes.size()));
    }
    // Passes the characters alone, with no terminating zero: "not an stl" arrives as 10 bytes.
    std::int32_t load(std::string_view text) const { return load(std::vector<std::uint8_t>(text.begin(), text.end())); }
};

// The table is filled on the first call and shared from then on, so all tests in one process work
// on the same library session and see what earlier ones left there.
inline const CoreApi& core() {
    static const CoreApi api = [] {
        HostLibrary& lib = host();
        // Value initialisation makes each pointer null, so a member added to the struct but not
        // resolved below stays null instead of holding garbage.
        CoreApi a{};
        a.alloc = lib.fn<std::uint8_t*(std::uint32_t)>("alloc");
        a.parse = lib.fn<std::int32_t(const std::uint8_t*, std::uint32_t)>("parse");
        a.select = lib.fn<std::int32_t(const std::uint32_t*, std::uint32_t)>("select");
        a.set_bodies = lib.fn<std::int32_t(const std::int32_t*, std::uint32_t)>("set_bodies");
        a.error_code = lib.fn<std::int32_t()>("error_code");
        a.tri_count = lib.fn<std::uint32_t()>("tri_count");
        a.positions = lib.fn<const float*()>("positions");
        a.normals = lib.fn<const float*()>("normals");
        a.bounds = lib.fn<const float*()>("bounds");
        a.step_ptr = lib.fn<const std::uint8_t*()>("step_ptr");
        a.step_len = lib.fn<std::uint32_t()>("step_len");
        a.undo_len = lib.fn<std::uint32_t()>("undo_len");
        a.convert = lib.fn<std::int32_t(double, double, std::uint32_t)>("convert");
        a.undo = lib.fn<std::int32_t()>("undo");
        a.step_for = lib.fn<std::int32_t(const std::uint8_t*, std::uint32_t, std::uint32_t)>("step_for");
        a.tol = lib.fn<double()>("tol");
        a.stats = lib.fn<const std::uint32_t*()>("stats");
        a.face_ids_ptr = lib.fn<const std::uint32_t*()>("face_ids_ptr");
        a.tri_kinds_ptr = lib.fn<const std::uint8_t*()>("tri_kinds_ptr");
        a.dev_ptr = lib.fn<const float*()>("dev_ptr");
        a.check_len = lib.fn<std::uint32_t()>("check_len");
        a.check_ptr = lib.fn<const std::uint8_t*()>("check_ptr");
        return a;
    }();
    return api;
}

}  // namespace qel::test
