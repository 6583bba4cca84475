// The session lock: a one-byte lock word (0 free, 1 held, 2 held with a waiter)
// taken by compare-and-swap, with a brief spin and then a wait on the word, and a
// poison flag that records a fault during a held section (set, never consulted).
// Kept inline: its fast path is a single compare-and-swap on every exported call.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "platform.hpp"

namespace dovrakin {

class SessionLock {
public:
    constexpr SessionLock() = default;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    void lock() noexcept {
        std::uint8_t expected = 0;
        if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        for (;;) {
            if (spin() == 0) {
                expected = 0;
                if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
                    return;
            }
            if (word_.exchange(2, std::memory_order_acquire) == 0) return;
            platform::wait_on_byte(word_, 2);
        }
    }

    void unlock() noexcept {
        if (word_.exchange(0, std::memory_order_release) == 2) platform::wake_byte(word_);
    }

    void set_poison() noexcept { poison_.store(1, std::memory_order_relaxed); }
    bool poisoned() const noexcept { return poison_.load(std::memory_order_relaxed) != 0; }

private:
    // Polls while the word reads 1 (held, nobody waiting), at most 100 times.
    std::uint8_t spin() const noexcept {
        std::uint8_t value = word_.load(std::memory_order_relaxed);
        for (int i = 0; i < 100 && value == 1; ++i) {
            platform::spin_pause();
            value = word_.load(std::memory_order_relaxed);
        }
        return value;
    }

    std::atomic<std::uint8_t> word_{0};
    std::atomic<std::uint8_t> poison_{0};
};

// Holds the lock for a scope; leaving the scope by an exception that started inside
// it sets the poison flag.
class SessionGuard {
public:
    explicit SessionGuard(SessionLock& lock) noexcept : lock_(lock) {
        lock_.lock();
        unwinding_ = std::uncaught_exceptions();
    }
    ~SessionGuard() {
        if (std::uncaught_exceptions() > unwinding_) lock_.set_poison();
        lock_.unlock();
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    SessionLock& lock_;
    int unwinding_ = 0;
};

}  // namespace dovrakin
