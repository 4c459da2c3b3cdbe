// The fetch bridge: the "http" plugin whose commands let the page send
// HTTP requests from the host, inside the URL scopes of the allow list.
//
//   fetch            {clientConfig:{method, url, headers:[[name,value]...],
//                     data:[bytes]|null, connectTimeout?, maxRedirections?}}
//                    -> rid (a number). Checks scope, method and headers;
//                    sends nothing yet.
//   fetch_send       {rid} -> {headers:[[name,value]...], rid, status,
//                    statusText, url} once the response head has arrived.
//   fetch_read_body  {rid} -> {data:[bytes], done}: the next piece of the
//                    body, or done:true (with no data) at its end.
//   fetch_cancel     {rid} -> null: abandons the request before its head.
//   fetch_cancel_body {rid} -> null: abandons the body being read.
//
// The bridge follows no redirects (a 3xx is answered as it is), verifies TLS
// always, speaks only http and https, gives up connecting after a time, and
// holds at most a few pieces of any body: a transfer whose unread data
// reaches the limit is paused until the page reads again.
#pragma once

#include "app.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

std::unique_ptr<Plugin> http_plugin(HttpOptions options, std::shared_ptr<HttpProbe> probe = nullptr);

// The page-side script that adds `http.fetch` to the global API object.
const std::string& http_fetch_script();

}  // namespace fw
