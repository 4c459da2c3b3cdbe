// Small helpers the GTK pieces of the framework share.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace fw {

// Runs `f` on the GTK main thread: at once when called there, else from the
// main loop soon after.
void run_on_main(std::function<void()> f);

// The application's window, for dialogs to sit on; null before it exists.
// Main thread only.
GtkWindow* app_window();

// Opens `uri` with the desktop's default handler. Returns "" or the error.
std::string open_with_default_handler(const std::string& uri);

}  // namespace fw
