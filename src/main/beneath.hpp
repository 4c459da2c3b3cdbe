// File work that stays beneath a folder: every operation goes through
// descriptors opened without following symbolic links, so a folder swapped
// for a link after the path checks cannot lead anywhere else.
#pragma once

#include "framework/result.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrilon {

// Every failure is a fw::Error with the system's text and error number
// (fw::os_fail), or, for a path that holds a NUL byte (refused before any
// system call), kNulInPathText with code 0.
fw::Error nul_in_path();

bool has_nul(std::string_view s);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

using Parts = std::vector<std::string>;

// realpath(3) with the NUL check.
fw::Result<std::string> canonicalize(std::string_view path);

// Opens a folder by its path (the workspace root; never a path from the page).
fw::Result<Fd> open_dir_path(std::string_view path);

// Opens `parts` (plain names: no "", "." or "..") beneath `dirfd`, refusing a
// symbolic link anywhere on the way or at the end with ELOOP. With no parts
// the folder itself is opened again with `flags`.
fw::Result<Fd> open_beneath(int dirfd, const Parts& parts, int flags, mode_t mode);
// The folder holding the last part (all parts but the last), as an O_PATH
// descriptor. `parts` must not be empty.
fw::Result<Fd> open_parent_beneath(int dirfd, const Parts& parts);
// Like open_parent_beneath, creating missing folders on the way (mode 0777).
fw::Result<Fd> make_parents_beneath(int dirfd, const Parts& parts);

// Reads at most `limit` + 1 bytes, so a caller can tell "over the limit".
fw::Result<std::string> read_up_to(int fd, std::size_t limit, std::size_t size_hint);
fw::Result<void> write_all(int fd, const void* data, std::size_t size);

// Replaces `name` in `dirfd` with `size` bytes through a temporary sibling
// named by temp_save_name(), synced before the rename. An existing target
// passes its permission bits on to the new file.
fw::Result<void> atomic_replace(int dirfd, const std::string& name, const void* data, std::size_t size);

// Removes a folder and everything in it; links inside are removed, never
// followed.
fw::Result<void> remove_tree(int dirfd, const std::string& name);

// ".ostrilon-save-" + a fresh UUID, or the random source's failure.
fw::Result<std::string> temp_save_name();
inline constexpr const char* kTempSavePrefix = ".ostrilon-save-";

// The longest path and file name the system takes. A longer path from the
// page is refused before any walk: walking it costs time for every part,
// only for the kernel to refuse it in the end.
inline constexpr std::size_t kPathMax = 4096;
inline constexpr std::size_t kNameMax = 255;
// Fails with ENAMETOOLONG when `path`, or one of its parts, is longer than that.
fw::Result<void> check_path_length(std::string_view path);

// The canonical form of a path's longest leading part that exists, as
// realpath(3) would give it for that part, found in one walk (realpath on
// every shorter prefix costs the square of the length, or its cube).
struct LeadingPart {
  std::string canonical;
  std::size_t count = 0;  // how many of the path's parts it covers
};
// `parts` is split_path(path). Nothing when not even the start (the root, or
// the current folder for a relative path) resolves.
std::optional<LeadingPart> resolve_leading(std::string_view path, const Parts& parts);

// Splits at "/" into its non-empty parts.
Parts split_path(std::string_view path);

// Tests switch openat2 off to exercise the walk used on older kernels.
void set_openat2_enabled(bool enabled);

}  // namespace ostrilon
