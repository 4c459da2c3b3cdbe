// The shell plugin (opening outside links with the desktop, and no program
// execution at all) and the dialog plugin (native message and yes/no
// dialogs, and the page's alert/confirm on WebKit's own dialogs).
#include "app.hpp"
#include "args.hpp"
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

  std::vector<std::string> global_api_scripts() const override {
    return {R"JS((function () {
  var api = window.__OSTRILON__, ipc = window.__OSTRILON_IPC__;
  if (!api || !ipc) return;
  api.shell = Object.freeze({
    open: function (path) { return ipc.invoke('plugin:shell|open', { path: String(path) }); }
  });
})();)JS"};
  }

  // Links with target="_blank" to the outside world open in the desktop's
  // handler instead of a window we would not show.
  std::vector<std::string> page_scripts() const override {
    return {R"JS((function () {
  var ipc = window.__OSTRILON_IPC__;
  if (!ipc) return;
  var outside = /^(https?:\/\/|mailto:|tel:)/;
  function listen() {
    if (!document.body) return;
    document.body.addEventListener('click', function (ev) {
      var el = ev.target;
      while (el && !(el.nodeType === 1 && el.localName === 'a')) el = el.parentNode;
      if (!el) return;
      var href = typeof el.href === 'string' ? el.href : el.getAttribute('href');
      if (href && outside.test(href) && el.target === '_blank') {
        ev.preventDefault();
        ipc.invoke('plugin:shell|open', { path: href }).catch(function (e) { console.error(e); });
      }
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', listen, { once: true });
  else listen();
})();)JS"};
  }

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
        if (err.empty()) resolver->resolve("null");
        else resolver->reject(err);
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
  struct Pending {
    std::shared_ptr<Resolver> resolver;
    bool ask;
  };
  static void on_response(GtkDialog* d, gint response, gpointer p) {
    auto* st = static_cast<Pending*>(p);
    if (st->ask) st->resolver->resolve(response == GTK_RESPONSE_YES ? "true" : "false");
    else st->resolver->resolve("null");
    gtk_widget_destroy(GTK_WIDGET(d));
  }

 public:
  std::string name() const override { return "dialog"; }

  std::vector<std::string> global_api_scripts() const override {
    return {R"JS((function () {
  var api = window.__OSTRILON__, ipc = window.__OSTRILON_IPC__;
  if (!api || !ipc) return;
  function opts(message, o) {
    var a = { message: String(message) };
    if (o && o.title !== undefined) a.title = String(o.title);
    return a;
  }
  api.dialog = Object.freeze({
    message: function (message, o) { return ipc.invoke('plugin:dialog|message', opts(message, o)); },
    confirm: function (message, o) { return ipc.invoke('plugin:dialog|confirm', opts(message, o)); }
  });
})();)JS"};
  }

  // alert and confirm stay on WebKit's own script dialogs (native, and
  // answerable by automation); the host lets them through only when the
  // allow list grants the dialog commands. alert returns at once and shows
  // its dialog right after; confirm blocks the caller until answered.
  std::vector<std::string> page_scripts() const override {
    return {R"JS((function () {
  var nativeAlert = window.alert, nativeConfirm = window.confirm, later = window.setTimeout;
  function text(args) { return args.length ? String(args[0]) : ''; }
  window.alert = function (message) {
    var t = text(arguments);
    later(function () { nativeAlert.call(window, t); }, 0);
  };
  window.confirm = function (message) { return nativeConfirm.call(window, text(arguments)) === true; };
})();)JS"};
  }

  bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>&) override {
    if (command != "message" && command != "confirm") return false;
    auto message = text_arg(call, command, "message");
    if (!message) return true;
    std::string title;
    const Json& j = call.payload.json;
    if (j.contains("title") && j["title"].is_string()) title = j["title"].get<std::string>();
    bool ask = command == "confirm";
    auto resolver = call.resolver;
    run_on_main([resolver, ask, message = *message, title]() {
      GtkWidget* dlg = gtk_message_dialog_new(app_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                              ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
      g_signal_connect_data(dlg, "response", G_CALLBACK(&DialogPlugin::on_response),
                            new Pending{resolver, ask},
                            [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, G_CONNECT_DEFAULT);
      gtk_widget_show(dlg);
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace fw
