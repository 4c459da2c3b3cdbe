// exec_command against a temporary HOME and workspace.
#include "framework/blocking.hpp"
#include "framework/runtime.hpp"
#include "main/commands.hpp"
#include "main/exec/shell.hpp"
#include "text/text.hpp"
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

// parse() fills this by position, so the order of code, stderr, stdout must stay in step with its
// return statement.
struct ShellResult {
  int exit_code;
  std::string err, out;
};

// A command that is blocked, times out or cannot be started is still a successful answer with an
// exit code. Only a call that fails as a whole sets error, and that is tested without this helper.
ShellResult parse(const Answer& a) {
  EXPECT_TRUE(a.is_ok()) << a.error.value_or("");
  auto j = nlohmann::json::parse(a.json);
  return {j.at("exitCode").get<int>(), j.at("stderr").get<std::string>(), j.at("stdout").get<std::string>()};
}

class ExecCommand : public TempHome {
 protected:
  // Runs the task to its end before returning. An empty timeout leaves the choice to the command,
  // which the log shows to be 30 seconds.
  ShellResult exec(const std::string& cmd, std::optional<uint64_t> timeout = std::nullopt) {
    return parse(run_task(exec_command(cmd, timeout, state_)));
  }
};

}  // namespace

// Matching is by plain substring, so "asphalt" is refused for its "halt". When several rows match,
// the earlier one names the label: "sudo shutdown now" reports sudo. The rm row needs the exact
// "rm -rf" and a system path, so "-fr", "-r" and "./build" pass.
TEST(DenyList, FirstMatchingRowOnTheLowerCasedLine) {
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // without the break, the f after \xAA would be read as part of the escape.
  struct Case {
    const char* cmd;
    const char* label;  // nullptr: not refused
  } cases[] = {
      {"SUDO ls", "sudo"},
      {"cat pseudo.txt", nullptr},  // p-s-e-u-d-o holds no "sudo"
      {"visudo", "sudo"},
      {"echo asphalt", "halt"},
      {"sudo shutdown now", "sudo"},
      {"ReBoot", "reboot"},
      {"poweroff", "poweroff"},
      {"dd if=/dev/zero of=x", "dd if=/dev"},
      {":(){ :|:& };:", ":(){ :|:& };:"},
      {"rm -rf /tmp/x", "rm -rf on system paths"},
      {"rm -rf ~/old", "rm -rf on system paths"},
      {"RM -RF /", "rm -rf on system paths"},
      {"rm -rf ./build", nullptr},
      {"rm -r /tmp/x", nullptr},
      {"rm -fr /tmp/x", nullptr},
      {"ls -la", nullptr},
      // KELVIN SIGN lower-cases to a plain k, completing "mkfs".
      {"m\xE2\x84\xAA"
       "fs.ext4 /dev/sda",
       "mkfs"},
      // Capital I with dot lower-cases to i + combining dot: no "if".
      {"dd \xC4\xB0"
       "f=/dev/zero",
       nullptr},
  };
  for (const auto& c : cases) {
    auto label = exec::denied_label(c.cmd);
    if (c.label) {
      // Stops the test before the empty optional is dereferenced on the next line.
      ASSERT_TRUE(label.has_value()) << c.cmd;
      EXPECT_EQ(*label, c.label) << c.cmd;
    } else {
      EXPECT_FALSE(label.has_value()) << c.cmd << " matched " << *label;
    }
  }
}

TEST_F(ExecCommand, RefusedCommandRunsNothingAndLogsItAsReceived) {
  ::testing::internal::CaptureStdout();
  // The harmless touch comes before the refused word, so a file named ran would appear if any part
  // of the line had reached a shell.
  auto r = exec("touch ran; SUDO ls");
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exit_code, 126);
  EXPECT_EQ(r.err, "Command blocked for safety: contains 'sudo'");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(workspace_ / "ran"));
  // The log keeps the command's original capitals while the label is the lower-case row. Comparing
  // the whole text also shows that no result line follows a refusal.
  EXPECT_EQ(log, "[Shell] Executing: touch ran; SUDO ls (timeout: 30s, cwd: " + workspace_.string() +
                     ")\n[Shell] BLOCKED: touch ran; SUDO ls (matched: sudo)\n");
}

// A shell killed by a signal has no exit code and is reported as -1. The output of pwd is known
// only at run time, so its row holds a null that skips the comparison, and the output is checked
// after the loop.
TEST_F(ExecCommand, ExitStatusesAndStreams) {
  struct Case {
    const char* cmd;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"exit 3", 3, "", ""},   {"kill -KILL $$", -1, "", ""},
      {"", 0, "", ""},         {"echo hi; echo oops >&2", 0, "hi\n", "oops\n"},
      {"cat", 0, "", ""},  // standard input is the null device, not a pipe left open
      {"pwd", 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto r = exec(c.cmd);
    EXPECT_EQ(r.exit_code, c.code) << c.cmd;
    if (c.out) { EXPECT_EQ(r.out, c.out) << c.cmd; }
    EXPECT_EQ(r.err, c.err) << c.cmd;
  }
  EXPECT_EQ(exec("pwd").out, workspace_.string() + "\n");
}

TEST_F(ExecCommand, ResultLogLineCountsTheCappedTexts) {
  ::testing::internal::CaptureStdout();
  exec("printf abc; printf de >&2; exit 4");
  std::string log = ::testing::internal::GetCapturedStdout();
  // The leading newline pins the entry to the start of a line, after the "Executing" entry. The
  // lengths are those of "abc" and "de".
  EXPECT_NE(log.find("\n[Shell] Result: exit_code=4, stdout_len=3, stderr_len=2\n"), std::string::npos) << log;
}

TEST_F(ExecCommand, TimeoutAnswers124AtOnce) {
  ::testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  // An ignored signal stays ignored in child processes, so the shell and both sleeps outlive
  // SIGTERM. The answer must still arrive right after the deadline and not wait until they are
  // gone.
  auto r = exec("trap '' TERM; sleep 100 & sleep 100", 1);
  auto took = std::chrono::steady_clock::now() - start;
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exit_code, 124);
  EXPECT_EQ(r.err, "Command timed out after 1s");
  EXPECT_EQ(r.out, "");
  EXPECT_LT(took, std::chrono::seconds(3));  // does not wait for the grace period
  EXPECT_NE(log.find("[Shell] Timeout after 1s: trap '' TERM; sleep 100 & sleep 100\n"), std::string::npos);
}

// The output never pauses, so a reader that checked the deadline only when the stream fell silent
// would never return.
TEST_F(ExecCommand, NeverEndingOutputStillTimesOut) {
  auto r = exec("yes", 1);
  EXPECT_EQ(r.exit_code, 124);
}

TEST_F(ExecCommand, TimeoutDefaultsAndTheLargestValue) {
  ::testing::internal::CaptureStdout();
  // Adding this many seconds to a clock reading would overflow. A deadline that wrapped round into
  // the past would end the echo with 124 instead of 0.
  auto r = exec("echo ok", std::numeric_limits<uint64_t>::max());
  exec("true", std::nullopt);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_NE(log.find("(timeout: 18446744073709551615s,"), std::string::npos);
  EXPECT_NE(log.find("Executing: true (timeout: 30s,"), std::string::npos);
}

// The cap is 10240 bytes, and text of exactly that size gets no notice. Longer text is cut back to
// the last newline within the cap: "ab\ncd\n" plus 20000 x shows 5 of 20006 bytes, and a newline
// at the very start leaves 0. Without a newline the cut falls at the cap, moved back if it would
// split a character.
TEST(TruncateOutput, CapEdges) {
  const std::string notice = "\n\n[Output truncated \xE2\x80\x94 showing first ";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {std::string(10240, 'a'), std::string(10240, 'a')},
      {std::string(10241, 'a'), std::string(10240, 'a') + notice + "10240 of 10241 bytes]"},
      {"\n" + std::string(20000, 'a'), notice + "0 of 20001 bytes]"},
      {"ab\ncd\n" + std::string(20000, 'x'), "ab\ncd" + notice + "5 of 20006 bytes]"},
      // The byte at the cut continues "é": the cut moves before it.
      {std::string(10239, 'a') + "\xC3\xA9" + std::string(10, 'b'),
       std::string(10239, 'a') + notice + "10239 of 10251 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec::truncate_output(c.text), c.expected);
}

TEST_F(ExecCommand, OutputIsCappedButCountedToTheEnd) {
  const std::string notice = "\n\n[Output truncated \xE2\x80\x94 showing first ";
  // Both streams overflow in one run, each with its own cap. The "%.0s" prints nothing of its
  // argument, so printf writes one x for each of the 10241 numbers, one byte over the limit.
  auto big = exec("head -c 50000000 /dev/zero | tr '\\0' a; printf 'x%.0s' $(seq 10241) >&2");
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.out, std::string(10240, 'a') + notice + "10240 of 50000000 bytes]");
  EXPECT_EQ(big.err, std::string(10240, 'x') + notice + "10240 of 10241 bytes]");

  auto exact = exec("head -c 10240 /dev/zero | tr '\\0' a");
  EXPECT_EQ(exact.out, std::string(10240, 'a'));
}

TEST_F(ExecCommand, InvalidUtf8IsReplacedAndCountedAfterDecoding) {
  // Random bytes cross every read boundary with open sequences; the length
  // in the notice must match decoding the whole output at once.
  std::string raw;
  raw.resize(300000);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& c : raw) c = static_cast<char>(rng());
  {
    // The inner scope closes the file, which flushes it before cat reads it.
    std::ofstream f(workspace_ / "noise.bin", std::ios::binary);
    f << raw;
  }
  auto r = exec("cat noise.bin");
  // The reference decodes everything in one go and then truncates. The total in the notice thus
  // counts decoded text, where each replacement takes three bytes, not the raw 300000.
  std::string decoded = text::utf8_lossy(raw);
  EXPECT_EQ(r.out, exec::truncate_output(decoded));

  // An unfinished sequence becomes one replacement as a whole: F1 80 80, E1 80 and C2 give three
  // before the b. Stray continuation bytes are replaced singly: one after b, two after c.
  auto small = exec("printf 'a\\361\\200\\200\\341\\200\\302b\\200c\\200\\277d'");
  EXPECT_EQ(small.out,
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD"
            "d");
}

TEST_F(ExecCommand, DeletedWorkspaceComesBackWithItsSeeds) {
  fs::remove_all(workspace_);
  auto r = exec("pwd; ls");
  EXPECT_EQ(r.exit_code, 0);
  // Only the first line belongs to pwd; the listing from ls follows it.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), workspace_.string());
  EXPECT_TRUE(fs::exists(workspace_ / "README.md"));
  EXPECT_TRUE(fs::exists(workspace_ / "DIARY.txt"));
}

TEST_F(ExecCommand, WorkspaceThatCannotBeCreatedFailsTheCall) {
  // A home that is a plain file: the folder cannot be made beneath it.
  fs::path file_home = home_ / "not-a-dir";
  std::ofstream(file_home) << "x";
  // HOME changes after the fixture prepared its workspace, so the failure can arise only if the
  // command works out the folder from HOME when it is called.
  setenv("HOME", file_home.c_str(), 1);
  ::testing::internal::CaptureStdout();
  Answer a = run_task(exec_command("echo hi", std::nullopt, state_));
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a.is_ok());
  // Here the whole call fails, unlike a workspace path that is itself a file, which gives an
  // ordinary result with exit code 1. The empty log shows that the folder is made before the
  // "Executing" line is printed.
  EXPECT_EQ(*a.error, "Failed to create workspace directory: Not a directory (os error 20)");
  EXPECT_EQ(log, "");
}

TEST_F(ExecCommand, WorkspaceThatIsAFileIsAProcessError) {
  fs::remove_all(workspace_);
  std::ofstream(workspace_) << "x";
  ::testing::internal::CaptureStdout();
  auto r = exec("echo hi");
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed to execute command: Not a directory (os error 20)");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(log.find("[Shell] Process error: Not a directory (os error 20)\n"), std::string::npos);
}

TEST_F(ExecCommand, NulByteIsRefusedBeforeTheShellSeesATruncatedLine) {
  // The length of 12 keeps what follows the NUL. As a C string the line would end after "ls", and
  // the shell would run something other than what was asked.
  auto r = exec(std::string("ls\0; touch x", 12));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed to execute command: command contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(workspace_ / "x"));
}

TEST_F(ExecCommand, ChildGetsOnlyStandardDescriptorsAndDefaultSignals) {
  // Descriptors of ours and an ignored SIGPIPE must not reach the command.
  int leak = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  // An ignored signal stays ignored across exec, so the command would inherit this unless the
  // launch resets it.
  auto old = signal(SIGPIPE, SIG_IGN);
  auto fds = exec("for i in $(seq 3 64); do [ -e /dev/fd/$i ] && echo $i; done; echo end");
  // Read by the spawned process itself: the shell blocks every signal while
  // it waits for a child, so its own status file shows a transient mask.
  auto sig = exec("exec grep -E '^(SigIgn|SigBlk)' /proc/self/status");
  signal(SIGPIPE, old);
  ::close(leak);
  // Checked only after the signal handler and the descriptor have been put back, so a failure here
  // leaves nothing changed for later tests.
  ASSERT_GE(leak, 3);
  EXPECT_EQ(fds.out, "end\n");
  // glibc leaves its own two internal signals (32 and 33) ignored across
  // posix_spawn; no program uses them, so only the others are checked.
  auto mask_of = [&](const std::string& key) {
    // The status line is the key, a colon, a tab and 16 hex digits, hence the skip of key.size() +
    // 2. A missing key yields all ones, which fails both checks below instead of passing as an
    // empty mask.
    auto at = sig.out.find(key + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(sig.out.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigBlk"), 0u) << sig.out;
  // Signal n is bit n - 1, so 0x180000000, with bits 31 and 32 set, masks out exactly signals 32
  // and 33.
  EXPECT_EQ(mask_of("SigIgn") & ~0x180000000ull, 0u) << sig.out;
}

TEST_F(ExecCommand, RunningCommandsHoldUpNoOtherWork) {
  // More long commands than the blocking pool has threads: neither a job on
  // that pool nor a file command waits for them.
  std::vector<std::future<Answer>> sleeps;
  // run_task blocks its caller, so each command gets a thread of its own. The 4 second timeout
  // keeps them all busy while the checks below run.
  for (int i = 0; i < 100; ++i)
    sleeps.push_back(std::async(std::launch::async, [this] { return run_task(exec_command("sleep 30", 4, state_)); }));
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Waits until all the sleeps have really started. The pattern matches the command name at the
    // end of a ps line, so the grep itself is not counted.
    if (std::stoi(exec("ps -e | grep -c ' sleep$'").out) >= 100) break;
  }
  auto pool_job = [] { return 7; };
  auto ran = fw::on_blocking_pool(pool_job);
  // The inner get() blocks, so it sits on a separate thread and the wait below can put a limit on
  // it.
  auto job_done = std::async(std::launch::async, [&] {
    auto done = std::make_shared<std::promise<int>>();
    auto f = done->get_future();
    asio::co_spawn(fw::Runtime::shared().workers(), std::move(ran),
                   [done](std::exception_ptr, int v) { done->set_value(v); });
    return f.get();
  });
  ASSERT_EQ(job_done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(job_done.get(), 7);
  spit(workspace_ / "note.txt", "hi");
  Answer read = run_task(read_file("note.txt", state_));
  EXPECT_EQ(read.json, "{\"content\":\"hi\",\"error\":null}");
  // Confirms that all the commands were still running when the pool job and the file read
  // finished. Had some already ended, those two would prove nothing.
  int still_running = 0;
  for (auto& s : sleeps) still_running += s.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  EXPECT_EQ(still_running, 100);
  for (auto& s : sleeps) EXPECT_EQ(parse(s.get()).exit_code, 124);
}
