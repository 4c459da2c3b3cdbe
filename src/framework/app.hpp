// The application object of our desktop framework: the builder that collects
// plugins, managed state and the command handler, and the context value that
// describes the application (identity, the names of its scheme and channel,
// windows, allow list, URL scopes, embedded assets, icon). Running opens the
// window and hands the main thread to the GTK event loop.
//
// The framework's rooms: channel_core.hpp holds the protocol between page
// and host with no engine in it; the *_gtk.cpp files only carry it to GTK and
// WebKit (app_gtk.hpp lists them); scripts/*.js are the page scripts, embedded
// at build time; acl, url_pattern, assets, runtime and http_* are the pieces
// the core and the plugins are made of. args.hpp decodes every command's
// arguments (the app's and the plugins'), result.hpp is the value-or-error
// type at module boundaries, and the text helpers live in src/text, which
// the framework and the application share.
#pragma once

#include "font_stack.hpp"
#include "ipc.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// Parses a Semantic Versioning 2.0.0 text; nullopt when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);

struct Identity {
  std::string product_name;
  std::string version;
  SemVer parsed_version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "app";
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focusable = true, visible = true, decorations = true;
  bool fullscreen = false, maximized = false, transparent = false, incognito = false;
};

// One grant of a plugin command ("plugin:NAME|CMD") to local pages of the
// windows whose labels match `windows` (glob patterns).
struct AclEntry {
  std::string command;
  bool local = true;
  std::vector<std::string> windows;
  std::optional<std::size_t> scope;  // index into AppContext::scopes
};

struct UrlScope {
  std::vector<std::string> allow;  // URL patterns
  std::vector<std::string> deny;
};

// Read-only map from asset path ("/index.html") to its compressed bytes.
class AssetStore {
 public:
  virtual ~AssetStore() = default;
  // The decompressed bytes, or nullopt when absent or undecodable.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view path) const = 0;
};

struct Icon {
  int width = 0, height = 0;
  const uint8_t* rgba = nullptr;  // width*height*4 bytes
};

// The names by which the page and the host know each other. The framework has
// none of its own: each application chooses them (the defaults are neutral
// ones for demos and tests).
struct ChannelNames {
  std::string scheme = "app";                 // pages live at SCHEME://localhost/
  std::string message_handler = "appIpc";     // the script message handler the bridge posts to
  std::string key_header = "X-App-Key";       // carries the launch key with an uploaded text
  std::string bridge_object = "__APP_IPC__";  // window.NAME: the hidden bridge
  std::string api_object = "__APP__";         // window.NAME: the global script API object

  std::string origin() const { return scheme + "://localhost"; }
};

struct AppContext {
  Identity identity;
  ChannelNames names;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string dev_url;  // only a development build loads from here
  std::vector<std::string> icon_files;
  bool global_api = true;  // inject the global script API object
  std::optional<std::string> csp;
  std::vector<AclEntry> acl;
  std::vector<UrlScope> scopes;
  std::shared_ptr<const AssetStore> assets;
  Icon default_icon;
  // Font lists the page reads from custom properties; the window narrows
  // them to the installed families (font_stack.hpp) before the page loads.
  std::vector<FontStack> font_stacks;
};

// A plugin offers commands named "plugin:NAME|CMD" and may add page scripts.
// The framework consults the allow list before handing a call to a plugin.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;  // "shell", "http", "dialog"
  // Page scripts are function expressions, each called with the page's
  // names ({"api": ..., "bridge": ...}: the global API object and the bridge
  // under window).
  // Scripts that add this plugin's module to the global API object; each
  // runs only when that object exists. Injected after the framework's own.
  virtual std::vector<std::string> global_api_scripts() const { return {}; }
  // The plugin's own page scripts (link opener, dialog replacements).
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Handles "plugin:NAME|CMD" (`command` is CMD). `scopes` are the URL scopes
  // of the allow-list entries that covered the call. Returns false when the
  // plugin has no such command (the framework then answers not found).
  // Called on a runtime worker thread with `call.payload.json` parsed; it
  // must not block (hand long work to the blocking pool), and GTK work goes
  // to the main thread.
  virtual bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>& scopes) = 0;
};

class Builder {
 public:
  // Draws the per-launch channel key from the OS random source; throws
  // std::runtime_error when it cannot.
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> p);

  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.manage<T>(std::move(state));
    return *this;
  }

  // The handler runs on the GTK main thread, with the page's argument as
  // unparsed text in `payload.json_text` (empty when the page sent none); it
  // only starts a task and returns.
  Builder& invoke_handler(InvokeHandler handler);

  // Opens the windows and runs the event loop until the last window closes.
  // Returns an empty string on a normal end, else the failure text.
  std::string run(AppContext context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  StateRegistry states_;
};

// The plugins an application may register, each with default settings.
std::unique_ptr<Plugin> shell_plugin();
std::unique_ptr<Plugin> http_plugin();
// Also lets the page's prompt through where "plugin:dialog|prompt" is
// granted (as confirm is with "plugin:dialog|confirm").
std::unique_ptr<Plugin> dialog_plugin();
// "write_text" {text}: puts the text on the desktop's clipboard; its page
// script makes navigator.clipboard.writeText use it.
std::unique_ptr<Plugin> clipboard_plugin();

}  // namespace fw
