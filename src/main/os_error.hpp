// Texts for failures the host raises itself rather than the kernel; the
// kernel's own are fw::os_error_text (framework/os_error.hpp).
#pragma once

#include "framework/os_error.hpp"

namespace ostrilon {

inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace ostrilon
