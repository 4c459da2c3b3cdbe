#include "main/beneath.hpp"

#include "framework/os_error.hpp"
#include "main/os_error.hpp"
#include "main/uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ostrilon {

namespace {

// Shared by the whole process and switched off at the first sign that openat2 is unavailable, so
// later opens skip the futile call. Relaxed access is enough because no other data depends on it.
std::atomic<bool> g_openat2{true};

// Joins the first `count` parts with slashes. No parts give ".", the folder itself, since an empty
// path would be refused.
std::string join_parts(const Parts& parts, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += '/';
    s += parts[i];
  }
  return s.empty() ? std::string(".") : s;
}

// Must run before parts are used as C strings, where a NUL would cut the name short and address a
// different file.
bool any_nul(const Parts& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (has_nul(parts[i])) return true;
  return false;
}

// openat2 confined to the folder; -1 with errno, or -2 when the kernel (or a
// sandbox) does not offer it.
int try_openat2(int dirfd, const std::string& rel, int flags, mode_t mode) {
  if (!g_openat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a non-zero mode when nothing is to be created, unlike openat, which ignores
  // it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  // The kernel itself rejects a lookup that leaves the folder or meets a link, for the whole path
  // in one call.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN means that a rename or mount elsewhere raced with the lookup and the kernel could not
    // vouch for the result, so it is tried again.
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      g_openat2.store(false, std::memory_order_relaxed);
      return -2;
    }
    return -1;
  }
}

// One step of the walk: `name` in `dirfd`, never followed when it is a link.
int open_step(int dirfd, const std::string& name, int flags, mode_t mode) {
  int fd;
  do { fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && (flags & O_PATH)) {
    // O_PATH|O_NOFOLLOW opens a link itself instead of failing.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      // Set after the close, which could overwrite errno, and equal to what openat2 reports for a
      // link.
      errno = ELOOP;
      return -1;
    }
  }
  // With O_DIRECTORY and O_NOFOLLOW together a link fails as "not a directory". Looking at the
  // entry turns that into ELOOP, so callers see the same error on both routes.
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY)) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  }
  return fd;
}

// Opens the first `count` parts below dirfd and leaves `out` alone on failure. The fallback for
// a/b/c opens a and b as O_PATH folders, then c with the caller's flags.
int walk_open(int dirfd, const Parts& parts, std::size_t count, int flags, mode_t mode, Fd& out) {
  if (count == 0) {
    int fd = ::openat(dirfd, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    out = Fd(fd);
    return 0;
  }
  int r = try_openat2(dirfd, join_parts(parts, count), flags, mode);
  if (r >= 0) {
    out = Fd(r);
    return 0;
  }
  if (r == -1) return errno;
  // `cur` owns the folder reached so far and `at` is merely its number. The caller's dirfd is used
  // as the starting point but is not taken over.
  Fd cur;
  int at = dirfd;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    int fd = open_step(at, parts[i], O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return errno;
    cur = Fd(fd);
    at = cur.get();
  }
  int fd = open_step(at, parts[count - 1], flags, mode);
  if (fd < 0) return errno;
  out = Fd(fd);
  return 0;
}

// The public form of the walks below: the descriptor, or the errno's failure.
fw::Result<Fd> opened(int err, Fd& fd) {
  if (err != 0) return fw::os_fail(err);
  return std::move(fd);
}

}  // namespace

fw::Error nul_in_path() { return fw::fail(kNulInPathText); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

fw::Result<std::string> canonicalize(std::string_view path) {
  if (has_nul(path)) return nul_in_path();
  std::string p(path);
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return fw::os_fail(errno);
  std::string out = r;
  std::free(r);
  return out;
}

fw::Result<Fd> open_dir_path(std::string_view path) {
  if (has_nul(path)) return nul_in_path();
  std::string p(path);
  int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fw::os_fail(errno);
  return Fd(fd);
}

fw::Result<Fd> open_beneath(int dirfd, const Parts& parts, int flags, mode_t mode) {
  if (any_nul(parts, parts.size())) return nul_in_path();
  Fd out;
  int err = walk_open(dirfd, parts, parts.size(), flags, mode, out);
  return opened(err, out);
}

fw::Result<Fd> open_parent_beneath(int dirfd, const Parts& parts) {
  if (any_nul(parts, parts.size())) return nul_in_path();
  Fd out;
  int err = walk_open(dirfd, parts, parts.size() - 1, O_PATH | O_DIRECTORY, 0, out);
  return opened(err, out);
}

fw::Result<Fd> make_parents_beneath(int dirfd, const Parts& parts) {
  std::size_t count = parts.size() - 1;
  if (any_nul(parts, count)) return nul_in_path();
  // Most writes go to folders that exist already: try the plain open first.
  Fd out;
  int err = walk_open(dirfd, parts, count, O_PATH | O_DIRECTORY, 0, out);
  if (err != ENOENT) return opened(err, out);
  Fd cur;
  int at = dirfd;
  for (std::size_t i = 0; i < count; ++i) {
    if (::mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST) return fw::os_fail(errno);
    int fd = open_step(at, parts[i], O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return fw::os_fail(errno);
    cur = Fd(fd);
    at = cur.get();
  }
  if (count == 0) {
    err = walk_open(dirfd, parts, 0, O_PATH | O_DIRECTORY, 0, out);
    return opened(err, out);
  }
  return cur;
}

fw::Result<std::string> read_up_to(int fd, std::size_t limit, std::size_t size_hint) {
  std::string out;
  std::size_t cap = (size_hint < limit ? size_hint : limit) + 1;
  out.resize(cap);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      std::size_t grow = out.size() * 2;
      out.resize(grow > limit + 1 ? limit + 1 : grow);
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::os_fail(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

namespace {

int write_all_errno(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

fw::Result<void> write_all(int fd, const void* data, std::size_t size) {
  if (int err = write_all_errno(fd, data, size)) return fw::os_fail(err);
  return {};
}

fw::Result<std::string> temp_save_name() {
  auto id = random_uuid_v4();
  if (!id) return id;
  return kTempSavePrefix + *id;
}

fw::Result<void> atomic_replace(int dirfd, const std::string& name, const void* data, std::size_t size) {
  if (has_nul(name)) return nul_in_path();
  auto temp_name = temp_save_name();
  if (!temp_name) return fw::fail(temp_name.take_error(), temp_name.error_code());
  const std::string& temp = *temp_name;
  int fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fw::os_fail(errno);
  Fd file(fd);
  int err = write_all_errno(fd, data, size);
  if (err == 0) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::fchmod(fd, st.st_mode & 07777);  // a failure here keeps the default bits
    // The rename must not reach the disk before the bytes do.
    if (::fsync(fd) != 0) err = errno;
  }
  file.reset();
  if (err == 0 && ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return fw::os_fail(err);
  }
  return {};
}

namespace {

int remove_tree_errno(int dirfd, const std::string& name) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // Names first, then removal: a folder changing under readdir may skip entries.
  std::vector<std::pair<std::string, bool>> entries;
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
    }
    entries.emplace_back(e->d_name, is_dir);
  }
  for (const auto& [child, is_dir] : entries) {
    if (err) break;
    int r =
        is_dir ? remove_tree_errno(::dirfd(dir), child) : (::unlinkat(::dirfd(dir), child.c_str(), 0) == 0 ? 0 : errno);
    if (r != 0 && r != ENOENT) err = r;
  }
  ::closedir(dir);
  if (err) return err;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

}  // namespace

fw::Result<void> remove_tree(int dirfd, const std::string& name) {
  if (has_nul(name)) return nul_in_path();
  if (int err = remove_tree_errno(dirfd, name)) return fw::os_fail(err);
  return {};
}

// Empty parts are dropped, so "/a//b/" gives a and b, while "." and ".." are kept for the caller
// to deal with. The leading slash leaves no trace in the result.
Parts split_path(std::string_view path) {
  Parts parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

namespace {

// A position in a walk that follows links. `names` and `at` must describe the same place, so they
// are changed together.
struct Walker {
  Parts names;  // the canonical parts so far
  Fd at;        // what they name, as an O_PATH descriptor
  bool is_dir = true;
  int links = 0;
};

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

// Opens the root before changing anything, so a failure leaves the walker intact. The link count
// is kept, which lets it bound chains of absolute links too.
bool walk_to_root(Walker& w) {
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  w.names.clear();
  w.at = Fd(fd);
  w.is_dir = true;
  return true;
}

// Declared ahead because walk_link and walk_step call each other.
bool walk_step(Walker& w, const std::string& part);

// Follows the link opened as `link` from the folder the walker is in.
bool walk_link(Walker& w, int link) {
  // Counts over the whole walk, not per part, so a link that leads back to itself ends in failure.
  if (++w.links > kMaxLinks) return false;
  char buf[PATH_MAX];
  // The empty name reads the very link that was opened, even if the entry has since been replaced.
  ssize_t n = ::readlinkat(link, "", buf, sizeof buf);
  // A completely filled buffer may hold a truncated target, so it is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  std::string_view target(buf, static_cast<std::size_t>(n));
  // An absolute target starts over at the root. A relative one goes on from the folder holding the
  // link, since the walker has not moved onto it.
  if (target.front() == '/' && !walk_to_root(w)) return false;
  for (const std::string& p : split_path(target))
    if (!walk_step(w, p)) return false;
  return true;
}

// One part, links followed; on failure the walker may be left part-way.
bool walk_step(Walker& w, const std::string& part) {
  if (!w.is_dir) return false;  // nothing resolves below a file, not even "."
  if (part == ".") return true;
  if (part == "..") {
    int fd = ::openat(w.at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    w.at = Fd(fd);
    // At the root ".." stays at the root and there is no name to drop.
    if (!w.names.empty()) w.names.pop_back();
    return true;
  }
  if (has_nul(part)) return false;
  // Opens a link itself, so the check and the later read concern the same object.
  int fd = ::openat(w.at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  Fd opened(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return walk_link(w, fd);
  w.names.push_back(part);
  w.at = std::move(opened);
  w.is_dir = S_ISDIR(st.st_mode);
  return true;
}

std::string joined_canonical(const Parts& names) {
  if (names.empty()) return "/";
  std::string s;
  for (const auto& n : names) {
    s += '/';
    s += n;
  }
  return s;
}

}  // namespace

std::optional<LeadingPart> resolve_leading(std::string_view path, const Parts& parts) {
  Walker w;
  if (!path.empty() && path.front() == '/') {
    if (!walk_to_root(w)) return std::nullopt;
  } else {
    auto cwd = canonicalize(".");
    if (!cwd || !walk_to_root(w)) return std::nullopt;
    for (const std::string& p : split_path(*cwd))
      if (!walk_step(w, p)) return std::nullopt;
  }
  LeadingPart out;
  for (const std::string& part : parts) {
    // Only a link can fail after changing the walk, so only then is there
    // something to put back; at most kMaxLinks copies per call.
    bool plain = true;
    if (part != "." && part != ".." && w.is_dir && !has_nul(part)) {
      struct stat st {};
      plain = ::fstatat(w.at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode);
    }
    if (plain) {
      if (!walk_step(w, part)) break;
    } else {
      Walker before;
      before.names = w.names;
      before.at = Fd(::fcntl(w.at.get(), F_DUPFD_CLOEXEC, 0));
      before.is_dir = w.is_dir;
      before.links = w.links;
      if (!before.at.valid()) break;
      if (!walk_step(w, part)) {
        w = std::move(before);
        break;
      }
    }
    ++out.count;
  }
  out.canonical = joined_canonical(w.names);
  return out;
}

fw::Result<void> check_path_length(std::string_view path) {
  if (path.size() > kPathMax) return fw::os_fail(ENAMETOOLONG);
  std::size_t run = 0;
  for (char c : path) {
    run = c == '/' ? 0 : run + 1;
    if (run > kNameMax) return fw::os_fail(ENAMETOOLONG);
  }
  return {};
}

// Chooses between openat2 and the stepwise walk for the whole process. Once enabled, it can still
// be switched off again by the next refusal from the kernel.
void set_openat2_enabled(bool enabled) { g_openat2.store(enabled); }

}  // namespace ostrilon
