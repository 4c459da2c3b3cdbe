// The application handle commands and plugins see, without a desktop: a
// save dialog that answers the way the test says (on a thread of its own, as
// the real one does), a reveal that records its folder, and a sidecar folder
// of the test's choosing.
#pragma once

#include "framework/ipc.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace fw::testing {

class FakeApp : public AppHandle {
 public:
  FakeApp() = default;
  template <class T>
  explicit FakeApp(std::shared_ptr<T> state) {
    manage(std::move(state));
  }
  template <class T>
  void manage(std::shared_ptr<T> state) {
    registry_.manage<T>(std::move(state));
  }

  // How the save dialog answers: with `chosen`, cancelled (an empty path),
  // or never (the completion is dropped without being called).
  enum class Reply { kChoose, kCancel, kDrop };
  Reply reply = Reply::kCancel;
  std::string chosen;
  std::string reveal_failure;  // what reveal_in_file_manager answers
  std::string sidecar_dir;     // empty: the app's own folder is unknown

  // What the commands asked for.
  std::atomic<int> dialogs{0};
  std::string title, suggested, revealed;

  const StateRegistry& states() const override { return registry_; }
  void save_dialog(const std::string& t, const std::string& name, std::function<void(std::string)> done) override {
    ++dialogs;
    title = t;
    suggested = name;
    Reply r = reply;
    std::string path = chosen;
    std::thread([r, path, done = std::move(done)]() mutable {
      if (r == Reply::kChoose)
        done(path);
      else if (r == Reply::kCancel)
        done("");
    }).detach();
  }
  // Answers later, from a thread of its own, as the main loop would.
  void reveal_in_file_manager(const std::string& path, std::function<void(std::string)> done) override {
    revealed = path;
    std::thread([failure = reveal_failure, done = std::move(done)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done(failure);
    }).detach();
  }
  std::string file_manager_name() const override { return "Files"; }
  std::string sidecar_path(const std::string& name) const override {
    return sidecar_dir.empty() ? std::string() : sidecar_dir + "/" + name;
  }

 private:
  StateRegistry registry_;
};

}  // namespace fw::testing
