/*
 * Builds the file actions and attributes for posix_spawn, starts the child as the leader of a new
 * session, and then follows it through a pidfd. Callers turn the pid from spawn into a pidfd,
 * which the waiting functions poll or reap. Seeing the exit and collecting it are separate steps,
 * so the pid stays reserved until reap runs.
 */
#include "main/exec/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <chrono>

extern char** environ;

namespace ostrilon::exec {

namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t at;
  Attr() { posix_spawnattr_init(&at); }
  ~Attr() { posix_spawnattr_destroy(&at); }
};

int connect_stream(posix_spawn_file_actions_t* fa, int target, int source, int open_flags) {
  if (source == kInherit) return 0;
  if (source == kDevNull) return posix_spawn_file_actions_addopen(fa, target, "/dev/null", open_flags, 0);
  return posix_spawn_file_actions_adddup2(fa, source, target);
}

}  // namespace

int spawn(const SpawnSpec& spec, pid_t& pid) {
  FileActions fa;
  Attr attr;
  int rc = 0;
  if ((rc = connect_stream(&fa.fa, 0, spec.in, O_RDONLY)) != 0) return rc;
  if ((rc = connect_stream(&fa.fa, 1, spec.out, O_WRONLY)) != 0) return rc;
  if ((rc = connect_stream(&fa.fa, 2, spec.err, O_WRONLY)) != 0) return rc;
  if (!spec.cwd.empty() && (rc = posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd.c_str())) != 0) return rc;
  // Added last because the child runs these actions in order: closing from 3 up any earlier would
  // take away the descriptors that the dup2 actions copy from.
  if ((rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3)) != 0) return rc;

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr.at, &all);
  posix_spawnattr_setsigmask(&attr.at, &none);
  // SETSID makes the child's pid its group id too, which terminate_group relies on when it signals
  // -pid.
  posix_spawnattr_setflags(&attr.at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  return spec.search_path ? posix_spawnp(&pid, spec.program.c_str(), &fa.fa, &attr.at, argv.data(), environ)
                          : posix_spawn(&pid, spec.program.c_str(), &fa.fa, &attr.at, argv.data(), environ);
}

// Through syscall(): glibc's <sys/pidfd.h> declares pidfd_open without C
// linkage for C++ callers, so the wrapper cannot be linked from here.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int reap(int pidfd) {
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
    if (errno != EINTR) return -1;
  }
  // For a signal death si_status holds the signal number, so it must not pass for an exit status:
  // `exit 3` gives 3, a SIGKILL gives -1.
  return info.si_code == CLD_EXITED ? info.si_status : -1;
}

bool wait_exit(int pidfd, int ms) {
  // Fixed once, so interrupted polls don't extend the wait: with 100 ms and a signal after 40, the
  // next poll gets about 60.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void terminate_group(pid_t pid, int pidfd, int grace_ms) {
  kill(-pid, SIGTERM);
  // Watches the leader only: if it ends after 50 ms of a 2000 ms grace, the rest of the group gets
  // SIGKILL right then.
  wait_exit(pidfd, grace_ms);
  // Whatever the leader did, stragglers of the group get no second chance.
  kill(-pid, SIGKILL);
  reap(pidfd);
}

}  // namespace ostrilon::exec
