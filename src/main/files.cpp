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
#include <optional>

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

struct Target {
  Fd root;
  Parts parts;
};

asio::awaitable<std::string> copy_workspace(const AppStateHandle& state) {
  auto st = co_await state->read();
  std::string ws = st->workspace;
  st.release();
  co_return ws;
}

// Opens the root and, when asked, the folder of the target (creating missing
// folders on the way, the workspace itself included).
int open_for_write(const ResolvedPath& resolved, Target& t, Fd& parent) {
  t.parts = parts_below(resolved.root, resolved.confined);
  if (t.parts.empty()) return EISDIR;  // the workspace folder itself
  int err = open_dir_path(resolved.root, t.root);
  if (err == ENOENT) {
    // The workspace was deleted: bring it back by its own path (never one
    // from the page), then continue beneath it.
    const std::string& root = resolved.root;
    for (std::size_t pos = root.find('/', 1);; pos = root.find('/', pos + 1)) {
      std::string prefix = root.substr(0, pos);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      if (pos == std::string::npos) break;
    }
    err = open_dir_path(resolved.root, t.root);
  }
  if (err) return err;
  return make_parents_beneath(t.root.get(), t.parts, parent);
}

// Where a write or an append goes: the folder opened beneath the root and the last name in
// t.parts. Answers why not, with `failed` before the reasons that are the operation's own.
std::optional<std::string> open_write_target(const std::string& path, const std::string& workspace, const char* failed,
                                             Target& t, Fd& parent) {
  // Refused before any walk; the system would refuse it at the end.
  if (int err = check_path_length(path)) return failed + error_text(err);
  ResolvedPath resolved;
  std::string error;
  if (!resolve_workspace_path(path, workspace, resolved, error)) return error;
  int err = open_for_write(resolved, t, parent);
  if (err == EISDIR && t.parts.empty()) return failed + error_text(EISDIR);
  if (err) return kCreateParentFailed + error_text(err);
  if (has_nul(t.parts.back())) return failed + error_text(kNulError);
  return std::nullopt;
}

}  // namespace

bool resolve_workspace_path(std::string_view path, const std::string& workspace, ResolvedPath& out,
                            std::string& error) {
  std::string j = joined_path(path, workspace);
  if (canonicalize(workspace, out.root) != 0) out.root = workspace;

  // The canonical form of J's longest leading part that exists, then the
  // rest name by name. One walk, each step from the folder before it.
  Parts parts = split_path(j);
  LeadingPart lead;
  if (!resolve_leading(j, parts, lead)) {
    error = kOutsideText;
    return false;
  }
  out.confined = std::move(lead.canonical);
  for (std::size_t i = lead.count; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      error = kOutsideText;
      return false;
    }
    if (out.confined.back() != '/') out.confined += '/';
    out.confined += parts[i];
  }
  if (!path_within(out.root, out.confined)) {
    error = kOutsideText;
    return false;
  }
  return true;
}

asio::awaitable<Answer> read_file(std::string path, AppStateHandle state) {
  log_line("[Shell] Reading file: " + path);
  auto failed = [](const std::string& reason) { return Answer::fail(kReadFailed + reason); };
  // Refused before any walk; the system would refuse it at the end.
  if (int err = check_path_length(path)) co_return failed(error_text(err));
  std::string workspace = co_await copy_workspace(state);
  ResolvedPath resolved;
  std::string error;
  if (!resolve_workspace_path(path, workspace, resolved, error)) co_return Answer::fail(error);

  Fd root;
  if (int err = open_dir_path(resolved.root, root)) co_return failed(error_text(err));
  Fd fd;
  if (int err = open_beneath(root.get(), parts_below(resolved.root, resolved.confined), O_RDONLY | O_NONBLOCK, 0, fd))
    co_return failed(error_text(err));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) co_return failed(error_text(errno));
  if (S_ISDIR(st.st_mode)) co_return failed(error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) co_return failed(kNotRegularReason);
  if (static_cast<uint64_t>(st.st_size) > kReadFileCap) co_return failed(error_text(EFBIG));
  std::string text;
  if (int err = read_up_to(fd.get(), kReadFileCap, static_cast<std::size_t>(st.st_size), text))
    co_return failed(error_text(err));
  if (text.size() > kReadFileCap) co_return failed(error_text(EFBIG));
  if (!text::utf8_valid(text)) co_return failed(kInvalidUtf8Text);
  std::string out;
  out.reserve(text.size() + 32);
  out += "{\"content\":";
  text::append_json_string(out, text);
  out += ",\"error\":null}";
  co_return Answer::ok(std::move(out));
}

asio::awaitable<Answer> write_file(std::string path, std::string content, AppStateHandle state) {
  log_line("[Shell] Writing file: " + path);
  std::string workspace = co_await copy_workspace(state);
  Target t;
  Fd parent;
  if (auto refused = open_write_target(path, workspace, kWriteFailed, t, parent))
    co_return Answer::fail(std::move(*refused));
  const std::string& name = t.parts.back();
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) co_return Answer::fail(kWriteFailed + error_text(EISDIR));
    if (S_ISLNK(st.st_mode)) co_return Answer::fail(kWriteFailed + error_text(ELOOP));
    if (!S_ISREG(st.st_mode)) co_return Answer::fail(std::string(kWriteFailed) + kNotRegularReason);
    // The file is replaced by a rename, which only needs the folder's
    // permission; a read-only file must still refuse the write.
    if (::faccessat(parent.get(), name.c_str(), W_OK, AT_EACCESS) != 0)
      co_return Answer::fail(kWriteFailed + error_text(errno));
  }
  int err = atomic_replace(parent.get(), name, content.data(), content.size());
  if (err) co_return Answer::fail(kWriteFailed + error_text(err));
  co_return Answer::ok("{\"error\":null,\"success\":true}");
}

asio::awaitable<Answer> append_file(std::string path, std::string content, AppStateHandle state) {
  log_line("[Shell] Appending to file: " + path);
  std::string workspace = co_await copy_workspace(state);
  Target t;
  Fd parent;
  if (auto refused = open_write_target(path, workspace, kOpenAppendFailed, t, parent))
    co_return Answer::fail(std::move(*refused));
  const std::string& name = t.parts.back();
  int fd =
      ::openat(parent.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) co_return Answer::fail(kOpenAppendFailed + error_text(errno));
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) co_return Answer::fail(kOpenAppendFailed + error_text(errno));
  if (!S_ISREG(st.st_mode)) co_return Answer::fail(std::string(kOpenAppendFailed) + kNotRegularReason);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) co_return Answer::fail(kAppendFailed + error_text(errno));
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
