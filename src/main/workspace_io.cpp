#include "main/workspace_io.hpp"

#include "main/commands.hpp"
#include "main/os_error.hpp"
#include "text/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ostrilon {

namespace {

std::mutex g_hook_mutex;
std::function<void()> g_hook;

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

bool lstat_is_link(const std::string& path) {
  if (has_nul(path)) return false;  // cannot be examined: go on
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_following(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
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
  if (has_nul(parts.back())) return Answer::fail(error_text(kNulError));
  return std::nullopt;
}

Answer op_list(int rootfd, const Parts& parts) {
  Fd fd;
  int err = open_beneath(rootfd, parts, O_RDONLY | O_DIRECTORY, 0, fd);
  if (err) return Answer::fail(fs_text(err));
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return Answer::fail(error_text(errno));
  fd.release();  // now owned by dir
  struct Closer { DIR* d; ~Closer() { ::closedir(d); } } closer{dir};

  std::string out = "[";
  std::size_t kept = 0;
  for (;;) {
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
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Answer::fail(error_text(errno));
    bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) continue;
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
  Fd fd;
  int err = open_beneath(rootfd, parts, O_RDONLY | O_NONBLOCK, 0, fd);
  if (err) return Answer::fail(fs_text(err));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Answer::fail(error_text(errno));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kWorkspaceFileLimit)
    return Answer::fail(kFileTooLargeText);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Answer::fail(kNotRegularText);
  std::string data;
  err = read_up_to(fd.get(), kWorkspaceFileLimit, static_cast<std::size_t>(st.st_size), data);
  if (err) return Answer::fail(error_text(err));  // a folder fails here: "Is a directory"
  if (data.size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);  // grew meanwhile
  return Answer::ok(text::json_byte_array(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Answer op_write(int rootfd, const Parts& parts, const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return Answer::fail(kMissingContentsText);
  if (bytes->size() > kWorkspaceFileLimit) return Answer::fail(kFileTooLargeText);
  if (parts.empty()) return Answer::fail(kOverwriteDirText);
  Fd parent;
  if (auto refused = open_parent(rootfd, parts, parent)) return std::move(*refused);
  const std::string& name = parts.back();
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return Answer::fail(kOverwriteDirText);
  int err = atomic_replace(parent.get(), name, bytes->data(), bytes->size());
  if (err) return Answer::fail(error_text(err));
  return Answer::null();
}

Answer op_mkdir(int rootfd, const Parts& parts) {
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
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Answer::fail(error_text(errno));
  int err;
  if (S_ISDIR(st.st_mode)) {
    err = recursive ? remove_tree(parent.get(), name)
                    : (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno);
  } else {
    err = ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? 0 : errno;
  }
  if (err) return Answer::fail(error_text(err));
  return Answer::null();
}

}  // namespace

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
  if (!path.empty() && path.front() == '/') return kNotRelativeText;
  for (std::string& part : split_path(path)) {
    if (part == ".") continue;
    if (part == "..") return kNotRelativeText;
    if (out.target.empty() || out.target.back() != '/') out.target += '/';
    out.target += part;
    out.parts.push_back(std::move(part));
    if (lstat_is_link(out.target)) return kSymlinkText;
  }
  std::string check;
  if (exists_following(out.target)) {
    check = out.target;
  } else {
    std::size_t slash = out.target.rfind('/');
    if (slash == std::string::npos) return kMissingParentText;
    check = slash == 0 ? std::string("/") : out.target.substr(0, slash);
    if (check == out.target) return kMissingParentText;
  }
  std::string canonical;
  int err = canonicalize(check, canonical);
  if (err) return error_text(err);
  if (!path_within(root, canonical)) return kOutsideText;
  return {};
}

void set_workspace_io_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  g_hook = std::move(hook);
}

asio::awaitable<Answer> workspace_io(std::string operation, std::optional<std::string> path,
                                     std::optional<std::vector<uint8_t>> bytes,
                                     std::optional<bool> recursive, AppStateHandle state,
                                     std::string file_manager) {
  std::string root;
  {
    auto st = co_await state->read();
    int err = canonicalize(st->workspace, root);
    st.release();
    if (err) co_return Answer::fail(error_text(err));
  }
  Confined confined;
  std::string refusal = confine_to_workspace(root, path.value_or(std::string()), confined);
  if (!refusal.empty()) co_return Answer::fail(std::move(refusal));

  if (operation == "info") co_return op_info(root, file_manager);
  const bool known = operation == "list" || operation == "read" || operation == "write" ||
                     operation == "mkdir" || operation == "remove";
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
