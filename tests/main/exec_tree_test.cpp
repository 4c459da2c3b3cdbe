// What a command leaves behind: a timed-out command ends every process it
// started, also those that left its process group or session, and so does a
// host that is killed outright. Each case runs under the PID namespace and
// under the subreaper fallback.
#include "main/commands.hpp"
#include "main/exec/contained.hpp"
#include "main/exec/shell.hpp"
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

// Every process working in `dir` (the commands never leave it), with its
// command line, for the failure message.
std::vector<std::string> processes_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
    if (ec2 || cwd != dir) continue;
    std::string cmdline = slurp(e.path() / "cmdline");
    for (auto& c : cmdline)
      if (c == '\0') c = ' ';
    found.push_back(name + ": " + cmdline);
  }
  return found;
}

// Waits out the stop's grace (SIGTERM, then SIGKILL two seconds later) and then some.
std::vector<std::string> survivors(const fs::path& dir) {
  std::vector<std::string> left;
  for (int i = 0; i < 80; ++i) {
    left = processes_in(dir);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return left;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

class ProcessTree : public TempHome, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    exec::set_pid_namespaces_enabled(GetParam());
  }
  void TearDown() override {
    exec::set_pid_namespaces_enabled(true);
    TempHome::TearDown();
  }
  fs::path dir() const { return fs::canonical(workspace_); }
};

}  // namespace

TEST_P(ProcessTree, RunsUnderTheChosenKindOfInit) {
  auto a = run_task(exec_command("echo $$", std::nullopt, state_));
  auto out = nlohmann::json::parse(a.json).at("stdout").get<std::string>();
  // The shell is the init's first child: number 2 inside a namespace of its own.
  if (GetParam()) {
    if (out != "2\n" && geteuid() != 0) GTEST_SKIP() << "no PID namespaces for this user here";
    EXPECT_EQ(out, "2\n");
  } else {
    EXPECT_NE(out, "2\n");
  }
}

TEST_P(ProcessTree, TimeoutEndsEveryProcessTheCommandStarted) {
  const char* cases[] = {
      "sleep 100 & sleep 100",                   // a background job
      "sh -c 'sleep 100 & wait' & wait",         // a grandchild
      "trap '' TERM; sleep 100 & wait",          // deaf to SIGTERM: SIGKILL after the grace
      "nohup sleep 100 >/dev/null 2>&1 & wait",  // deaf to SIGHUP
      "timeout 1000 sleep 100 & wait",           // a process group of its own
      "setsid sleep 100 & wait",                 // a session of its own
      "setsid sleep 100",                        // ... in the foreground
      "perl -e 'setpgrp(0,0); exec \"sleep\", \"100\"' & wait",
      "command -v python3 >/dev/null && python3 -c 'import os; os.setsid(); os.execvp(\"sleep\", [\"sleep\", \"100\"])'",
      "(setsid sh -c 'sleep 100' &); sleep 100",  // orphaned at once, in its own session
  };
  std::vector<std::future<Answer>> running;
  for (const char* c : cases) {
    running.push_back(std::async(std::launch::async, [this, c] { return run_task(exec_command(c, 1, state_)); }));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    Answer a = running[i].get();
    ASSERT_TRUE(a.is_ok());
    EXPECT_EQ(nlohmann::json::parse(a.json).at("exitCode").get<int>(), 124) << cases[i];
  }
  auto left = survivors(dir());
  EXPECT_TRUE(left.empty()) << "survived the timeout:" << joined(left);
}

TEST_P(ProcessTree, AFinishedCommandKeepsWhatItLeftRunningUntilTheHostGoes) {
  // A server started in the background outlives the command that started it.
  auto a = run_task(exec_command("sleep 100 >/dev/null 2>&1 & echo started", std::nullopt, state_));
  EXPECT_EQ(nlohmann::json::parse(a.json).at("stdout").get<std::string>(), "started\n");
  EXPECT_EQ(processes_in(dir()).size(), 1u);
  // Cleans up after itself for the next test: an outright kill of our own.
  for (const auto& p : processes_in(dir())) kill(std::stoi(p), SIGKILL);
  EXPECT_TRUE(survivors(dir()).empty());
}

TEST_P(ProcessTree, AHostKilledOutrightLeavesNothingAlive) {
  const fs::path ws = dir();
  // SIGKILL to the host alone; SIGINT to its whole process group, as a
  // Ctrl-C in the host's terminal sends it.
  for (int how : {SIGKILL, SIGINT}) {
    fs::remove(ws / "started");
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      // The stand-in host: starts the command, then waits to be killed.
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
      exec::set_pid_namespaces_enabled(GetParam());
      exec::run_shell_blocking("touch started; sleep 100 & wait", ws.string(), exec::deadline_after(1000));
      _exit(0);
    }
    for (int i = 0; i < 100 && !fs::exists(ws / "started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(ws / "started"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let `sleep` start
    ASSERT_FALSE(processes_in(ws).empty());
    if (how == SIGKILL)
      kill(host, SIGKILL);
    else
      kill(-host, SIGINT);
    waitpid(host, nullptr, 0);
    auto left = survivors(ws);
    EXPECT_TRUE(left.empty()) << "outlived the host (signal " << how << "):" << joined(left);
  }
}

INSTANTIATE_TEST_SUITE_P(Init, ProcessTree, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PidNamespace" : "Subreaper"; });
