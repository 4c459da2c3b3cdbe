// Starting child processes the same careful way everywhere: a session (and so
// a process group) of its own, so a whole tree can be signalled at once; no
// descriptor of ours beyond 0-2 leaks in (WebKit, X11 and D-Bus sockets stay
// ours); every signal at its default disposition with nothing blocked, so the
// child does not inherit our ignored SIGPIPE or a worker's blocked mask.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrilon::exec {

// What a child's standard stream is connected to.
constexpr int kInherit = -1;  // the host's own stream
constexpr int kDevNull = -2;  // the null device

struct SpawnSpec {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
  bool search_path = false;
  std::string cwd;                                    // empty: the host's own working directory
  int in = kDevNull, out = kInherit, err = kInherit;  // or a descriptor of ours
};

// Starts the child. Returns 0 and sets `pid`, or the errno of the failure
// (also failures inside the child before exec, such as a missing cwd or a
// missing program, which posix_spawn reports here on glibc).
int spawn(const SpawnSpec& spec, pid_t& pid);

// Opens a pidfd for a child of ours; -1 with errno on failure.
int open_pidfd(pid_t pid);

// Waits (blocking) for the child behind `pidfd` to end and reaps it. Returns
// its exit status (0-255), or -1 when a signal ended it.
int reap(int pidfd);

// Waits up to `ms` milliseconds for the child behind `pidfd` to end, without
// reaping it. Returns true when it has ended.
bool wait_exit(int pidfd, int ms);

// Ends a child's whole process group: SIGTERM, then SIGKILL once `grace_ms`
// have passed without the leader ending, then reaps the leader. The leader is
// not reaped before the SIGKILL, so its id (the group's id) cannot be reused
// by an unrelated process while we still signal it.
void terminate_group(pid_t pid, int pidfd, int grace_ms);

}  // namespace ostrilon::exec
