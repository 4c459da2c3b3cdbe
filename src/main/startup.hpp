// Pieces of start-up that run before the window exists.
#pragma once

#include "framework/result.hpp"
#include "main/app_state.hpp"

#include <optional>
#include <string>

namespace ostrilon {

inline constexpr const char* kUserIdPrefix = "gui_user_";
inline constexpr const char* kWorkspaceWarning = "[Ostrilon] Warning: Could not create workspace: ";
inline constexpr const char* kRandomFailed = "could not retrieve random bytes for uuid: ";

// "gui_user_" + a fresh UUID; fails when the random source does.
fw::Result<std::string> new_user_id();

// The state at start-up: default server address, a new user id and the
// workspace path computed afresh.
fw::Result<AppStateHandle> initial_state();

// Ends the process once the window has closed. Command tasks may still run
// on the runtime's threads then, so no static object is destroyed under
// them: buffered output is flushed and the process ends without running
// destructors or exit handlers.
[[noreturn]] void end_process(int status);

}  // namespace ostrilon
