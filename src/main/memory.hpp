// Giving freed memory back to the system after a large call.
//
// The allocator keeps what a call of tens of megabytes freed in its arenas,
// one per thread that ever allocated, so a storm of large calls would leave
// the host hundreds of megabytes larger for good. A call of this size or
// more hands it back once it is done.
#pragma once

#include <cstddef>

namespace ostrilon {

inline constexpr std::size_t kLargeCallBytes = 1u << 20;

// Fixes the allocator's thresholds, which it would otherwise raise after the
// first large free until blocks of tens of megabytes live in its arenas,
// where it keeps them: a large block is then mapped on its own and unmapped
// when freed, and an arena gives back a free top of some megabytes. Called
// once at start-up, before any thread starts.
void tune_allocator();

// Trims every arena on the blocking pool; calls that come while a trim is
// still waiting share it. Returns at once.
void release_freed_memory();

// The same, on the calling thread (tests, and the pool job itself).
void release_freed_memory_now();

}  // namespace ostrilon
