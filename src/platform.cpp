#include "platform.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace dovrakin::platform {

unsigned processor_count() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online >= 1) return static_cast<unsigned>(online);
    return std::max(1u, std::thread::hardware_concurrency());
}

void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

namespace {
// One parking place for every lock byte: a sleeper re-checks its own byte, so a
// wake meant for another byte costs a spurious wake-up, never a lost one.
pthread_mutex_t park_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t park_cond = PTHREAD_COND_INITIALIZER;
}  // namespace

void wait_on_byte(const std::atomic<std::uint8_t>& word, std::uint8_t value) noexcept {
    pthread_mutex_lock(&park_mutex);
    while (word.load(std::memory_order_relaxed) == value) pthread_cond_wait(&park_cond, &park_mutex);
    pthread_mutex_unlock(&park_mutex);
}

void wake_byte(const std::atomic<std::uint8_t>&) noexcept {
    pthread_mutex_lock(&park_mutex);
    pthread_cond_broadcast(&park_cond);
    pthread_mutex_unlock(&park_mutex);
}

ZeroedBuffer ZeroedBuffer::allocate(std::size_t size) noexcept {
    ZeroedBuffer buffer;
    if (size == 0) return buffer;
    buffer.bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (buffer.bytes_) buffer.size_ = size;
    return buffer;
}

void ZeroedBuffer::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

}  // namespace dovrakin::platform
