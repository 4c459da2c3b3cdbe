// The exec_command native command: one command line through `sh -c` in the
// workspace folder, with the deny-list, the timeout and the output cap.
#include "main/commands.hpp"
#include "main/exec/shell.hpp"
#include "main/log.hpp"
#include "main/os_error.hpp"
#include "main/workspace.hpp"
#include "text/text.hpp"

#include "framework/blocking.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace ostrilon {

namespace {

constexpr const char* kNulInCommandText = "command contained an unexpected NUL byte";

Answer shell_result(int exit_code, const std::string& stderr_text, const std::string& stdout_text) {
  nlohmann::json j;  // keys come out sorted: exitCode, stderr, stdout
  j["exitCode"] = exit_code;
  j["stderr"] = stderr_text;
  j["stdout"] = stdout_text;
  return Answer::ok(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer process_error(const std::string& error) {
  log_line("[Shell] Process error: " + error);
  return shell_result(1, "Failed to execute command: " + error, "");
}

}  // namespace

asio::awaitable<Answer> exec_command(std::string cmd, std::optional<uint64_t> timeout, AppStateHandle state) {
  const uint64_t seconds = timeout.value_or(exec::kDefaultTimeout);
  std::string workspace;
  {
    auto s = co_await state->read();
    workspace = s->workspace;
  }

  // A folder deleted since start-up comes back, seeds and all, before the
  // command runs; the command still runs in the path copied above.
  if (auto ensured = ensure_workspace(); !ensured) co_return Answer::fail(ensured.error());

  const std::string secs = std::to_string(seconds);
  log_line("[Shell] Executing: " + cmd + " (timeout: " + secs + "s, cwd: " + text::utf8_lossy(workspace) + ")");

  if (auto label = exec::denied_label(cmd)) {
    log_line("[Shell] BLOCKED: " + cmd + " (matched: " + std::string(*label) + ")");
    co_return shell_result(126, "Command blocked for safety: contains '" + std::string(*label) + "'", "");
  }

  // The shell would see the text only up to the NUL, so the deny-list would
  // have judged a different command than the one that runs.
  if (cmd.find('\0') != std::string::npos) co_return process_error(kNulInCommandText);

  auto deadline = exec::deadline_after(seconds);
  // Started here, on a runtime worker: the init's parent-death signal
  // follows the thread that started it, and workers live as long as the host.
  exec::ContainedCommand started;
  if (int rc = exec::start_contained(cmd, workspace, started)) co_return process_error(fw::os_error_text(rc));

  exec::RunOutcome outcome;
  std::string task_error;
  // A running command waits on a thread of its own, never on the blocking
  // pool that HTTP calls and uploads share.
  auto job = [started, deadline]() { return exec::collect_command(started, deadline); };
  try {
    auto running = fw::on_own_thread(job);
    outcome = co_await std::move(running);
  } catch (const std::exception& e) { task_error = e.what(); } catch (...) {
    task_error = "unknown failure";
  }
  if (!task_error.empty()) {
    log_line("[Shell] Task error: " + task_error);
    co_return shell_result(1, "Internal error: " + task_error, "");
  }

  switch (outcome.kind) {
    case exec::RunOutcome::kTimedOut:
      log_line("[Shell] Timeout after " + secs + "s: " + cmd);
      co_return shell_result(124, "Command timed out after " + secs + "s", "");
    case exec::RunOutcome::kFailed: co_return process_error(outcome.error);
    case exec::RunOutcome::kExited: break;
  }
  std::string out = exec::truncate_captured(outcome.out);
  std::string err = exec::truncate_captured(outcome.err);
  log_line("[Shell] Result: exit_code=" + std::to_string(outcome.exit_code) +
           ", stdout_len=" + std::to_string(out.size()) + ", stderr_len=" + std::to_string(err.size()));
  co_return shell_result(outcome.exit_code, err, out);
}

}  // namespace ostrilon
