#include "main/save_sweep.hpp"

#include "main/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

namespace ostrilon {

namespace {

std::atomic<bool> g_running{false};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool older(const struct stat& st, std::chrono::system_clock::time_point limit) {
  auto since = limit.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  // Nanoseconds decide only within the same second; an equal time is not older.
  if (st.st_mtim.tv_sec != secs) return st.st_mtim.tv_sec < secs;
  return st.st_mtim.tv_nsec < nanos;
}

}  // namespace

bool is_save_leftover_name(std::string_view name) {
  const std::string_view prefix = kTempSavePrefix;
  // The 36 characters after the prefix are 32 lower-case hex digits and four dashes, grouped
  // 8-4-4-4-12.
  if (name.size() != prefix.size() + 36 || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view id = name.substr(prefix.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  return true;
}

std::size_t sweep_save_leftovers(const std::string& root, std::chrono::system_clock::time_point older_than,
                                 std::size_t limit) {
  auto rootfd = open_dir_path(root);
  if (!rootfd) return 0;
  std::size_t seen = 1, removed = 0;  // the root is the first node
  std::deque<Parts> queue{Parts{}};
  while (!queue.empty() && seen < limit) {
    Parts parts = std::move(queue.front());
    queue.pop_front();
    auto fd = open_beneath(rootfd->get(), parts, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) continue;
    DIR* dir = ::fdopendir(fd->get());
    if (!dir) continue;
    fd->release();
    while (seen < limit) {
      struct dirent* e = ::readdir(dir);
      if (!e) break;
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        ++seen;
        Parts child = parts;
        child.emplace_back(name);
        queue.push_back(std::move(child));
      } else if (S_ISREG(st.st_mode)) {
        ++seen;
        if (is_save_leftover_name(name) && older(st, older_than) && ::unlinkat(::dirfd(dir), name, 0) == 0) ++removed;
      }
    }
    ::closedir(dir);
  }
  return removed;
}

void start_save_sweep(const std::string& root) {
  auto started = std::chrono::system_clock::now();
  // Set before the thread exists, so a query right after this call cannot miss the sweep.
  g_running.store(true);
  try {
    std::thread([root, started] {
      sweep_save_leftovers(root, started);
      g_running.store(false);
    }).detach();
  } catch (...) {
    g_running.store(false);  // no thread to be had: the leftovers stay, as before
  }
}

bool save_sweep_running() { return g_running.load(); }
void set_save_sweep_running(bool running) { g_running.store(running); }

}  // namespace ostrilon
