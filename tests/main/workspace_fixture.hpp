// A temporary HOME with a workspace folder and an AppState pointing at it,
// plus a way to run a command task to its answer.
#pragma once

#include "framework/runtime.hpp"
#include "main/answer.hpp"
#include "main/app_state.hpp"
#include "support/in_child.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace ostrilon::testing {

namespace fs = std::filesystem;

// Starts the task on the shared workers and blocks the calling thread until it has finished. An
// exception from the task is rethrown by get(). Call it from the test thread: on a worker it would
// hold up the thread the task may need.
inline Answer run_task(asio::awaitable<Answer> task) {
  // The handler shares ownership of the promise because get() can return while the worker is still
  // inside set_value, after which this function's locals are gone.
  auto done = std::make_shared<std::promise<Answer>>();
  auto result = done->get_future();
  asio::co_spawn(fw::Runtime::shared().workers(), std::move(task), [done](std::exception_ptr e, Answer a) {
    if (e)
      done->set_exception(e);
    else
      done->set_value(std::move(a));
  });
  return result.get();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

using fw::testing::in_child;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare exact file modes, which depend on the umask, so it is fixed and not
    // taken from the caller's shell.
    umask(022);
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/ostrilon-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("HOME", home_.c_str(), 1);
    workspace_ = home_ / "ostrilon-workspace";
    fs::create_directories(workspace_);
    AppStateData data;
    data.user_id = "gui_user_test";
    data.workspace = workspace_.string();
    state_ = std::make_shared<AppState>(std::move(data));
  }

  void TearDown() override {
    if (had_home_)
      setenv("HOME", old_home_.c_str(), 1);
    else
      unsetenv("HOME");
    // With an error code the removal can't throw, so a folder that can't be deleted doesn't fail
    // the test.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // The canonical workspace, as the commands report it.
  std::string root() const { return fs::canonical(workspace_).string(); }

  fs::path home_, workspace_;
  AppStateHandle state_;
  std::string old_home_;
  bool had_home_ = false;
};

}  // namespace ostrilon::testing
