#include "state.hpp"

namespace dovrakin {
namespace {

// Constant-initialised: the lock exists before any code of the library runs.
constinit SessionLock the_lock;

// Stands in for the storage of an empty list; never read or written.
alignas(16) unsigned char empty_storage[16];

}  // namespace

State& state() {
    // Made by the first exported call and never freed: the library runs no code at
    // load or unload.
    static State* const the_state = new State();
    return *the_state;
}

SessionLock& session_lock() { return the_lock; }

Model clone_model(const Model& m) {
    return Model{qel::facet::clone_polyhedron(m.polyhedron), m.result, m.tri_labels, m.tri_origin, m.tol_mm, m.angle};
}

const void* empty_list_address() noexcept { return empty_storage; }

}  // namespace dovrakin
