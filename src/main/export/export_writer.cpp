#include "main/export/export_writer.hpp"

#include "main/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace ostrilon::exporting {

namespace {

// Decodes one code point; malformed bytes count as one (allowed) character,
// since they cannot be a control character or a separator.
uint32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

bool write_all(int fd, const uint8_t* p, std::size_t n) {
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

std::string temp_name_beside(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  char suffix[17];
  snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + ".ostrilon-export-" + suffix;
}

// The old way, for a file the user may write in a folder they may not: the
// rename is impossible there, so the file is rewritten where it stands.
std::optional<std::string> write_in_place(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  bool ok = write_all(fd, bytes.data(), bytes.size());
  int e = errno;
  ::close(fd);
  if (!ok) return os_error_text(e);
  return std::nullopt;
}

}  // namespace

bool valid_export_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size();) {
    uint32_t cp = next_code_point(name, i);
    if (cp == '/' || cp == '\\' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

std::optional<std::string> write_export(const std::string& chosen, const std::vector<uint8_t>& bytes) {
  if (chosen.find('\0') != std::string::npos) return std::string(kNulInPathText);
  // A chosen symlink is written through, as an in-place write would: the
  // new file goes beside the file the link names, not over the link.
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
        exists = false;  // a dangling link: the rename replaces the link
      }
    }
  }

  // The rename below needs only the folder's permission; a file the user
  // may not write must refuse the export as a write in place would.
  if (exists && S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return os_error_text(errno);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name_beside(target);
    // 0666 through open() so the kernel applies the umask for a new file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    if (exists && (e == EACCES || e == EPERM || e == EROFS)) return write_in_place(target, bytes);
    return os_error_text(e);
  }

  auto fail = [&](int e) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error_text(e);
  };
  if (exists && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd, bytes.data(), bytes.size())) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return os_error_text(e);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return os_error_text(e);
  }
  return std::nullopt;
}

}  // namespace ostrilon::exporting
