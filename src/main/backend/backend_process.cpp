#include "main/backend/backend_process.hpp"

#include "main/exec/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <thread>

namespace ostrilon::backend {

BackendProcess::~BackendProcess() {
  if (pidfd >= 0) ::close(pidfd);
}

Started start_process(const std::string& path) {
  Started s;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    s.error = errno;
    return s;
  }
  exec::SpawnSpec spec;
  spec.program = path;
  spec.in = in[0];
  // Its output goes where ours goes: a pipe nobody reads would stall the
  // backend once it filled, and a closed one would kill it.
  spec.out = exec::kInherit;
  spec.err = exec::kInherit;
  pid_t pid = -1;
  int rc = exec::spawn(spec, pid);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    s.error = rc;
    return s;
  }
  auto p = std::make_shared<BackendProcess>();
  p->pid = pid;
  p->pidfd = exec::open_pidfd(pid);
  if (p->pidfd < 0) {
    // Without a pidfd it can be neither watched nor stopped safely.
    int e = errno;
    kill(-pid, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    ::close(in[1]);
    s.error = e;
    return s;
  }
  s.process = std::move(p);
  s.stdin_writer = in[1];
  return s;
}

void watch(std::shared_ptr<BackendProcess> process) {
  std::thread([p = std::move(process)] {
    pollfd fd{p->pidfd, POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {}
    std::lock_guard<std::mutex> g(p->m);
    if (!p->reaped) {
      exec::reap(p->pidfd);
      p->reaped = true;
    }
  }).detach();
}

void stop_process(BackendProcess& process, int grace_ms) {
  std::lock_guard<std::mutex> g(process.m);
  if (process.reaped) return;
  exec::terminate_group(process.pid, process.pidfd, grace_ms);
  process.reaped = true;
}

}  // namespace ostrilon::backend
