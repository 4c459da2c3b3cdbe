// The backend child the host started: kept so that stopping the backend
// really ends it, and watched so that it is reaped as soon as it exits on
// its own instead of lingering as a zombie.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace ostrilon::backend {

struct BackendProcess {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex m;
  bool reaped = false;  // under m: once set, pid may belong to someone else
  ~BackendProcess();
};

constexpr const char* kBackendName = "ostrilon-backend";
// Between SIGTERM and SIGKILL when the backend is stopped.
constexpr int kStopGraceMs = 3000;

struct Started {
  std::shared_ptr<BackendProcess> process;
  int stdin_writer = -1;  // the host's end of the child's standard input
  int error = 0;          // errno when the start failed
};

// Starts `path` without arguments in a session of its own, its standard
// input a pipe, its output and errors going where the host's go.
Started start_process(const std::string& path);

// Reaps the child in the background once it exits.
void watch(std::shared_ptr<BackendProcess> process);

// Ends the child's process group (SIGTERM, SIGKILL after the grace) and
// reaps it, unless it already exited and was reaped. Blocking.
void stop_process(BackendProcess& process, int grace_ms);

}  // namespace ostrilon::backend
