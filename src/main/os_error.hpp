// The system's description of an operating-system error, as the page sees it:
// "No such file or directory (os error 2)". Always English: GTK sets the
// user's locale at start-up and the page's texts must not change with it.
#pragma once

#include <string>

namespace ostrilon {

std::string os_error_text(int err);

// Texts for failures the host raises itself rather than the kernel.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace ostrilon
