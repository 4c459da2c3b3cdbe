// The windowed application, split by what each adapter carries:
//   app_gtk.cpp      the window and its web view, the event loop (GtkApp::run)
//   channel_gtk.cpp  script messages in and replies out, to and from the core
//   scheme_gtk.cpp   the app's URL scheme: embedded assets and the side channel
//   desktop_gtk.cpp  the desktop services commands use (save dialog, reveal,
//                    sidecar path) and the main-thread helpers
//   download_gtk.cpp downloads the page starts: the save dialog, then the
//                    bytes put in place atomically
//   plugins_gtk.cpp  the shell, dialog and clipboard plugins
// The protocol itself lives in channel_core.hpp, which knows no GTK.
#pragma once

#include "app.hpp"
#include "channel_core.hpp"
#include "gtk_support.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace fw {

class GtkApp : public AppHandle {
 public:
  GtkApp(AppContext context, StateRegistry states, std::string key, std::vector<std::unique_ptr<Plugin>> plugins,
         InvokeHandler handler);

  // AppHandle (desktop_gtk.cpp).
  const StateRegistry& states() const override { return states_; }
  void save_dialog(const std::string& title, const std::string& suggested_name,
                   std::function<void(std::string)> done) override;
  void reveal_in_file_manager(const std::string& path, std::function<void(std::string)> done) override;
  std::string file_manager_name() const override;
  std::string sidecar_path(const std::string& name) const override;

  // Opens the window and runs the event loop until it closes.
  std::string run();

  const AppContext& context() const { return context_; }
  ChannelCore& channel() { return channel_; }
  // The window's web view; null before run() made it and after it ended.
  WebKitWebView* view() const { return view_; }
  // The window, for dialogs to sit on; null before run() made it and once it
  // is closed. Main thread only.
  GtkWindow* window() const { return window_; }
  // Whether the view shows one of the app's own pages.
  bool showing_own_page() const;

 private:
  // The pieces run() puts together: the web context (data folders, the
  // scheme, downloads), the view in it, the window around the view, and the
  // timer that drops parked texts nobody fetched.
  GRef<WebKitWebContext> make_context();
  void make_view(WebKitWebContext* web);
  void make_window(const WindowConfig& window);
  void watch_parked_texts();

  AppContext context_;
  StateRegistry states_;
  ChannelCore channel_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkWindow* window_ = nullptr;
};

// channel_gtk.cpp: registers the script message handler and injects the page
// scripts into the top frame of the app's own origin.
void connect_channel(WebKitUserContentManager* ucm, GtkApp& app);

// scheme_gtk.cpp: serves the app's scheme from the embedded assets and the
// core's side channel.
void register_scheme(WebKitWebContext* web, GtkApp& app);

// download_gtk.cpp: honours the downloads the app's own page starts (the
// user picks the place) and cancels every other.
void connect_downloads(WebKitWebContext* web, GtkApp& app);

#ifdef FW_AUTOMATION
// desktop_gtk.cpp, end-to-end build only: lets a test see and answer the
// host's own dialogs (message, question and save dialogs) and read the
// clipboard, through commands of the channel.
bool automation_dialog_hook(Invocation& call);
#endif

}  // namespace fw
