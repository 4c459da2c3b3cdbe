// exec_command draining 1 GiB of output, against the same command writing
// to /dev/null and against a plain pipe drained by `cat`; the host's peak
// memory growth while it drains; and 16 parallel `sleep 1` calls.
#include "framework/runtime.hpp"
#include "main/commands.hpp"
#include "rounds.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

using namespace ostrilon;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the same 1 GiB command through exec_command and through two plain shell lines in each of
// three rounds, then prints the medians and their ratios. start turns a coroutine into a future,
// so main can wait on one call or hold sixteen at once. Standard output has to be redirected
// before the first command runs, and the figures leave through a duplicate of the original
// descriptor.
const char* kDrain = "head -c 1073741824 /dev/zero";

// The promise is shared with the completion handler because that handler runs on a worker after
// this function has returned. An exception from the task is rethrown by get() on the waiting
// thread.
std::future<Answer> start(asio::awaitable<Answer> task) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto f = done->get_future();
  asio::co_spawn(fw::Runtime::shared().workers(), std::move(task), [done](std::exception_ptr e, Answer a) {
    if (e)
      done->set_exception(e);
    else
      done->set_value(std::move(a));
  });
  return f;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The key must open the line. strtol skips the padding and stops at the unit, so "VmRSS:   5120
// kB" gives 5120; with no matching line the result is -1.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// Sorts its own copy and needs at least one value; three rounds give the element at index 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The script is wrapped in single quotes, so it must contain none itself. The time includes
// starting the shell.
double time_shell(const std::string& script) {
  auto t0 = Clock::now();
  int rc = std::system(("sh -c '" + script + "'").c_str());
  (void)rc;
  return ms_since(t0);
}

}  // namespace

int main() {
  // The commands' own log lines would drown the figures: they go to
  // /dev/null, the figures to the real standard output.
  std::fflush(stdout);
  int figures_fd = dup(STDOUT_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
  FILE* figures = fdopen(figures_fd, "w");
  char tmpl[] = "/tmp/exec-bench-XXXXXX";
  std::string home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  std::string workspace = home + "/ostrilon-workspace";
  std::filesystem::create_directories(workspace);
  AppStateData data;
  data.user_id = "gui_user_bench";
  data.workspace = workspace;
  auto state = std::make_shared<AppState>(std::move(data));

  // Warm the runtime and the page cache of the programs.
  start(exec_command("true", std::nullopt, state)).get();

  const int rounds = bench_rounds(3);
  std::vector<double> ours, devnull, pipe;
  long growth_kb = 0;
  bool notice_ok = true;
  for (int round = 0; round < rounds; ++round) {
    devnull.push_back(time_shell(std::string(kDrain) + " > /dev/null"));
    pipe.push_back(time_shell(std::string(kDrain) + " | cat > /dev/null"));
    long rss_before = status_kb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count from now
    auto t0 = Clock::now();
    Answer a = start(exec_command(kDrain, 600, state)).get();
    ours.push_back(ms_since(t0));
    growth_kb = std::max(growth_kb, status_kb("VmHWM:") - rss_before);
    if (!a.is_ok() || a.json.find("of 1073741824 bytes]") == std::string::npos) notice_ok = false;
  }
  if (!notice_ok) std::fprintf(stderr, "exec: the drained output did not report 1073741824 bytes\n");

  std::vector<double> parallel;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < 16; ++i) calls.push_back(start(exec_command("sleep 1", std::nullopt, state)));
    for (auto& c : calls) c.get();
    parallel.push_back(ms_since(t0));
  }
  std::filesystem::remove_all(home);

  double o = median(ours), d = median(devnull), p = median(pipe), par = median(parallel);
  std::fprintf(
      figures,
      "# drain 1 GiB: exec_command %.0f ms, same command to /dev/null %.0f ms, through a pipe to cat %.0f ms\n", o, d,
      p);
  std::fprintf(figures, "RATIO exec_drain_1gib_vs_pipe %.3f ours=%.1f ref=%.1f unit=ms goal=1.0\n", o / p, o, p);
  std::fprintf(figures, "RATIO exec_drain_1gib_vs_devnull %.3f ours=%.1f ref=%.1f unit=ms goal=1.0\n", o / d, o, d);
  double growth_mb = growth_kb / 1024.0;
  std::fprintf(figures, "RATIO exec_drain_memory_growth %.3f ours=%.2f ref=16 unit=MB goal=1.0\n", growth_mb / 16.0,
               growth_mb);
  std::fprintf(figures, "RATIO exec_16_parallel_sleep_1 %.3f ours=%.1f ref=1000 unit=ms goal=1.3\n", par / 1000.0, par);
  std::fclose(figures);
  return 0;
}
