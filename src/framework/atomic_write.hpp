// Replacing a file so that it is never seen half written: the new content goes
// to a hidden file beside the target, is flushed to disk, and is renamed over
// the target; the folder is flushed after it. Callers word the failure their
// own way from the error code.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace fw {

// Puts exactly `bytes` at `target`, creating it or replacing it.
//
// - A new file gets 0666 less the umask. A replaced file keeps its permission
//   bits (set-user-ID and set-group-ID do not carry over to new content) and,
//   where the process may give it, its owner and group.
// - A `target` that is a symbolic link is written through: the file it names
//   is replaced, the link stays. A dangling link is replaced itself.
// - A directory is refused (EISDIR); so is an existing file the process may
//   not write, although the rename alone would need only the folder's right.
// - Where the folder forbids creating a file but the existing target may be
//   written, the target is rewritten in place instead; a failure then leaves
//   it as far as it was written.
//
// Returns an empty code, or the failure's; on failure no hidden file is left
// and, but for the in-place case, `target` is as it was.
std::error_code write_file_atomically(const std::string& target, std::string_view bytes);

// The same with the rest of the open file `source` (read from its current
// offset) as the new content.
std::error_code copy_file_atomically(const std::string& target, int source);

}  // namespace fw
