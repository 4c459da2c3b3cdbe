// Running a piece of a test in a forked child, which may change its identity
// or limits without touching the test process's.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace fw::testing {

// Runs `body` in a forked child, which may change its identity without touching the test
// process's, and answers what it returned; `status` gets its wait status (-1 when there was
// no child). The child may also end itself with _exit to say it could not start.
inline std::string in_child(const std::function<std::string()>& body, int& status) {
  status = -1;
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace fw::testing
