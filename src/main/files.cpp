#include "main/files.hpp"

#include "main/beneath.hpp"
#include "main/commands.hpp"
#include "main/log.hpp"
#include "main/os_error.hpp"
#include "main/workspace.hpp"
#include "main/workspace_io.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrilon {

namespace {

std::string join(const std::string& base, std::string_view rest) {
  if (rest.empty()) return base;
  if (base.empty()) return std::string(rest);
  std::string out = base;
  if (out.back() != '/') out += '/';
  out.append(rest);
  return out;
}

std::string joined_path(std::string_view path, const std::string& workspace) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  if (path == "~") return home_directory();
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return join(home_directory(), path.substr(2));
  // Anything else, "~name" included, is a name inside the workspace.
  return join(workspace, path);
}

// The parts of `path` that follow those of `root` (path_within holds).
Parts parts_below(const std::string& root, const std::string& path) {
  Parts r = split_path(root), p = split_path(path);
  return Parts(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

// Where a write or an append goes: the name t.parts.back() in `parent`,
// opened beneath `root`.
struct Target {
  Fd root;
  Parts parts;
  Fd parent;
};

asio::awaitable<std::string> copy_workspace(const AppStateHandle& state) {
  auto st = co_await state->read();
  std::string ws = st->workspace;
  st.release();
  co_return ws;
}

// Opens the root (bringing the workspace back if it was deleted) and the
// folder of the target, creating missing folders on the way. `t.parts` is
// not empty.
fw::Result<void> open_for_write(const ResolvedPath& resolved, Target& t) {
  auto root = open_dir_path(resolved.root);
  if (!root && root.error_code() == ENOENT) {
    // Brought back by its own path (never one from the page), then
    // continued beneath it.
    const std::string& path = resolved.root;
    for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
      std::string prefix = path.substr(0, pos);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return fw::os_fail(errno);
      if (pos == std::string::npos) break;
    }
    root = open_dir_path(resolved.root);
  }
  if (!root) return fw::fail(root.take_error());
  t.root = std::move(*root);
  auto parent = make_parents_beneath(t.root.get(), t.parts);
  if (!parent) return fw::fail(parent.take_error());
  t.parent = std::move(*parent);
  return {};
}

// The target of a write or an append, or why not, with `failed` before the
// reasons that are the operation's own.
fw::Result<Target> open_write_target(const std::string& path, const std::string& workspace, const char* failed) {
  // Refused before any walk; the system would refuse it at the end.
  if (auto length = check_path_length(path); !length) return fw::fail(failed + length.error());
  auto resolved = resolve_workspace_path(path, workspace);
  if (!resolved) return fw::fail(resolved.take_error());
  Target t;
  t.parts = parts_below(resolved->root, resolved->confined);
  if (t.parts.empty()) return fw::fail(failed + fw::os_error_text(EISDIR));  // the workspace folder itself
  if (auto opened = open_for_write(*resolved, t); !opened) return fw::fail(kCreateParentFailed + opened.error());
  if (has_nul(t.parts.back())) return fw::fail(failed + std::string(kNulInPathText));
  return t;
}

}  // namespace

fw::Result<ResolvedPath> resolve_workspace_path(std::string_view path, const std::string& workspace) {
  std::string j = joined_path(path, workspace);
  ResolvedPath out;
  auto root = canonicalize(workspace);
  if (root) {
    out.root = std::move(*root);
  } else {
    out.root = workspace;
  }

  // The canonical form of J's longest leading part that exists, then the
  // rest name by name. One walk, each step from the folder before it.
  Parts parts = split_path(j);
  auto lead = resolve_leading(j, parts);
  if (!lead) return fw::fail(kOutsideText);
  out.confined = std::move(lead->canonical);
  for (std::size_t i = lead->count; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") return fw::fail(kOutsideText);
    if (out.confined.back() != '/') out.confined += '/';
    out.confined += parts[i];
  }
  if (!path_within(out.root, out.confined)) return fw::fail(kOutsideText);
  return out;
}

asio::awaitable<Answer> read_file(std::string path, AppStateHandle state) {
  log_line("[Shell] Reading file: " + path);
  auto failed = [](const std::string& reason) { return Answer::fail(kReadFailed + reason); };
  // Refused before any walk; the system would refuse it at the end.
  if (auto length = check_path_length(path); !length) co_return failed(length.error());
  std::string workspace = co_await copy_workspace(state);
  auto resolved = resolve_workspace_path(path, workspace);
  if (!resolved) co_return Answer::fail(resolved.take_error());

  auto root = open_dir_path(resolved->root);
  if (!root) co_return failed(root.error());
  auto fd = open_beneath(root->get(), parts_below(resolved->root, resolved->confined), O_RDONLY | O_NONBLOCK, 0);
  if (!fd) co_return failed(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) co_return failed(fw::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) co_return failed(fw::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) co_return failed(kNotRegularReason);
  if (static_cast<uint64_t>(st.st_size) > kReadFileCap) co_return failed(fw::os_error_text(EFBIG));
  auto text = read_up_to(fd->get(), kReadFileCap, static_cast<std::size_t>(st.st_size));
  if (!text) co_return failed(text.error());
  if (text->size() > kReadFileCap) co_return failed(fw::os_error_text(EFBIG));
  if (!text::utf8_valid(*text)) co_return failed(kInvalidUtf8Text);
  std::string out;
  out.reserve(text->size() + 32);
  out += "{\"content\":";
  text::append_json_string(out, *text);
  out += ",\"error\":null}";
  co_return Answer::ok(std::move(out));
}

asio::awaitable<Answer> write_file(std::string path, std::string content, AppStateHandle state) {
  log_line("[Shell] Writing file: " + path);
  std::string workspace = co_await copy_workspace(state);
  auto t = open_write_target(path, workspace, kWriteFailed);
  if (!t) co_return Answer::fail(t.take_error());
  const int parent = t->parent.get();
  const std::string& name = t->parts.back();
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) co_return Answer::fail(kWriteFailed + fw::os_error_text(EISDIR));
    if (S_ISLNK(st.st_mode)) co_return Answer::fail(kWriteFailed + fw::os_error_text(ELOOP));
    if (!S_ISREG(st.st_mode)) co_return Answer::fail(std::string(kWriteFailed) + kNotRegularReason);
    // The file is replaced by a rename, which only needs the folder's
    // permission; a read-only file must still refuse the write.
    if (::faccessat(parent, name.c_str(), W_OK, AT_EACCESS) != 0)
      co_return Answer::fail(kWriteFailed + fw::os_error_text(errno));
  }
  auto written = atomic_replace(parent, name, content.data(), content.size());
  if (!written) co_return Answer::fail(kWriteFailed + written.error());
  co_return Answer::ok("{\"error\":null,\"success\":true}");
}

asio::awaitable<Answer> append_file(std::string path, std::string content, AppStateHandle state) {
  log_line("[Shell] Appending to file: " + path);
  std::string workspace = co_await copy_workspace(state);
  auto t = open_write_target(path, workspace, kOpenAppendFailed);
  if (!t) co_return Answer::fail(t.take_error());
  const std::string& name = t->parts.back();
  int fd = ::openat(t->parent.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0666);
  if (fd < 0) co_return Answer::fail(kOpenAppendFailed + fw::os_error_text(errno));
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) co_return Answer::fail(kOpenAppendFailed + fw::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) co_return Answer::fail(std::string(kOpenAppendFailed) + kNotRegularReason);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) co_return Answer::fail(kAppendFailed + fw::os_error_text(errno));
    if (n == 0) co_return Answer::fail(std::string(kAppendFailed) + kWriteZeroText);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  co_return Answer::ok("{\"error\":null,\"success\":true}");
}

asio::awaitable<Answer> get_workspace_path(AppStateHandle state) {
  auto st = co_await state->read();
  std::string text = text::json_string(text::utf8_lossy(st->workspace));
  st.release();
  co_return Answer::ok(std::move(text));
}

}  // namespace ostrilon
