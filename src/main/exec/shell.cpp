#include "main/exec/shell.hpp"

#include "main/exec/spawn.hpp"
#include "main/os_error.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <array>
#include <climits>
#include <thread>
#include <vector>

namespace ostrilon::exec {

namespace {

struct DenyRow {
  std::string_view needle, also, label;
};
// Tested in this order; the first row that matches decides.
constexpr std::array<DenyRow, 9> kDenyList{{
    {"sudo", {}, "sudo"},
    {"shutdown", {}, "shutdown"},
    {"reboot", {}, "reboot"},
    {"halt", {}, "halt"},
    {"poweroff", {}, "poweroff"},
    {"mkfs", {}, "mkfs"},
    {"dd if=/dev", {}, "dd if=/dev"},
    {":(){ :|:& };:", {}, ":(){ :|:& };:"},
    {"rm -rf /", "rm -rf ~", "rm -rf on system paths"},
}};

// Raw bytes kept per stream: the cap plus room to see whether the byte at the
// cut continues a multi-byte character.
constexpr std::size_t kKeepRaw = kOutputCap + 4;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct Stream {
  int fd = -1;
  std::string raw;
  text::Utf8Lossy counter;
  std::size_t length = 0;

  bool open() const { return fd >= 0; }
  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Returns false on a read error (errno set).
  bool pump(std::vector<uint8_t>& buf) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
      length += counter.finish(nullptr);
      close_fd();
      return true;
    }
    if (raw.size() < kKeepRaw) {
      std::size_t take = std::min<std::size_t>(kKeepRaw - raw.size(), static_cast<std::size_t>(n));
      raw.append(reinterpret_cast<const char*>(buf.data()), take);
    }
    length += counter.feed(buf.data(), static_cast<std::size_t>(n), nullptr);
    return true;
  }
  CapturedText captured() const { return CapturedText{text::utf8_lossy(raw), length}; }
};

int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

RunOutcome failed(int err) {
  RunOutcome o;
  o.kind = RunOutcome::kFailed;
  o.error = fw::os_error_text(err);
  return o;
}

}  // namespace

std::string lower_for_matching(std::string_view cmd) {
  // Every rule of the deny-list is ASCII, so a plain substring test can only
  // be changed by characters whose Unicode lower-case form contains ASCII:
  // A-Z, U+212A KELVIN SIGN (-> "k") and U+0130 (-> "i" + U+0307). All other
  // characters lower-case to non-ASCII ones and can neither complete nor
  // break a match, so they are kept as they are.
  std::string out;
  out.reserve(cmd.size());
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cmd[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + ('a' - 'A'));
    } else if (cmd.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else if (cmd.compare(i, 2, "\xC4\xB0") == 0) {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string_view> denied_label(std::string_view cmd) {
  std::string lower = lower_for_matching(cmd);
  for (const auto& row : kDenyList) {
    if (lower.find(row.needle) != std::string::npos || (!row.also.empty() && lower.find(row.also) != std::string::npos))
      return row.label;
  }
  return std::nullopt;
}

std::string truncate_captured(const CapturedText& c) {
  if (c.length <= kOutputCap) return c.head;
  std::size_t cut = std::min(kOutputCap, c.head.size());
  while (cut > 0 && cut < c.head.size() && is_continuation(static_cast<unsigned char>(c.head[cut]))) --cut;
  std::string_view prefix(c.head.data(), cut);
  std::size_t lf = prefix.rfind('\n');
  std::size_t kept = lf == std::string_view::npos ? prefix.size() : lf;
  std::string out(prefix.substr(0, kept));
  out += "\n\n[Output truncated \xE2\x80\x94 showing first ";
  out += std::to_string(kept);
  out += " of ";
  out += std::to_string(c.length);
  out += " bytes]";
  return out;
}

std::string truncate_output(const std::string& text) { return truncate_captured(CapturedText{text, text.size()}); }

std::chrono::steady_clock::time_point deadline_after(uint64_t seconds) {
  auto now = std::chrono::steady_clock::now();
  auto room =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now).count();
  if (seconds > static_cast<uint64_t>(room)) return now + std::chrono::seconds(946080000);
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

RunOutcome collect_command(exec::ContainedCommand c, std::chrono::steady_clock::time_point deadline) {
  Stream out, err;
  out.fd = c.out;
  err.fd = c.err;
  // Ends the command's whole tree off the caller's path: the answer does not
  // wait for it.
  auto give_up = [&](RunOutcome o) {
    out.close_fd();
    err.close_fd();
    ::close(c.status);
    exec::stop_contained(c);
    std::thread([c]() mutable { exec::reap_contained(c, true); }).detach();
    return o;
  };

  std::vector<uint8_t> buf(1 << 18);  // fewer system calls per megabyte drained
  bool exited = false;
  int exit_code = 0;
  while (out.open() || err.open() || !exited) {
    pollfd fds[3];
    Stream* owners[3];
    nfds_t n = 0;
    for (Stream* s : {&out, &err}) {
      if (!s->open()) continue;
      fds[n] = {s->fd, POLLIN, 0};
      owners[n++] = s;
    }
    nfds_t status_slot = n;
    if (!exited) fds[n++] = {c.status, POLLIN, 0};

    int ready = poll(fds, n, poll_timeout_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return give_up(failed(errno));
    }
    // Checked on every round: a command that never stops printing keeps
    // poll() busy and must time out all the same.
    if (std::chrono::steady_clock::now() >= deadline) {
      RunOutcome o;
      o.kind = RunOutcome::kTimedOut;
      return give_up(o);
    }
    for (nfds_t i = 0; i < status_slot; ++i) {
      if (fds[i].revents == 0) continue;
      if (!owners[i]->pump(buf)) return give_up(failed(errno));
    }
    if (!exited && status_slot < n && fds[status_slot].revents != 0) {
      exec::Report r = exec::read_report(c.status);
      if (r.kind == exec::Report::kStartFailed) return give_up(failed(r.value));
      // No report at all: the init itself was killed, and the shell with it.
      exit_code = r.kind == exec::Report::kExited ? r.value : -1;
      exited = true;
    }
  }
  ::close(c.status);

  // Usually the init follows its shell at once; one that stays has
  // processes left that the command started in the background, and it
  // stays with them.
  if (exec::wait_exit(c.init_fd, 100))
    exec::reap_contained(c, false);
  else
    std::thread([c]() mutable { exec::reap_contained(c, false); }).detach();

  RunOutcome o;
  o.kind = RunOutcome::kExited;
  o.exit_code = exit_code;
  o.out = out.captured();
  o.err = err.captured();
  return o;
}

RunOutcome run_shell_blocking(std::string cmd, std::string workspace, std::chrono::steady_clock::time_point deadline) {
  exec::ContainedCommand c;
  if (int rc = exec::start_contained(cmd, workspace, c)) return failed(rc);
  return collect_command(c, deadline);
}

}  // namespace ostrilon::exec
