// The system's description of an operating-system error, as the page and the
// user see it. Always English: GTK sets the user's locale at start-up and the
// texts must not change with it (strerror and std::system_category follow the
// locale).
#pragma once

#include "result.hpp"

#include <string>

namespace fw {

// The message alone: "No such file or directory".
std::string os_error_message(int err);

// The message with its number: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// A failure of the system call that set `err`: its text and its number.
inline Error os_fail(int err) { return fail(os_error_text(err), err); }

}  // namespace fw
