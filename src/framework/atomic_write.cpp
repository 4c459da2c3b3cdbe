#include "atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace fw {

namespace {

// Writes the new content into the open file; false with errno set on failure.
using Fill = std::function<bool(int fd)>;

std::error_code error_of(int e) { return {e, std::generic_category()}; }

// A short write is not a failure: the rest goes in the next call, until the
// kernel reports why it cannot take more (ENOSPC, EFBIG, EIO...).
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool copy_all(int from, int to) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t r = ::read(from, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    if (!write_all(to, buf.data(), static_cast<std::size_t>(r))) return false;
  }
}

bool flush_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Linux closes the descriptor even when close() reports EINTR, and the bytes
// were flushed before, so only the other errors count.
bool close_file(int fd) { return ::close(fd) == 0 || errno == EINTR; }

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden name beside `target`; the open with O_EXCL makes sure it is new.
std::string temp_name_beside(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return folder_of(target) + "/.saving-" + suffix + ".part";
}

// Once this returns the folder's entry for the new name is on disk too; a
// folder that cannot be opened or flushed costs only that certainty.
void flush_folder(const std::string& target) {
  int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  flush_to_disk(dir);
  ::close(dir);
}

// For a file that may be written in a folder where nothing may be created:
// no rename is possible there, so the file is rewritten where it stands.
std::error_code write_in_place(const std::string& target, const Fill& fill) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return error_of(errno);
  if (!fill(fd) || !flush_to_disk(fd)) {
    int e = errno;
    ::close(fd);
    return error_of(e);
  }
  if (!close_file(fd)) return error_of(errno);
  return {};
}

// The hidden file until it has become the target: closed and removed on
// every way out but the successful rename.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return close_file(fd);
  }
  void renamed() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

std::error_code replace_file(const std::string& chosen, const Fill& fill) {
  if (chosen.empty()) return error_of(ENOENT);
  // c_str() would cut the path at the NUL and write somewhere else.
  if (chosen.find('\0') != std::string::npos) return error_of(EINVAL);

  // Through a symbolic link to the file it names, as a write in place would
  // go; a dangling link is replaced itself.
  std::string target = chosen;
  struct stat st {};
  bool exists = false;
  if (::lstat(chosen.c_str(), &st) == 0) {
    exists = true;
    if (S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      if (::realpath(chosen.c_str(), real) != nullptr && ::stat(real, &st) == 0) {
        target = real;
      } else {
        exists = false;
      }
    }
  }
  if (exists && S_ISDIR(st.st_mode)) return error_of(EISDIR);
  // The rename needs only the folder's permission; a file that may not be
  // written must stay as it is, as a write in place would leave it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return error_of(errno);
  bool replaces_file = exists && S_ISREG(st.st_mode);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name_beside(target);
    // 0666 through open(), so a new file gets the umask.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    if (replaces_file && (e == EACCES || e == EPERM || e == EROFS)) return write_in_place(target, fill);
    return error_of(e);
  }
  TempFile file(std::move(temp), fd);

  if (replaces_file) {
    // Keeping the owner takes privilege most processes lack, and the file
    // is theirs then anyway; the group may still carry over.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    // Set-ID bits belong to the old program, not to new bytes; a write in
    // place would clear them too.
    if (::fchmod(fd, st.st_mode & 0777) != 0) return error_of(errno);
  }
  if (!fill(fd) || !flush_to_disk(fd)) return error_of(errno);
  if (!file.close()) return error_of(errno);
  if (::rename(file.path().c_str(), target.c_str()) != 0) return error_of(errno);
  file.renamed();
  flush_folder(target);
  return {};
}

}  // namespace

std::error_code write_file_atomically(const std::string& target, std::string_view bytes) {
  return replace_file(target, [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

std::error_code copy_file_atomically(const std::string& target, int source) {
  return replace_file(target, [source](int fd) { return copy_all(source, fd); });
}

}  // namespace fw
