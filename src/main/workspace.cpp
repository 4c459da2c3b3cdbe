#include "main/workspace.hpp"

#include "main/os_error.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrilon {

const char kReadmeSeed[] =
    "# Ostrilon AI Workspace\n"
    "\n"
    "This directory is your AI assistant's workspace.\n"
    "Files created by shell commands will appear here.\n"
    "\n"
    "You can also place files here for the assistant to read.\n";

const char kDiarySeed[] =
    "# Ostrilon AI Memory\n"
    "# The assistant can write notes here that persist across conversations.\n";

namespace {

std::string user_database_home() {
  // sysconf gives -1 when there is no fixed limit; the 16384-byte buffer stands in then.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // The buffer doubles until it has reached 1 MiB; an ERANGE after that counts as no home found.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b//" gives "/a", "/a" gives "/", and a bare "a" gives an empty string because it names no
// parent.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes name the same folder
  std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p: a folder that exists on the way, or appears meanwhile, is fine.
int create_dir_all(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  // ENOENT means a parent is missing: create it by recursion, then try this folder once more.
  if (err == ENOENT) {
    std::string parent = parent_of(path);
    if (!parent.empty() && parent != path) {
      int perr = create_dir_all(parent);
      if (perr != 0) return perr;
      if (::mkdir(path.c_str(), 0777) == 0) return 0;
      err = errno;
    }
  }
  // mkdir also fails when the folder is already there, so what exists now decides, not the error
  // code.
  if (is_dir(path)) return 0;
  return err;
}

void seed(const std::string& folder, const char* name, const char* text) {
  std::string file = folder + "/" + name;
  struct stat st {};
  // An existing file keeps its contents, since the open below would truncate it.
  if (::stat(file.c_str(), &st) == 0) return;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;  // a seed that cannot be written is not reported
  std::size_t len = std::strlen(text);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, text + done, len - done);
    // A write cut off by a signal is repeated; a short write goes on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::string home_directory() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] != '\0') return env;
  std::string db = user_database_home();
  if (!db.empty()) return db;
  return ".";
}

std::string workspace_path() {
  std::string home = home_directory();
  // A home of "/" must not yield a double slash.
  if (!home.empty() && home.back() != '/') home += '/';
  return home + kWorkspaceFolderName;
}

fw::Result<std::string> ensure_workspace() {
  std::string path = workspace_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  int err = create_dir_all(path);
  if (err != 0) return fw::fail(kCreateWorkspaceFailed + fw::os_error_text(err));
  seed(path, "README.md", kReadmeSeed);
  seed(path, "DIARY.txt", kDiarySeed);
  return path;
}

}  // namespace ostrilon
