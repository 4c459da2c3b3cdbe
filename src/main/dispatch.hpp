// The application's command handler: knows the native command names and
// starts each call as its own task on the shared runtime.
#pragma once

#include "framework/ipc.hpp"

#include <string_view>

namespace ostrilon {

// True when `call.command` is one of the command names (byte for byte); the
// call has then been moved into its task. False leaves the call untouched.
bool dispatch_command(fw::Invocation& call);

bool is_command_name(std::string_view name);

}  // namespace ostrilon
