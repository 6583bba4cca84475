// What the library asks of the operating system: environment look-ups, the
// processor count, zero-filled buffers that report failure, the spin hint, sleeping
// on a lock byte and whole-line writes to standard error. Built on the C++ standard library and POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dovrakin::platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_value(const char* name);

// A switch is on when its variable is present, even with an empty value.
bool switch_on(const char* name);

// Number of processors available to the process (at least 1).
unsigned processor_count();

// Hint to the processor inside a spin-wait loop.
void spin_pause() noexcept;

// Sleeps while `word` holds `value` (no time-out); a wake on the word ends the sleep.
void wait_on_byte(const std::atomic<std::uint8_t>& word, std::uint8_t value) noexcept;
// Wakes the threads sleeping on `word`; each re-checks its word.
void wake_byte(const std::atomic<std::uint8_t>& word) noexcept;

// Writes `text` and a line feed to standard error in one write; errors are ignored.
void write_error_line(std::string_view text) noexcept;

// A zero-filled byte buffer from the process heap.
class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // An empty buffer when `size` bytes cannot be had (or `size` is 0).
    static ZeroedBuffer allocate(std::size_t size) noexcept;

    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
};

}  // namespace dovrakin::platform
