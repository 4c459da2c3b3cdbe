#include "main/exec/contained.hpp"

#include "main/exec/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace ostrilon::exec {

namespace {

std::atomic<bool> g_namespaces{true};

// The init is a copy of this multi-threaded process that never execs, so it
// may only make system calls: no allocation, no locks, nothing that another
// thread could have held at the moment of the copy. Everything it needs is
// prepared here first.
struct Plan {
  std::vector<std::string> candidates;  // where `sh` may be, in PATH order
  std::vector<const char*> candidate_ptrs;
  std::vector<std::string> args;
  std::vector<char*> argv;
  char** envp = nullptr;
  const char* cwd = nullptr;
  int out_w = -1, err_w = -1, status_w = -1, host_fd = -1;
  bool own_namespace = false;
};

struct Record {
  int32_t kind;
  int32_t value;
};

// A pidfd of the host itself, opened once per process (a forked copy opens
// its own). The init watches it: readable means the host has gone.
int host_pidfd() {
  static std::mutex m;
  static pid_t owner = 0;
  static int fd = -1;
  std::lock_guard<std::mutex> g(m);
  if (owner != ::getpid()) {
    fd = open_pidfd(::getpid());
    owner = ::getpid();
  }
  return fd;
}

long raw_clone(unsigned long flags, int* pidfd) { return ::syscall(SYS_clone, flags, nullptr, pidfd, nullptr, 0); }

int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void write_fully(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void report(int fd, Report::Kind kind, int value) {
  Record r{static_cast<int32_t>(kind), static_cast<int32_t>(value)};
  write_fully(fd, &r, sizeof r);
}

// Closes every descriptor but those in `keep` (any order, -1 allowed).
void close_all_but(const int* keep, int count) {
  unsigned next = 0;
  for (;;) {
    unsigned lowest = ~0u;
    for (int i = 0; i < count; ++i)
      if (keep[i] >= 0 && static_cast<unsigned>(keep[i]) >= next && static_cast<unsigned>(keep[i]) < lowest)
        lowest = static_cast<unsigned>(keep[i]);
    if (lowest == ~0u) {
      ::syscall(SYS_close_range, next, ~0u, 0);
      return;
    }
    if (lowest > next) ::syscall(SYS_close_range, next, lowest - 1, 0);
    next = lowest + 1;
  }
}

void noop_handler(int) {}

// ---- the shell, in the init's child --------------------------------------

[[noreturn]] void exec_shell(const Plan& p, int exec_w) {
  ::setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  int nul = ::open("/dev/null", O_RDONLY);
  if (nul < 0 || ::dup2(nul, 0) < 0 || ::dup2(p.out_w, 1) < 0 || ::dup2(p.err_w, 2) < 0) err = errno;
  if (err == 0) {
    int keep[] = {0, 1, 2, exec_w};
    close_all_but(keep, 4);
    if (::chdir(p.cwd) != 0) err = errno;
  }
  if (err == 0) {
    // As execvp walks PATH: a permission problem is remembered while later
    // entries are tried, a missing entry is skipped, anything else ends it.
    err = ENOENT;
    for (const char* path : p.candidate_ptrs) {
      ::execve(path, p.argv.data(), p.envp);
      int e = errno;
      if (e == EACCES) {
        err = EACCES;
      } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
        err = e;
        break;
      }
    }
  }
  write_fully(exec_w, &err, sizeof err);
  ::_exit(127);
}

// ---- the init --------------------------------------------------------------

// Marks, by PID, the processes below the init (only used without a PID
// namespace, where the init must find its subtree itself). Static so that
// the init allocates nothing; its pages are only touched in the init.
constexpr std::size_t kPidSlots = 1u << 22;  // the kernel's largest pid_max
uint8_t g_below[kPidSlots / 8];
constexpr std::size_t kScanMax = 1u << 16;
pid_t g_scan_pid[kScanMax];
pid_t g_scan_ppid[kScanMax];

bool marked(pid_t pid) {
  auto u = static_cast<std::size_t>(pid);
  return u < kPidSlots && (g_below[u / 8] & (1u << (u % 8)));
}
void mark(pid_t pid) {
  auto u = static_cast<std::size_t>(pid);
  if (u < kPidSlots) g_below[u / 8] = static_cast<uint8_t>(g_below[u / 8] | (1u << (u % 8)));
}

// The parent of `pid` from /proc/PID/stat, or -1.
pid_t parent_of(int proc_fd, const char* name) {
  char path[64];
  std::size_t n = 0;
  for (const char* c = name; *c && n < 40; ++c) path[n++] = *c;
  const char tail[] = "/stat";
  for (std::size_t i = 0; i < sizeof tail; ++i) path[n++] = tail[i];
  int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return -1;
  buf[got] = '\0';
  // "pid (comm) S ppid ...": comm may hold anything, so start after the last ')'.
  char* close = nullptr;
  for (char* c = buf; *c; ++c)
    if (*c == ')') close = c;
  if (!close || close[1] != ' ' || !close[2] || close[3] != ' ') return -1;
  pid_t ppid = 0;
  for (char* c = close + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
  return ppid;
}

// Signals every process below the init; returns how many it found.
int signal_subtree(int sig) {
  int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return 0;
  std::size_t count = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, proc_fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      pid_t pid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      pid_t ppid = parent_of(proc_fd, name);
      if (ppid > 0 && count < kScanMax) {
        g_scan_pid[count] = pid;
        g_scan_ppid[count] = ppid;
        ++count;
      }
    }
  }
  ::close(proc_fd);
  // Descendants: keep marking children of marked processes until nothing changes.
  pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
  mark(self);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!marked(g_scan_pid[i]) && marked(g_scan_ppid[i])) {
        mark(g_scan_pid[i]);
        changed = true;
      }
    }
  }
  int found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (g_scan_pid[i] != self && marked(g_scan_pid[i])) {
      ::kill(g_scan_pid[i], sig);
      ++found;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto u = static_cast<std::size_t>(g_scan_pid[i]);
    if (u < kPidSlots) g_below[u / 8] = 0;  // clears the neighbours too: all are re-marked next scan
  }
  return found;
}

void signal_all(const Plan& p, int sig) {
  // Inside its own namespace the init reaches everyone else with -1.
  if (p.own_namespace)
    ::kill(-1, sig);
  else
    signal_subtree(sig);
}

// Reaps what has ended; `shell` is reported when it is among them. Returns
// false once the init has no children left.
bool reap_ready(const Plan& p, pid_t shell, bool& shell_done) {
  for (;;) {
    siginfo_t si{};
    if (::waitid(P_ALL, 0, &si, WEXITED | WNOHANG) != 0) return errno != ECHILD;
    if (si.si_pid == 0) return true;
    if (si.si_pid == shell && !shell_done) {
      shell_done = true;
      report(p.status_w, Report::kExited, si.si_code == CLD_EXITED ? si.si_status : -1);
    }
  }
}

[[noreturn]] void end_everything_now(const Plan& p) {
  // Killed processes hand their children to us: repeat until none are left.
  for (int round = 0; round < 2000; ++round) {
    signal_all(p, SIGKILL);
    if (p.own_namespace) break;  // our exit takes the rest of the namespace along
    bool ignored = true;
    if (!reap_ready(p, -1, ignored)) break;
    timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

bool host_gone(int host_fd) {
  if (host_fd < 0) return false;
  pollfd pf{host_fd, POLLIN, 0};
  return ::poll(&pf, 1, 0) > 0;
}

[[noreturn]] void run_init(const Plan& p) {
  // A SIGKILL is enough inside a namespace: the kernel ends the rest. The
  // subreaper has to end its subtree itself, so it gets a signal it handles.
  ::prctl(PR_SET_PDEATHSIG, p.own_namespace ? SIGKILL : SIGTERM);
  if (!p.own_namespace) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (host_gone(p.host_fd)) ::_exit(1);  // the host went before the line above

  // Out of the host's process group, so a Ctrl-C meant for the host does
  // not end the init before it can end its commands.
  ::setpgid(0, 0);
  // The host's own handlers came along with the copy and mean nothing here:
  // everything is ignored (the host may stop reading reports, too), except
  // the two signals we wait for. The first process of a namespace gets no
  // signal it has no handler for, so those have (empty) handlers and arrive
  // through a signalfd.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &ign, nullptr);
  }
  struct sigaction sa {};
  sa.sa_handler = noop_handler;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGCHLD, &sa, nullptr);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &wanted, nullptr);
  int sfd = ::signalfd(-1, &wanted, SFD_CLOEXEC);

  int exec_pipe[2] = {-1, -1};
  if (sfd < 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report(p.status_w, Report::kStartFailed, errno);
    ::_exit(0);
  }
  int keep[] = {p.out_w, p.err_w, p.status_w, p.host_fd, sfd, exec_pipe[0], exec_pipe[1]};
  close_all_but(keep, 7);

  pid_t shell = static_cast<pid_t>(raw_clone(SIGCHLD, nullptr));
  if (shell == 0) exec_shell(p, exec_pipe[1]);
  int clone_err = errno;
  ::close(exec_pipe[1]);
  ::close(p.out_w);
  ::close(p.err_w);
  if (shell < 0) {
    report(p.status_w, Report::kStartFailed, clone_err);
    ::_exit(0);
  }
  int exec_err = 0;
  ssize_t got;
  do { got = ::read(exec_pipe[0], &exec_err, sizeof exec_err); } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_err)) {
    siginfo_t si{};
    ::waitid(P_PID, static_cast<id_t>(shell), &si, WEXITED);
    report(p.status_w, Report::kStartFailed, exec_err);
    ::_exit(0);
  }

  bool shell_done = false, stopping = false;
  int64_t kill_at = 0;
  for (;;) {
    if (!reap_ready(p, shell, shell_done) && shell_done) ::_exit(0);
    int timeout = -1;
    if (stopping) {
      int64_t left = kill_at - now_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{sfd, POLLIN, 0}, {p.host_fd, POLLIN, 0}};
    int n = ::poll(fds, p.host_fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) end_everything_now(p);
    if (n == 0 && stopping) end_everything_now(p);
    if (n > 0 && (fds[1].revents & POLLIN)) end_everything_now(p);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && info.ssi_signo == SIGTERM &&
          !stopping) {
        stopping = true;
        kill_at = now_ms() + kStopGraceMs;
        signal_all(p, SIGTERM);
      }
    }
  }
}

std::vector<std::string> shell_candidates() {
  // execvp's own default when PATH is unset.
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = path.find(':', i);
    std::string dir = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
    out.push_back(dir.empty() ? std::string("sh") : dir + (dir.back() == '/' ? "sh" : "/sh"));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

int start_contained(const std::string& cmd, const std::string& cwd, ContainedCommand& out) {
  Plan plan;
  plan.candidates = shell_candidates();
  for (const auto& c : plan.candidates) plan.candidate_ptrs.push_back(c.c_str());
  plan.args = {"sh", "-c", cmd};
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.envp = environ;
  plan.cwd = cwd.c_str();
  plan.host_fd = host_pidfd();

  int out_p[2], err_p[2], st_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return errno;
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_p[0]);
    ::close(out_p[1]);
    return e;
  }
  if (::pipe2(st_p, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1]}) ::close(fd);
    return e;
  }
  // Fewer wake-ups while a chatty command streams megabytes at us.
  ::fcntl(out_p[0], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(err_p[0], F_SETPIPE_SZ, 1 << 20);
  plan.out_w = out_p[1];
  plan.err_w = err_p[1];
  plan.status_w = st_p[1];

  int pidfd = -1;
  long pid = -1;
  bool own_namespace = g_namespaces.load(std::memory_order_relaxed);
  if (own_namespace) {
    plan.own_namespace = true;
    pid = raw_clone(CLONE_NEWPID | CLONE_PIDFD | SIGCHLD, &pidfd);
    if (pid == 0) run_init(plan);
    // Not allowed here (no privilege, a sandbox, too many namespaces): the
    // subreaper does the same job a little less tightly.
    if (pid < 0) own_namespace = false;
  }
  if (!own_namespace) {
    plan.own_namespace = false;
    pid = raw_clone(CLONE_PIDFD | SIGCHLD, &pidfd);
    if (pid == 0) run_init(plan);
  }
  int clone_err = errno;
  ::close(out_p[1]);
  ::close(err_p[1]);
  ::close(st_p[1]);
  if (pid < 0) {
    for (int fd : {out_p[0], err_p[0], st_p[0]}) ::close(fd);
    return clone_err;
  }
  out.init = static_cast<pid_t>(pid);
  out.init_fd = pidfd;
  out.out = out_p[0];
  out.err = err_p[0];
  out.status = st_p[0];
  out.own_namespace = own_namespace;
  return 0;
}

Report read_report(int status_fd) {
  Record r{};
  std::size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::read(status_fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Report{};
    got += static_cast<std::size_t>(n);
  }
  Report out;
  out.kind = static_cast<Report::Kind>(r.kind);
  out.value = r.value;
  return out;
}

void stop_contained(const ContainedCommand& c) {
  // Still unreaped, so the id cannot belong to anyone else yet.
  if (c.init > 0) ::kill(c.init, SIGTERM);
}

void reap_contained(ContainedCommand& c, bool stopping) {
  if (c.init_fd < 0) return;
  // The init ends its own processes within the grace; only a stuck one is
  // killed here (inside a namespace that still takes everything with it).
  if (stopping && !wait_exit(c.init_fd, kStopGraceMs + 3000)) ::kill(c.init, SIGKILL);
  reap(c.init_fd);
  ::close(c.init_fd);
  c.init_fd = -1;
}

void set_pid_namespaces_enabled(bool enabled) { g_namespaces.store(enabled); }

}  // namespace ostrilon::exec
