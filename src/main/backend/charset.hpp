// Turning an HTTP reply body into text the way browsers do: the charset
// named by Content-Type, overridden by a byte-order mark, with malformed
// bytes replaced rather than refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrilon::backend::charset {

// The canonical name of an encoding label ("latin1" -> "windows-1252"), or
// nothing for a label that names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding that a Content-Type header value declares, falling back to
// UTF-8 when there is no header, no charset parameter, a value that is not
// plain visible ASCII, or an unknown label.
std::string_view encoding_from_content_type(const std::optional<std::string>& header);

// Decodes `body` with `encoding`, letting a leading byte-order mark
// (UTF-8, UTF-16BE, UTF-16LE) override it; the mark is dropped.
std::string decode(std::string_view body, std::string_view encoding);

}  // namespace ostrilon::backend::charset
