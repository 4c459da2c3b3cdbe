// Saving a file the page hands to the user: the name the save dialog
// proposes, and the write that puts the bytes where the user chose. Nothing
// here knows GTK or WebKit; the download adapter (download_gtk.cpp) uses it.
#pragma once

#include "result.hpp"

#include <string>
#include <string_view>

namespace fw {

// What a download is called when the page's name leaves nothing usable.
inline constexpr std::string_view kFallbackFileName = "download";

// The longest name a Linux file system takes for one path component, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A name the page suggested, made fit to propose as one file in a folder:
// "/" becomes "_" (a name is never a path), control characters go, as do
// blanks around the name and dots in front of it (no hidden file, no "." or
// ".."); malformed UTF-8 becomes U+FFFD, since the dialog shows UTF-8 only;
// a name longer than kMaxFileNameBytes keeps its extension and loses the end
// of its stem. `fallback` when nothing is left.
std::string clean_file_name(std::string_view suggested, std::string_view fallback = kFallbackFileName);

// Puts the whole content of the file `source` at `target` through
// copy_file_atomically (atomic_write.hpp): `target` is never seen half
// written, a link is written through, an existing file keeps its permission
// bits. Fails with the system's message; on failure no hidden file is left.
Result<void> save_file_atomically(const std::string& target, const std::string& source);

}  // namespace fw
