// Text files by path, confined to the workspace folder.
#pragma once

#include "framework/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrilon {

inline constexpr const char* kReadFailed = "Failed to read file: ";
inline constexpr const char* kCreateParentFailed = "Failed to create parent directory: ";
inline constexpr const char* kWriteFailed = "Failed to write file: ";
inline constexpr const char* kOpenAppendFailed = "Failed to open file for appending: ";
inline constexpr const char* kAppendFailed = "Failed to append to file: ";
// Host-raised reason for a FIFO, socket or device, which would block the
// thread or mean nothing as text.
inline constexpr const char* kNotRegularReason = "not a regular file";
// Far above any diary, low enough that one call cannot exhaust memory.
inline constexpr std::size_t kReadFileCap = 256u * 1024 * 1024;

struct ResolvedPath {
  std::string root;      // the workspace's canonical form, or as stored
  std::string confined;  // the canonical target, at or below root
};

// The page's path as a location inside the workspace, or "Path is outside
// the workspace".
fw::Result<ResolvedPath> resolve_workspace_path(std::string_view path, const std::string& workspace);

}  // namespace ostrilon
