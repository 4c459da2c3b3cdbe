// Running one command line with the system shell in the workspace folder.
#pragma once

#include "main/exec/contained.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrilon::exec {

constexpr std::size_t kOutputCap = 10240;
constexpr uint64_t kDefaultTimeout = 30;

// The label of the first deny-list row the command line matches, if any.
std::optional<std::string_view> denied_label(std::string_view cmd);

// The command line lower-cased for the deny-list test (see the .cpp for why
// this is the full Unicode lower-case mapping as far as the test can tell).
std::string lower_for_matching(std::string_view cmd);

// The cap applied to an already decoded text.
std::string truncate_output(const std::string& text);

// A stream's text as far as it was kept: the decoded form of its first raw
// bytes, and the exact decoded length of the whole stream.
struct CapturedText {
  std::string head;        // decoded from the first kOutputCap + 4 raw bytes
  std::size_t length = 0;  // decoded length of everything the stream carried
};
// The cap applied to a captured stream; same result as truncate_output on the
// whole decoded text.
std::string truncate_captured(const CapturedText& c);

struct RunOutcome {
  enum Kind { kExited, kTimedOut, kFailed } kind = kFailed;
  int exit_code = 0;      // kExited: the status, or -1 after a signal
  CapturedText out, err;  // kExited
  std::string error;      // kFailed: the system's description
};

// Collects a started command until both pipes end and the shell has exited,
// or until `deadline`. On timeout everything the command started is told to
// stop and reaped in the background; the outcome returns at once. Blocks
// for as long as the command runs, so it belongs on a thread of its own.
RunOutcome collect_command(exec::ContainedCommand c, std::chrono::steady_clock::time_point deadline);

// Both steps on the calling thread: `sh -c cmd` in `workspace`, collected.
RunOutcome run_shell_blocking(std::string cmd, std::string workspace, std::chrono::steady_clock::time_point deadline);

// now + seconds, or now + 30 years when that cannot be represented.
std::chrono::steady_clock::time_point deadline_after(uint64_t seconds);

}  // namespace ostrilon::exec
