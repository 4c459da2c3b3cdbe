// The workspace file operations behind `workspace_io`, and the pieces of it
// that tests reach directly.
#pragma once

#include "framework/result.hpp"
#include "main/beneath.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrilon {

inline constexpr std::size_t kWorkspaceFileLimit = 4'194'304;
inline constexpr std::size_t kWorkspaceListLimit = 10'000;

inline constexpr const char* kNotRelativeText = "Path must be relative to the workspace";
inline constexpr const char* kSymlinkText = "Symbolic links are not editable through the workspace";
inline constexpr const char* kMissingParentText = "Missing parent";
inline constexpr const char* kOutsideText = "Path is outside the workspace";
inline constexpr const char* kUnsupportedText = "Unsupported workspace operation";
inline constexpr const char* kListTooLongText = "Directory exceeds 10,000 entries";
inline constexpr const char* kFileTooLargeText = "File exceeds 4 MB";
inline constexpr const char* kMissingContentsText = "Missing file contents";
inline constexpr const char* kOverwriteDirText = "Cannot overwrite a directory";
inline constexpr const char* kRootProtectedText = "Workspace root is protected";
// A FIFO, socket or device would block the reading thread or mean nothing as
// file contents.
inline constexpr const char* kNotRegularText = "Not a regular file";

struct Confined {
  std::string target;  // root + parts, not canonical
  Parts parts;         // the names below the root
};

// Checks `path` against the canonical `root`.
fw::Result<Confined> confine_to_workspace(const std::string& root, std::string_view path);

// True when the root's parts are a leading run of the path's parts.
bool path_within(std::string_view root, std::string_view path);

// Runs between the path checks and the file work; tests use it to change the
// tree in that window.
void set_workspace_io_hook(std::function<void()> hook);

}  // namespace ostrilon
