#include "save_file.hpp"

#include "text/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

namespace fw {

namespace {

// The code point of the well-formed UTF-8 sequence of `len` bytes at s[i].
uint32_t code_point(std::string_view s, std::size_t i, int len) {
  auto b = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (len == 1) return b(0);
  uint32_t cp = b(0) & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  return cp;
}

bool is_control(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Cuts `s` (valid UTF-8) to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end + static_cast<std::size_t>(text::utf8_step(s, end));
    if (next > max) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string error_text(int e) { return std::generic_category().message(e); }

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

// Copies what is left of `from` into `to`; false with errno set on failure.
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

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden name beside `target` that nobody else uses (opened with O_EXCL).
std::string temp_name_beside(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return folder_of(target) + "/.saving-" + suffix + ".part";
}

// The folder's entry for the new name is on disk too once this returns; a
// folder that cannot be opened or flushed costs only that certainty.
void flush_folder(const std::string& target) {
  int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// For a file the user may write in a folder where they may create nothing:
// no rename is possible there, so the file is rewritten where it stands.
std::string write_in_place(const std::string& target, int source) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return error_text(errno);
  bool ok = copy_all(source, fd) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  return ok ? "" : error_text(e);
}

}  // namespace

std::string clean_file_name(std::string_view suggested, std::string_view fallback) {
  std::string valid = text::utf8_lossy(suggested);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    int len = text::utf8_step(valid, i);
    uint32_t cp = code_point(valid, i, len);
    if (cp == '/')
      out.push_back('_');
    else if (!is_control(cp))
      out.append(valid, i, static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
  }
  std::string_view name = text::trim(out, " \t");
  // Dots and blanks in front go together: ". .bashrc" is as hidden as ".bashrc".
  name = text::trim_start(name, ". \t");
  if (name.empty()) return std::string(fallback);
  if (name.size() <= kMaxFileNameBytes) return std::string(name);
  // Too long: the extension stays (a short one, as file types have), the
  // stem gives way.
  std::string_view ext;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && name.size() - dot <= 16) ext = name.substr(dot);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  std::string cut(cut_utf8(stem, kMaxFileNameBytes - ext.size()));
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.pop_back();
  return cut + std::string(ext);
}

std::string save_file_atomically(const std::string& chosen, const std::string& source) {
  if (chosen.empty()) return error_text(ENOENT);
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return error_text(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_source{src};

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
  if (exists && S_ISDIR(st.st_mode)) return error_text(EISDIR);
  // The rename needs only the folder's permission; a file the user may not
  // write must stay as it is, as a write in place would leave it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return error_text(errno);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name_beside(target);
    // 0666 through open(), so a new file gets the user's umask.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    if (exists && S_ISREG(st.st_mode) && (e == EACCES || e == EPERM || e == EROFS)) return write_in_place(target, src);
    return error_text(e);
  }
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return error_text(e);
  };
  if (exists && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (!copy_all(src, fd)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return error_text(e);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return error_text(e);
  }
  flush_folder(target);
  return "";
}

}  // namespace fw
