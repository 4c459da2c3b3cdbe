// The transfer engine behind the fetch bridge: every request is a libcurl
// easy handle on one multi handle, driven by a thread of the engine's own.
// All curl calls on a transfer happen on that thread; the command tasks talk
// to it through a queue and curl_multi_wakeup, and meet the transfer's data
// under the request's own mutex.
#pragma once

#include "http_options.hpp"
#include "ipc.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct Curl_URL CURLU;

namespace fw {

struct CurluFree {
  void operator()(CURLU* u) const;
};

// A request as the page described it, already checked.
struct RequestSpec {
  std::string method;  // upper case for the standard methods
  std::string url;
  std::unique_ptr<CURLU, CurluFree> parsed;  // the very parse the scope check agreed with
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<std::uint8_t>> body;
  long connect_timeout_ms = 0;
};

class HttpEngine {
 public:
  HttpEngine(HttpOptions options, std::shared_ptr<HttpProbe> probe);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Registers a request; nothing is sent until send().
  std::uint64_t create(RequestSpec spec);
  // Starts the transfer; `done` is answered with the response head, or
  // rejected with the failure text.
  void send(std::uint64_t rid, std::shared_ptr<Resolver> done);
  // Answers the next piece of the body, waiting for one if none is ready.
  void read(std::uint64_t rid, std::shared_ptr<Resolver> done);
  // Abandons the request; anything waiting on it is rejected.
  void cancel(std::uint64_t rid);

  // Requests still known (for tests: finished bodies must not linger).
  std::size_t live_requests();

  struct Request;

 private:
  struct Command {
    enum Kind { kStart, kResume, kAbort } kind;
    std::shared_ptr<Request> request;
  };

  void post(Command c);
  void loop();
  void start(const std::shared_ptr<Request>& r);
  void abort(Request& r);
  void finish(Request& r, int code);
  std::shared_ptr<Request> find(std::uint64_t rid);
  void forget(std::uint64_t rid);

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user);

  void deliver_head(Request& r);
  void note_buffered(std::int64_t delta);

  HttpOptions options_;
  std::shared_ptr<HttpProbe> probe_;

  std::mutex map_mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests_;

  std::mutex queue_mutex_;
  std::deque<Command> queue_;
  bool stopping_ = false;

  void* multi_ = nullptr;                             // CURLM*, touched only by the loop thread after construction
  std::map<void*, std::shared_ptr<Request>> active_;  // loop thread only
  std::thread thread_;
};

}  // namespace fw
