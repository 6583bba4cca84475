/*
 * Opens the shared library and looks up names through the handle it keeps.
 */
#include "host_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qel::test {

HostLibrary::HostLibrary() {
    handle_ = dlopen(DOVRAKIN_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        std::fprintf(stderr, "cannot load %s: %s\n", DOVRAKIN_CORE_PATH, dlerror());
        std::abort();
    }
}

HostLibrary::~HostLibrary() {
    if (handle_) dlclose(handle_);
}

void* HostLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

HostLibrary& host() {
    // Constructed on the first call, so the library is loaded only when needed.
    static HostLibrary lib;
    return lib;
}

}  // namespace qel::test
