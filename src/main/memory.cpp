#include "main/memory.hpp"

#include "framework/runtime.hpp"

#include <malloc.h>

#include <asio/post.hpp>

#include <atomic>

namespace ostrilon {

namespace {
std::atomic<bool> g_trim_waiting{false};
}  // namespace

void tune_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void release_freed_memory_now() { ::malloc_trim(0); }

void release_freed_memory() {
  if (g_trim_waiting.exchange(true)) return;
  asio::post(fw::Runtime::shared().blocking(), [] {
    // Cleared first: memory freed while the trim runs gets a trim of its own.
    g_trim_waiting.store(false);
    release_freed_memory_now();
  });
}

}  // namespace ostrilon
