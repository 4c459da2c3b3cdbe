// The workspace folder: where it lies and its creation with the seed files.
#pragma once

#include "framework/result.hpp"

#include <string>

namespace ostrilon {

inline constexpr const char* kWorkspaceFolderName = "ostrilon-workspace";
inline constexpr const char* kCreateWorkspaceFailed = "Failed to create workspace directory: ";

extern const char kReadmeSeed[];
extern const char kDiarySeed[];

// HOME when set and not empty, else the user database's home when not empty,
// else "." (so the workspace becomes relative to the current directory).
std::string home_directory();

// The home directory joined with the folder name; not made canonical.
std::string workspace_path();

// Creates the folder (and its missing parents) when nothing exists at its
// path, and seeds a folder it has just created. Anything already at the path
// (even a file) counts as success. Gives the path.
fw::Result<std::string> ensure_workspace();

}  // namespace ostrilon
