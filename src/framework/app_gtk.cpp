// The window of the application: one GTK window holding one web view that
// shows the app's pages through its own URL scheme, the navigation policy
// that keeps the window on them, and the event loop. The channel, the scheme
// and the desktop services are adapters of their own (see app_gtk.hpp).
#include "app_gtk.hpp"

#include "gpu.hpp"
#include "navigation.hpp"
#include "runtime.hpp"
#include "text/text.hpp"

#include <asio/post.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

namespace fw {

struct Builder::Impl {
  std::string key;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler handler;
};

namespace {

// Local storage and cookies hold the user's session, so the folder is the
// user's alone whatever the umask says.
std::string private_dir(const char* base, const std::string& name) {
  std::string dir = std::string(base) + "/" + name;
  g_mkdir_with_parents(dir.c_str(), 0700);
  chmod(dir.c_str(), 0700);
  return dir;
}

// WebKit's helper processes (network and web processes) are children of the
// app, named by WebKit.
std::vector<pid_t> webkit_helpers() {
  std::vector<pid_t> out;
  pid_t self = getpid();
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return out;
  while (const char* name = g_dir_read_name(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    gchar* stat = nullptr;
    if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
    std::string_view st(stat);
    auto open = st.find('('), close = st.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close + 4 < st.size()) {
      std::string_view comm = st.substr(open + 1, close - open - 1);
      long ppid = std::strtol(stat + close + 4, nullptr, 10);
      if (ppid == self && comm.substr(0, 6) == "WebKit") out.push_back(static_cast<pid_t>(std::atol(name)));
    }
    g_free(stat);
  }
  g_dir_close(proc);
  return out;
}

void wait_for_webkit_helpers(std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  std::vector<pid_t> left = webkit_helpers();
  while (!left.empty() && std::chrono::steady_clock::now() < end) {
    // Let WebKit see its connections close and finish its own clean-up.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::vector<pid_t> still;
    for (pid_t pid : left) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) still.push_back(pid);
    }
    left.swap(still);
    if (!left.empty()) g_usleep(20000);
  }
}

ChannelCore::Config channel_config(const AppContext& context, std::string key,
                                   std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler) {
  ChannelCore::Config c;
  c.names = context.names;
  c.key = std::move(key);
  c.window_label = context.windows.empty() ? std::string() : context.windows.front().label;
  c.acl = context.acl;
  c.scopes = context.scopes;
  c.plugins = std::move(plugins);
  c.handler = std::move(handler);
  c.global_api = context.global_api;
  return c;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(target, app.context().names.scheme)) {
    return FALSE;
  }
  // The window never leaves the app, and nothing asked for here goes to the
  // desktop either. This signal does not say which frame asked, and WebKit
  // counts a script's navigation inside a click handler as a user gesture,
  // so a previewed page could otherwise send any address (with whatever it
  // read into it) to the system's browser on the user's first click. The
  // app's own outside links reach the desktop through the link opener's
  // open command, which only the app's own top page can call.
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// WebKit's own dialogs: confirm and prompt stay on WebKit's (their callers
// need the answer before they go on, and automation can answer them), let
// through only where the allow list grants the dialog command; one not
// granted is answered no (confirm) or null (prompt) without a dialog. An alert the page script
// did not replace (a subframe's) gets the host's own message dialog, which
// leaves the page running.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  ChannelCore& core = app.channel();
  if (!core.has_plugin("dialog")) return FALSE;
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    if (core.granted("plugin:dialog|confirm", app.showing_own_page())) return FALSE;
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    if (core.granted("plugin:dialog|prompt", app.showing_own_page())) return FALSE;
    webkit_script_dialog_prompt_set_text(dialog, nullptr);
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    if (core.granted("plugin:dialog|message", app.showing_own_page())) {
      show_message_dialog(app.window(), webkit_script_dialog_get_message(dialog), "", false, nullptr);
    }
    return TRUE;
  }
  return FALSE;
}

// The narrowed font lists go to the top frame of our own pages, as a user
// style sheet: it is there before the page's first style, and the page's
// rules still decide which property is used where.
void add_font_style(WebKitWebView* view, const std::string& css, const std::string& origin) {
  if (css.empty()) return;
  std::string allow = origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
  webkit_user_style_sheet_unref(sheet);
}

#ifdef FW_AUTOMATION
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* self = static_cast<GtkApp*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context().identity.product_name.c_str());
  const SemVer& v = self->context().identity.parsed_version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one window the app has.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                     return static_cast<GtkApp*>(q)->view();
                   }),
                   self);
}
#endif

}  // namespace

GtkApp::GtkApp(AppContext context, StateRegistry states, std::string key, std::vector<std::unique_ptr<Plugin>> plugins,
               InvokeHandler handler)
    : context_(std::move(context)),
      states_(std::move(states)),
      channel_(channel_config(context_, std::move(key), std::move(plugins), std::move(handler)), this) {
#ifdef FW_AUTOMATION
  channel_.set_hook(&automation_dialog_hook);
#endif
}

bool GtkApp::showing_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && channel_.is_own_page(uri);
}

std::string GtkApp::run() {
  if (context_.windows.empty()) return "the application configures no window";
  const WindowConfig& window = context_.windows.front();
  // Asking the font configuration takes a few milliseconds; it runs while
  // GTK and WebKit start, and is needed only once the page loads.
  std::future<std::string> font_style;
  if (!context_.font_stacks.empty()) {
    try {
      font_style = std::async(std::launch::async, [stacks = context_.font_stacks]() {
        return font_stack_style(stacks, installed_fonts());
      });
    } catch (const std::system_error&) {
      // No thread to spare: the page keeps its own font lists.
    }
  }
  g_set_prgname(context_.identity.identifier.c_str());  // the window's app id: the desktop file's name
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";

  GRef<WebKitWebContext> web = make_context();
  make_view(web.get());
  make_window(window);
  watch_parked_texts();

  if (font_style.valid()) add_font_style(view_, font_style.get(), context_.names.origin());
  webkit_web_view_load_uri(view_, app_url(context_.names.origin(), window.url).c_str());
  if (window.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_main();
  // The window is gone. Letting go of the context closes WebKit's helper
  // processes; the network process writes the page's local storage and
  // cookies out as it ends, so the app waits for it (within a bound) rather
  // than ending first and leaving a quick restart to read stale data.
  view_ = nullptr;
  web.reset();
  wait_for_webkit_helpers(std::chrono::seconds(5));
  return "";
}

GRef<WebKitWebContext> GtkApp::make_context() {
  std::string slug = text::folder_slug(context_.identity.product_name);
  std::string data_dir = private_dir(g_get_user_data_dir(), slug);
  std::string cache_dir = private_dir(g_get_user_cache_dir(), slug);
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
#ifdef FW_AUTOMATION
  // Under test the page must never leave the machine (the shell links a
  // hosted font): everything but loopback goes to a proxy on a closed
  // loopback port and fails at once, while loopback fakes stay reachable.
  const char* loopback[] = {"localhost", "127.0.0.1", "::1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", loopback);
  webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
#endif
  GRef<WebKitWebContext> web(webkit_web_context_new_with_website_data_manager(data.get()));
  register_scheme(web.get(), *this);
  connect_downloads(web.get(), *this);
#ifdef FW_AUTOMATION
  webkit_web_context_set_automation_allowed(web.get(), TRUE);
  g_signal_connect(web.get(), "automation-started", G_CALLBACK(&on_automation_started), this);
#endif
  return web;
}

void GtkApp::make_view(WebKitWebContext* web) {
#ifdef FW_AUTOMATION
  constexpr gboolean automated = TRUE;
#else
  constexpr gboolean automated = FALSE;
#endif
  GRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  connect_channel(ucm.get(), *this);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm.get(),
                                       "is-controlled-by-automation", automated, nullptr));
  if (!has_graphics_device()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&on_script_dialog), this);
}

void GtkApp::make_window(const WindowConfig& window) {
  const Icon& icon = context_.default_icon;
  if (icon.rgba && icon.width > 0 && icon.height > 0) {
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                    icon.width * 4, nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(win);
  gtk_window_set_title(window_, window.title.c_str());
  gtk_window_set_default_size(window_, window.width, window.height);
  GdkGeometry hints{};
  int mask = 0;
  if (window.min_width || window.min_height) {
    hints.min_width = window.min_width.value_or(0);
    hints.min_height = window.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (window.max_width || window.max_height) {
    hints.max_width = window.max_width.value_or(G_MAXSHORT);
    hints.max_height = window.max_height.value_or(G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window_, window.resizable);
  gtk_window_set_decorated(window_, window.decorations);
  gtk_window_set_deletable(window_, window.closable);
  gtk_window_set_accept_focus(window_, window.focusable);
  if (window.x && window.y) gtk_window_move(window_, *window.x, *window.y);
  if (window.maximized) gtk_window_maximize(window_);
  if (window.fullscreen) gtk_window_fullscreen(window_);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  // The view asks to close (automation closing the window): the app ends as
  // when the user closes it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   win);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<GtkApp*>(p)->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  if (!window.maximizable || !window.minimizable) {
    g_signal_connect(win, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer q) {
                       auto* cfg = static_cast<const WindowConfig*>(q);
                       int f = GDK_FUNC_ALL;
                       if (!cfg->maximizable) f |= GDK_FUNC_MAXIMIZE;  // with ALL, listed ones are removed
                       if (!cfg->minimizable) f |= GDK_FUNC_MINIMIZE;
                       gdk_window_set_functions(gtk_widget_get_window(w), static_cast<GdkWMFunction>(f));
                     }),
                     const_cast<WindowConfig*>(&window));
  }
}

void GtkApp::watch_parked_texts() {
  // Parked texts nobody fetched (the page went away meanwhile) are dropped,
  // on the blocking pool, since freeing megabytes takes a while.
  g_timeout_add_seconds(
      15,
      +[](gpointer q) -> gboolean {
        auto* core = static_cast<ChannelCore*>(q);
        asio::post(Runtime::shared().blocking(), [core]() { core->expire(); });
        return G_SOURCE_CONTINUE;
      },
      &channel_);
}

Builder::Builder() : impl_(std::make_unique<Impl>()) { impl_->key = generate_channel_key(); }
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  impl_->plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

std::string Builder::run(AppContext context) {
  if (!impl_) return "the application has already run";
  // Command tasks may still hold the handle after the loop ends, and the
  // process exits right after; the app object is never torn down.
  auto* app = new GtkApp(std::move(context), states_, std::move(impl_->key), std::move(impl_->plugins),
                         std::move(impl_->handler));
  impl_.reset();
  return app->run();
}

}  // namespace fw
