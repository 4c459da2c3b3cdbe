// Showing a folder in the desktop's file manager without waiting on it.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1) to
// show the folder selected in its parent, asynchronously: the caller hears
// back once the request is out and answered, or once it is clear there is
// no file manager to ask, never after seconds spent on a blocked thread.
// Without one, the desktop's default handler for folders opens it instead.
#pragma once

#include <functional>
#include <string>

namespace fw {

struct RevealOptions {
  // How long the file manager may take to answer. One that does not answer
  // in time has the request all the same, so that counts as started.
  int timeout_ms = 10000;
  // Opens the folder with the default handler; calls `done` with "" or the
  // failure. Tests replace it so that no real program is started.
  std::function<void(const std::string& uri, std::function<void(std::string)> done)> fallback;
};

// Starts showing `path`. `done` runs exactly once, in the thread-default
// main context of the caller (which must be running), with "" when the
// reveal has started or the reason it could not be started.
void reveal_folder(const std::string& path, std::function<void(std::string)> done, RevealOptions options = {});

}  // namespace fw
