// Log lines on standard output. One write per line under a lock, so lines of
// tasks running side by side never interleave.
#pragma once

#include <string_view>

namespace ostrilon {

void log_line(std::string_view line);        // standard output
void log_error_line(std::string_view line);  // standard error

}  // namespace ostrilon
