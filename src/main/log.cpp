/*
 * Writes a line and its newline to standard output or standard error, both under one lock, so a
 * line sent in several partial writes stays whole.
 */
#include "main/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace ostrilon {

namespace {

std::mutex g_log_mutex;

void write_line(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  std::lock_guard<std::mutex> g(g_log_mutex);
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // An interrupted write took nothing, so the same remainder is tried again.
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void log_line(std::string_view line) { write_line(STDOUT_FILENO, line); }
void log_error_line(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace ostrilon
