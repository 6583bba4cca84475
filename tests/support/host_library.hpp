// Loads the shared library with dlopen and resolves its exports, as a CAD host does.
#pragma once

#include <string>

namespace qel::test {

class HostLibrary {
public:
    HostLibrary();  // loads DOVRAKIN_CORE_PATH; a failure is a fatal test error
    ~HostLibrary();
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    void* symbol(const char* name) const;  // nullptr when the export is missing

    // Typed look-up: lib.fn<int(const char*)>("parse").
    template <class F>
    F* fn(const char* name) const { return reinterpret_cast<F*>(symbol(name)); }

private:
    void* handle_ = nullptr;
};

// The one process-wide instance (the library's state is per process anyway).
HostLibrary& host();

}  // namespace qel::test
