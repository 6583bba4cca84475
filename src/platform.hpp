// What the library asks of the operating system beyond the shared core helpers
// (environment switches and trace lines live in qel/core): the processor count,
// zero-filled buffers that report failure, the spin hint and sleeping on a lock
// byte. Built on the C++ standard library and POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dovrakin::platform {

// Number of processors available to the process (at least 1).
unsigned processor_count();

// Hint to the processor inside a spin-wait loop.
void spin_pause() noexcept;

// Sleeps while `word` holds `value` (no time-out); a wake on the word ends the sleep.
void wait_on_byte(const std::atomic<std::uint8_t>& word, std::uint8_t value) noexcept;
// Wakes the threads sleeping on `word`; each re-checks its word.
void wake_byte(const std::atomic<std::uint8_t>& word) noexcept;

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
