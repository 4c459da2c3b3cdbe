// A resolver that keeps the first answer of a call (as the real ones do,
// later answers are ignored) for the test to wait for.
#pragma once

#include "framework/ipc.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace fw::testing {

struct Outcome {
  bool ok = false;
  std::string text;        // the answer's JSON text, or the rejection's text
  std::thread::id thread;  // where the answer was given
  Json json() const { return Json::parse(text); }
};

class RecordingResolver : public Resolver {
 public:
  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string message) override { finish(false, std::move(message)); }
  std::future<Outcome> future() { return promise_.get_future(); }
  // How many answers were given, the first included.
  int answers() const { return answers_; }

 private:
  void finish(bool ok, std::string text) {
    ++answers_;
    if (done_.exchange(true)) return;
    promise_.set_value(Outcome{ok, std::move(text), std::this_thread::get_id()});
  }
  std::atomic<bool> done_{false};
  std::atomic<int> answers_{0};
  std::promise<Outcome> promise_;
};

// The outcome of `future` within `limit`, or nullopt when none came.
inline std::optional<Outcome> wait_for(std::future<Outcome>& future,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace fw::testing
