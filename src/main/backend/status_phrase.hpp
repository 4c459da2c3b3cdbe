#pragma once
#include <string_view>
namespace ostrilon::backend {
// The reason phrase the IANA HTTP status code registry gives `code`, or
// "<unknown status code>".
std::string_view status_phrase(long code);
}  // namespace ostrilon::backend
