/*
 * Runs one list, read, write, mkdir, remove or info request on the workspace and gives the result
 * as an Answer. The coroutine at the end takes the root from the application state, has the
 * requested path split into names and checked by a walk that refuses links, and then hands just
 * the names to the function for the operation. The file functions resolve those names again from a
 * newly opened root descriptor, because the tree can change after the checks. A process-wide hook,
 * guarded by a mutex, runs between the checks and the file work.
 */
#include "main/workspace_io.hpp"

#include "main/commands.hpp"
#include "main/os_error.hpp"
#include "main/save_sweep.hpp"
#include "text/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace ostrilon {

namespace {

std::mutex g_hook_mutex;
std::function<void()> g_hook;

// Copies the hook under the lock and calls it after unlocking, so a hook may itself call
// set_workspace_io_hook() without deadlock.
void run_hook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook();
}

// A link met after the checks can only have been put there meanwhile.
std::string fs_text(int err) {
  if (err == ELOOP || err == EXDEV) return kSymlinkText;
  return error_text(err);
}

Answer op_info(const std::string& root, const std::string& file_manager) {
  std::string out = "{\"fileManager\":";
  text::append_json_string(out, text::utf8_lossy(file_manager));
  out += ",\"path\":";
  text::append_json_string(out, text::utf8_lossy(root));
  out += '}';
  return Answer::ok(std::move(out));
}

// Opens the folder that holds the last part, which must be a name the system can take.
std::optional<Answer> open_parent(int rootfd, const Parts& parts, Fd& parent) {
  if (int err = open_parent_beneath(rootfd, parts, parent)) return Answer::fail(fs_text(err));
  // The *at calls take C strings, which would end at an embedded NUL and act on a shorter name.
  if (has_nul(parts.back())) return Answer::fail(error_text(kNulError));
  return std::nullopt;
}

Answer op_list(int rootfd, const Parts& parts) {
  Fd fd;
  int err = open_beneath(rootfd, parts, O_RDONLY | O_DIRECTORY, 0, fd);
  if (err) return Answer::fail(fs_text(err));
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return Answer::fail(error_text(errno));
  // Released only after fdopendir has succeeded: on failure the descriptor is not taken over and
  // stays with `fd`.
  fd.release();  // now owned by dir
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};

  std::string out = "[";
  std::size_t kept = 0;
  // Until the start-up sweep has removed them, a dead host's save files are
  // not the user's.
  const bool hide_leftovers = save_sweep_running();
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return Answer::fail(error_text(errno));
      break;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Links, pipes, sockets and devices are never listed; skip them without
    // asking for their metadata.
    if (e->d_type != DT_DIR && e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    // Supplies the size, and the type where the file system reported DT_UNKNOWN. Without following
    // links, a link is seen as a link and dropped below.
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Answer::fail(error_text(errno));
    bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) continue;
    if (!is_dir && hide_leftovers && is_save_leftover_name(name)) continue;
    // Only entries that would be listed count: the 10,000th is accepted and the 10,001st fails the
    // whole listing.
    if (++kept > kWorkspaceListLimit) return Answer::fail(kListTooLongText);
    if (kept > 1) out += ',';
    out += "{\"name\":";
    text::append_json_string(out, text::utf8_lossy(name));
    out += ",\"size\":";
    out += std::to_string(static_cast<uint64_t>(st.st_size));
    out += is_dir ? ",\"type\":\"dir\"}" : ",\"type\":\"file\"}";
  }
  out += ']';
  return Answer::ok(std::move(out));
}

Answer op_read(int rootfd, const Parts& parts) {
  // The size is judged from the metadata, before the file is opened for
  // reading: a large file the user may not read is still "too large".
  Fd fd;
  // O_PATH opens the file without needing read permission on it, which is enough for fstat.
  int err = open_beneath(rootfd, parts, O_PATH, 0, fd);
  if (err) return Answer::fail(fs_text(err));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Answer::fail(error_text(errno));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kWorkspaceFileLimit)
    return Answer::fail(kFileTooLargeText);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Answer::fail(kNotRegularText);
  // O_NONBLOCK keeps this open from hanging if a FIFO has taken the file's place since the first
  // check. The type is then judged again on the descriptor that is actually read.
  err = open_beneath(rootfd, parts, O_RDONLY | O_NONBLOCK, 0, fd);
  if (err) return Answer::fail(fs_text(err));
  if (::fstat(fd.get(), &st) != 0) return Answer::fail(error_text(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Answer::fail(kNotRegularText);  // swapped meanwhile
  std::string data;
  err = read_up_to(fd.get(), kWorkspaceFileLimit, static_cast<std::size_t>(st.st_size), data);
  if (err) return Answer::fail(error_text(err));  // a folder fails here: "Is a directory"
  if (data.size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);  // grew meanwhile
  return Answer::ok(text::json_byte_array(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Answer op_write(int rootfd, const Parts& parts, const std::optional<std::vector<uint8_t>>& bytes) {
  // Contents and size are refused before the file system is touched. Absent contents are an error,
  // while an empty array writes an empty file.
  if (!bytes) return Answer::fail(kMissingContentsText);
  if (bytes->size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);
  if (parts.empty()) return Answer::fail(kOverwriteDirText);
  Fd parent;
  if (auto refused = open_parent(rootfd, parts, parent)) return std::move(*refused);
  const std::string& name = parts.back();
  struct stat st {};
  // A failed lookup is no error here, since a new file has no metadata yet; real trouble shows up
  // in the replacement.
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return Answer::fail(kOverwriteDirText);
  int err = atomic_replace(parent.get(), name, bytes->data(), bytes->size());
  if (err) return Answer::fail(error_text(err));
  return Answer::null();
}

Answer op_mkdir(int rootfd, const Parts& parts) {
  // No parts means the root itself, which already exists.
  if (parts.empty()) return Answer::fail(error_text(EEXIST));
  Fd parent;
  if (auto refused = open_parent(rootfd, parts, parent)) return std::move(*refused);
  if (::mkdirat(parent.get(), parts.back().c_str(), 0777) != 0) return Answer::fail(error_text(errno));
  return Answer::null();
}

Answer op_remove(int rootfd, const Parts& parts, bool recursive) {
  if (parts.empty()) return Answer::fail(kRootProtectedText);
  Fd parent;
  if (auto refused = open_parent(rootfd, parts, parent)) return std::move(*refused);
  const std::string& name = parts.back();
  struct stat st {};
  // Looks at the entry itself, so a link to a folder takes the unlink branch and the folder behind
  // it stays.
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Answer::fail(error_text(errno));
  int err;
  if (S_ISDIR(st.st_mode)) {
    // Without `recursive`, AT_REMOVEDIR removes an empty folder and fails on one that has entries.
    err = recursive ? remove_tree(parent.get(), name)
                    : (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno);
  } else {
    err = ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? 0 : errno;
  }
  if (err) return Answer::fail(error_text(err));
  return Answer::null();
}

}  // namespace

// Compares whole parts, not characters: "/a/b" contains "/a/b/c" but not "/a/bc". A path equal to
// the root counts as within it.
bool path_within(std::string_view root, std::string_view path) {
  Parts r = split_path(root), p = split_path(path);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return false;
  return true;
}

std::string confine_to_workspace(const std::string& root, std::string_view path, Confined& out) {
  out.target = root;
  out.parts.clear();
  if (int err = check_path_length(path)) return error_text(err);
  if (!path.empty() && path.front() == '/') return kNotRelativeText;

  // One walk from the root, one step per part, each relative to the folder
  // before it: the cost grows with the path's length, not its square.
  // `missing` is the first part that does not resolve, -1 for the root.
  Fd dir;
  int walk_err = open_dir_path(root, dir);
  // The large value lies above any real index and stands for "nothing missing so far".
  long missing = walk_err ? -1 : static_cast<long>(SIZE_MAX >> 1);
  bool walking = walk_err == 0;
  for (std::string& part : split_path(path)) {
    if (part == ".") continue;
    if (part == "..") return kNotRelativeText;
    if (out.target.empty() || out.target.back() != '/') out.target += '/';
    out.target += part;
    out.parts.push_back(std::move(part));
    // Once the walk has stopped, the loop still runs on so that a later ".." is refused and `out`
    // gets all the names.
    if (!walking) continue;
    const std::string& name = out.parts.back();
    const long index = static_cast<long>(out.parts.size()) - 1;
    struct stat st {};
    if (has_nul(name)) {
      // As the last part such a name passes this function, because only the target counts as
      // missing; open_parent() refuses it for the changing operations.
      walk_err = kNulError;
    } else if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk_err = errno;
    } else if (S_ISLNK(st.st_mode)) {
      return kSymlinkText;
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the time since fstatat: a link put in place of the folder makes the open
      // fail instead of leading elsewhere.
      int fd = ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        dir = Fd(fd);
        continue;
      }
      walk_err = errno;
      if (walk_err == ELOOP || walk_err == ENOTDIR) return kSymlinkText;  // swapped for a link meanwhile
    } else {
      // A file: whatever follows it cannot resolve.
      walking = false;
      // For "f" alone, missing is 1 and last is 0, so the file counts as existing. For "f/x/y",
      // missing 1 is below last 2 and ENOTDIR is reported.
      missing = index + 1;
      walk_err = ENOTDIR;
      continue;
    }
    walking = false;
    missing = index;
  }
  const long last = static_cast<long>(out.parts.size()) - 1;
  if (missing > last) return {};                     // the target exists
  // With folder "a" present and "b" absent, "a/b" has missing 1 and last 1 and passes, but "a/b/c"
  // has last 2 and fails with ENOENT. The last >= 0 test leaves an unopened root with no parts to
  // the next line.
  if (missing == last && last >= 0) return {};       // its folder exists: the target may be made
  if (missing < 0 && last < 0) return kOutsideText;  // the root itself went away
  return error_text(walk_err);
}

// An empty function clears the hook, as run_hook() tests it before the call.
void set_workspace_io_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  g_hook = std::move(hook);
}

asio::awaitable<Answer> workspace_io(std::string operation, std::optional<std::string> path,
                                     std::optional<std::vector<uint8_t>> bytes, std::optional<bool> recursive,
                                     AppStateHandle state, std::string file_manager) {
  std::string root;
  {
    auto st = co_await state->read();
    // The rest of the request uses this local canonical root, so a workspace changed in the state
    // meanwhile does not affect it.
    int err = canonicalize(st->workspace, root);
    st.release();
    if (err) co_return Answer::fail(error_text(err));
  }
  Confined confined;
  // A path that was not given is treated as the root. The check comes before the operation is
  // looked at, so "info" with a bad path is refused too.
  std::string refusal = confine_to_workspace(root, path.value_or(std::string()), confined);
  if (!refusal.empty()) co_return Answer::fail(std::move(refusal));

  if (operation == "info") co_return op_info(root, file_manager);
  const bool known = operation == "list" || operation == "read" || operation == "write" || operation == "mkdir" ||
                     operation == "remove";
  // Unknown names stop here, before the hook and any file work, which is why the last return can
  // take "remove" for granted.
  if (!known) co_return Answer::fail(kUnsupportedText);

  run_hook();
  Fd rootfd;
  if (int err = open_dir_path(root, rootfd)) co_return Answer::fail(error_text(err));
  if (operation == "list") co_return op_list(rootfd.get(), confined.parts);
  if (operation == "read") co_return op_read(rootfd.get(), confined.parts);
  if (operation == "write") co_return op_write(rootfd.get(), confined.parts, bytes);
  if (operation == "mkdir") co_return op_mkdir(rootfd.get(), confined.parts);
  co_return op_remove(rootfd.get(), confined.parts, recursive.value_or(false));
}

}  // namespace ostrilon
