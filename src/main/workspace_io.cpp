#include "main/workspace_io.hpp"

#include "framework/os_error.hpp"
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
template <class T>
Answer fs_failure(const fw::Result<T>& r) {
  if (r.error_code() == ELOOP || r.error_code() == EXDEV) return Answer::fail(kSymlinkText);
  return Answer::fail(r.error());
}

Answer failure(const fw::Result<void>& r) { return Answer::fail(r.error()); }

Answer os_failure(int err) { return Answer::fail(fw::os_error_text(err)); }

Answer op_info(const std::string& root, const std::string& file_manager) {
  std::string out = "{\"fileManager\":";
  text::append_json_string(out, text::utf8_lossy(file_manager));
  out += ",\"path\":";
  text::append_json_string(out, text::utf8_lossy(root));
  out += '}';
  return Answer::ok(std::move(out));
}

// Opens the folder that holds the last part, which must be a name the system
// can take; a failure's text is the answer's.
fw::Result<Fd> open_parent(int rootfd, const Parts& parts) {
  auto parent = open_parent_beneath(rootfd, parts);
  if (!parent) {
    if (parent.error_code() == ELOOP || parent.error_code() == EXDEV) return fw::fail(kSymlinkText);
    return parent;
  }
  if (has_nul(parts.back())) return nul_in_path();
  return parent;
}

Answer op_list(int rootfd, const Parts& parts) {
  auto fd = open_beneath(rootfd, parts, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return fs_failure(fd);
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return os_failure(errno);
  fd->release();  // now owned by dir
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
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Links, pipes, sockets and devices are never listed; skip them without
    // asking for their metadata.
    if (e->d_type != DT_DIR && e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) continue;
    if (!is_dir && hide_leftovers && is_save_leftover_name(name)) continue;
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
  auto meta = open_beneath(rootfd, parts, O_PATH, 0);
  if (!meta) return fs_failure(meta);
  struct stat st {};
  if (::fstat(meta->get(), &st) != 0) return os_failure(errno);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kWorkspaceFileLimit)
    return Answer::fail(kFileTooLargeText);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Answer::fail(kNotRegularText);
  auto fd = open_beneath(rootfd, parts, O_RDONLY | O_NONBLOCK, 0);
  if (!fd) return fs_failure(fd);
  if (::fstat(fd->get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Answer::fail(kNotRegularText);  // swapped meanwhile
  auto data = read_up_to(fd->get(), kWorkspaceFileLimit, static_cast<std::size_t>(st.st_size));
  if (!data) return Answer::fail(data.error());  // a folder fails here: "Is a directory"
  if (data->size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);  // grew meanwhile
  return Answer::ok(text::json_byte_array(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
}

Answer op_write(int rootfd, const Parts& parts, const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return Answer::fail(kMissingContentsText);
  if (bytes->size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);
  if (parts.empty()) return Answer::fail(kOverwriteDirText);
  auto parent = open_parent(rootfd, parts);
  if (!parent) return Answer::fail(parent.take_error());
  const std::string& name = parts.back();
  struct stat st {};
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return Answer::fail(kOverwriteDirText);
  if (auto written = atomic_replace(parent->get(), name, bytes->data(), bytes->size()); !written)
    return failure(written);
  return Answer::null();
}

Answer op_mkdir(int rootfd, const Parts& parts) {
  if (parts.empty()) return os_failure(EEXIST);
  auto parent = open_parent(rootfd, parts);
  if (!parent) return Answer::fail(parent.take_error());
  if (::mkdirat(parent->get(), parts.back().c_str(), 0777) != 0) return os_failure(errno);
  return Answer::null();
}

Answer op_remove(int rootfd, const Parts& parts, bool recursive) {
  if (parts.empty()) return Answer::fail(kRootProtectedText);
  auto parent = open_parent(rootfd, parts);
  if (!parent) return Answer::fail(parent.take_error());
  const int dir = parent->get();
  const std::string& name = parts.back();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode) && recursive) {
    if (auto removed = remove_tree(dir, name); !removed) return failure(removed);
  } else if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return os_failure(errno);
  }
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

fw::Result<Confined> confine_to_workspace(const std::string& root, std::string_view path) {
  Confined out;
  out.target = root;
  if (auto length = check_path_length(path); !length) return fw::fail(length.take_error());
  if (!path.empty() && path.front() == '/') return fw::fail(kNotRelativeText);

  // One walk from the root, one step per part, each relative to the folder
  // before it: the cost grows with the path's length, not its square.
  // `missing` is the first part that does not resolve, -1 for the root.
  // `walk_err` is why the walk stopped: the system's error, or a NUL byte.
  auto opened = open_dir_path(root);
  std::optional<fw::Error> walk_err;
  Fd dir;
  if (opened) {
    dir = std::move(*opened);
  } else {
    walk_err = fw::fail(opened.take_error());
  }
  long missing = walk_err ? -1 : static_cast<long>(SIZE_MAX >> 1);
  bool walking = !walk_err;
  for (std::string& part : split_path(path)) {
    if (part == ".") continue;
    if (part == "..") return fw::fail(kNotRelativeText);
    if (out.target.empty() || out.target.back() != '/') out.target += '/';
    out.target += part;
    out.parts.push_back(std::move(part));
    if (!walking) continue;
    const std::string& name = out.parts.back();
    const long index = static_cast<long>(out.parts.size()) - 1;
    struct stat st {};
    if (has_nul(name)) {
      walk_err = nul_in_path();
    } else if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk_err = fw::os_fail(errno);
    } else if (S_ISLNK(st.st_mode)) {
      return fw::fail(kSymlinkText);
    } else if (S_ISDIR(st.st_mode)) {
      int fd = ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        dir = Fd(fd);
        continue;
      }
      if (errno == ELOOP || errno == ENOTDIR) return fw::fail(kSymlinkText);  // swapped for a link meanwhile
      walk_err = fw::os_fail(errno);
    } else {
      // A file: whatever follows it cannot resolve.
      walking = false;
      missing = index + 1;
      walk_err = fw::os_fail(ENOTDIR);
      continue;
    }
    walking = false;
    missing = index;
  }
  const long last = static_cast<long>(out.parts.size()) - 1;
  if (missing > last) return out;                              // the target exists
  if (missing == last && last >= 0) return out;                // its folder exists: the target may be made
  if (missing < 0 && last < 0) return fw::fail(kOutsideText);  // the root itself went away
  return walk_err ? std::move(*walk_err) : fw::fail(kOutsideText);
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
    auto canonical = canonicalize(st->workspace);
    st.release();
    if (!canonical) co_return Answer::fail(canonical.take_error());
    root = std::move(*canonical);
  }
  auto confined = confine_to_workspace(root, path.value_or(std::string()));
  if (!confined) co_return Answer::fail(confined.take_error());
  const Parts& parts = confined->parts;

  if (operation == "info") co_return op_info(root, file_manager);
  const bool known = operation == "list" || operation == "read" || operation == "write" || operation == "mkdir" ||
                     operation == "remove";
  if (!known) co_return Answer::fail(kUnsupportedText);

  run_hook();
  auto rootfd = open_dir_path(root);
  if (!rootfd) co_return Answer::fail(rootfd.take_error());
  const int at = rootfd->get();
  if (operation == "list") co_return op_list(at, parts);
  if (operation == "read") co_return op_read(at, parts);
  if (operation == "write") co_return op_write(at, parts, bytes);
  if (operation == "mkdir") co_return op_mkdir(at, parts);
  co_return op_remove(at, parts, recursive.value_or(false));
}

}  // namespace ostrilon
