// Running a command line so that everything it starts can be ended.
//
// A shell command may put children in groups and sessions of their own
// (`timeout`, `setsid`, daemons), so signalling its process group misses
// them. Each command therefore runs under a small init of ours:
//
// - where the system allows it, that init is the first process of a PID
//   namespace of its own: ending it ends every process of the namespace, and
//   nothing inside can leave it;
// - elsewhere the init makes itself a child subreaper, so every process that
//   loses its parent is handed to it, and it ends its whole subtree itself.
//
// The init also goes when the host goes: a parent-death signal, plus a pidfd
// of the host that it watches, so a host killed outright leaves nothing.
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrilon::exec {

struct ContainedCommand {
  pid_t init = -1;   // the init, in the host's PID namespace
  int init_fd = -1;  // pidfd of the init
  int out = -1;      // read ends of the command's standard output and error
  int err = -1;
  int status = -1;  // reports of the init; see read_report()
  bool own_namespace = false;
};

// Starts `sh -c cmd` in `cwd` under a new init, standard input the null
// device, standard output and error into pipes. Returns 0, or the errno of a
// failure to start the init itself; a failure to start the shell (a missing
// cwd, no `sh`) comes as a report on `status`.
//
// The init's parent-death signal follows the thread that started it, so call
// this from a thread that lives as long as the host (a runtime worker).
int start_contained(const std::string& cmd, const std::string& cwd, ContainedCommand& out);

// One report of the init, read from `status`.
struct Report {
  enum Kind { kNone, kStartFailed, kExited } kind = kNone;
  int value = 0;  // kStartFailed: the errno; kExited: the status, -1 after a signal
};
// Blocks for the next report; kNone once the init has closed its end.
Report read_report(int status_fd);

// Tells the init to end everything it started: SIGTERM to all, SIGKILL to
// what is left once `grace_ms` have passed. Returns at once.
void stop_contained(const ContainedCommand& c);

// Waits for the init to end and reaps it, closing `init_fd`. An init that
// outlives the grace it was given by far is killed outright.
void reap_contained(ContainedCommand& c, bool stopping);

// How long processes get between SIGTERM and SIGKILL.
inline constexpr int kStopGraceMs = 2000;

// Tests switch PID namespaces off to exercise the subreaper fallback.
void set_pid_namespaces_enabled(bool enabled);

}  // namespace ostrilon::exec
