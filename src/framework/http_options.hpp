// The fetch bridge's limits and its counters, shared by the plugin
// (http_plugin.hpp) and the transfer engine beneath it (http_transfer.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fw {

struct HttpOptions {
  // The largest piece of body one read answers with.
  std::size_t chunk_bytes = 64 * 1024;
  // A transfer pauses while this many pieces' worth of bytes sit unread.
  std::size_t max_buffered_chunks = 4;
  // A body longer than this fails; 256 MiB is far beyond anything the page
  // reads and keeps a runaway stream from going on forever.
  std::uint64_t max_body_bytes = 256ull << 20;
  // Used when the page names no connect timeout of its own.
  long connect_timeout_ms = 30'000;
};

// Counters for tests and benchmarks: the body bytes the bridge holds unread
// across all requests, now and at the most.
struct HttpProbe {
  std::atomic<std::uint64_t> buffered{0};
  std::atomic<std::uint64_t> peak_buffered{0};
};

}  // namespace fw
