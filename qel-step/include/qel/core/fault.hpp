// Internal faults: a broken invariant of the library, never an expected failure.
// The exported boundary catches them, prints the message and returns -2.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

class InternalFault : public std::runtime_error {
public:
    explicit InternalFault(const std::string& message) : std::runtime_error(message) {}
};

// Raises an internal fault with a fixed message.
[[noreturn]] void fault(const std::string& message);

// Checked indexing: an index out of range is an internal fault, not undefined behaviour.
template <class C>
inline decltype(auto) at(C& container, std::size_t index) {
    if (index >= container.size()) [[unlikely]]
        fault("index out of range");
    return container[index];
}

// Checked lookup: a key the map does not hold is an internal fault.
template <class Map>
inline const auto& entry(const Map& map, const typename Map::key_type& key) {
    const auto it = map.find(key);
    if (it == map.end()) [[unlikely]]
        fault("no entry found for key");
    return it->second;
}

}  // namespace qel
