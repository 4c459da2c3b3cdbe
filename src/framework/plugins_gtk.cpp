// The shell plugin (opening outside links with the desktop, and no program
// execution at all), the dialog plugin (native message and yes/no
// dialogs beside the page; the page's alert shows a message dialog that
// leaves the page running, its confirm and prompt stay on WebKit's own
// dialogs) and the clipboard plugin (the page's writeText on the desktop's
// clipboard).
#include "app.hpp"
#include "app_gtk.hpp"
#include "args.hpp"
#include "framework/page_scripts.hpp"  // generated from scripts/*.js
#include "gtk_support.hpp"
#include "navigation.hpp"
#include "runtime.hpp"

#include <asio/post.hpp>

namespace fw {

namespace {

// The text argument `key` of a plugin call, or nullopt with the call
// rejected by the shared decoder, in the words of the app's own commands.
std::optional<std::string> text_arg(Invocation& call, const std::string& command, const char* key) {
  auto args = args_from_payload(call.payload);
  std::string value;
  if (args) {
    ArgReader r(command, *args);
    if (r.text(key, value)) return value;
    call.resolver->reject(r.error());
  } else {
    call.resolver->reject(args.error());
  }
  return std::nullopt;
}

constexpr const char* kProgramNotAllowed = "program not allowed on the configured shell scope: ";
constexpr const char* kOpenNotAllowed = "address not allowed to be opened: ";

class ShellPlugin : public Plugin {
 public:
  std::string name() const override { return "shell"; }

  std::vector<std::string> global_api_scripts() const override { return {page_script::shell_api}; }
  std::vector<std::string> page_scripts() const override { return {page_script::link_opener}; }

  bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>&) override {
    if (command == "open") {
      auto path = text_arg(call, command, "path");
      if (!path) return true;
      if (!is_external_link(*path)) {
        call.resolver->reject(kOpenNotAllowed + *path);
        return true;
      }
      auto resolver = call.resolver;
      asio::post(Runtime::shared().blocking(), [resolver, uri = *path]() {
        std::string err = open_with_default_handler(uri);
        if (err.empty())
          resolver->resolve("null");
        else
          resolver->reject(err);
      });
      return true;
    }
    if (command == "execute" || command == "spawn") {
      // No program is in scope: whatever is named is refused.
      const Json& j = call.payload.json;
      std::string program;
      if (!call.payload.is_raw && j.is_object() && j.contains("program") && j["program"].is_string()) {
        program = j["program"].get<std::string>();
      }
      call.resolver->reject(kProgramNotAllowed + program);
      return true;
    }
    return false;
  }
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  std::vector<std::string> global_api_scripts() const override { return {page_script::dialog_api}; }
  std::vector<std::string> page_scripts() const override { return {page_script::dialogs}; }

  bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>&) override {
    if (command != "message" && command != "confirm") return false;
    auto message = text_arg(call, command, "message");
    if (!message) return true;
    std::string title;
    const Json& j = call.payload.json;
    if (j.contains("title") && j["title"].is_string()) title = j["title"].get<std::string>();
    bool ask = command == "confirm";
    auto resolver = call.resolver;
    auto* app = dynamic_cast<GtkApp*>(call.app);
    run_on_main([app, resolver, ask, message = *message, title]() {
      show_message_dialog(app ? app->window() : nullptr, message, title, ask, [resolver, ask](bool yes) {
        if (ask)
          resolver->resolve(yes ? "true" : "false");
        else
          resolver->resolve("null");
      });
    });
    return true;
  }
};

class ClipboardPlugin : public Plugin {
 public:
  std::string name() const override { return "clipboard"; }

  std::vector<std::string> page_scripts() const override { return {page_script::clipboard}; }

  bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>&) override {
    if (command != "write_text") return false;
    auto text = text_arg(call, command, "text");
    if (!text) return true;
    auto resolver = call.resolver;
    run_on_main([resolver, text = std::move(*text)]() {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      // Left with the desktop's clipboard manager, where there is one, so
      // the text outlives the app.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      resolver->resolve("null");
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }
std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace fw
