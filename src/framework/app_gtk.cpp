// The windowed application: one GTK window holding one web view that shows
// the embedded web UI through the app's own URL scheme, and the command
// channel between that page and the host.
#include "acl.hpp"
#include "app.hpp"
#include "assets.hpp"
#include "channel.hpp"
#include "gtk_support.hpp"
#include "navigation.hpp"
#include "runtime.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <climits>
#include <cstdio>
#include <deque>
#include <thread>
#include <tuple>

namespace fw {

struct Builder::Impl {
  std::string key;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler handler;
};

namespace {

GtkWindow* g_window = nullptr;

constexpr const char* kUploadMissing = "the call's arguments are no longer available";

// Replies of calls that carried a wrong key. WebKit settles a call whose
// reply is released, so they are held instead and the caller waits forever;
// only past this many is the oldest let go, so a flood cannot grow the host
// without bound. Main thread only.
constexpr std::size_t kHeldReplies = 4096;
std::deque<WebKitScriptMessageReply*> g_unanswered;

void never_answer(WebKitScriptMessageReply* reply) {
  g_unanswered.push_back(webkit_script_message_reply_ref(reply));
  if (g_unanswered.size() > kHeldReplies) {
    webkit_script_message_reply_unref(g_unanswered.front());
    g_unanswered.pop_front();
  }
}

// Uploads that carried a wrong key are held unanswered too, for the same
// reason and with the same bound. Main thread only.
std::deque<WebKitURISchemeRequest*> g_unanswered_uploads;

void never_answer(WebKitURISchemeRequest* req) {
  g_unanswered_uploads.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req)));
  if (g_unanswered_uploads.size() > kHeldReplies) {
    g_object_unref(g_unanswered_uploads.front());
    g_unanswered_uploads.pop_front();
  }
}

// Answers a scheme request with `text`, which the stream reads in place.
// Giving megabytes back to the allocator can take milliseconds, so a large
// text is freed on the blocking pool once WebKit lets go of it.
void finish_with_text(WebKitURISchemeRequest* req, std::unique_ptr<std::string> text, const char* type) {
  auto* owned = text.release();
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer v) {
                                           auto* t = static_cast<std::string*>(v);
                                           if (t->size() <= kParkAbove) {
                                             delete t;
                                             return;
                                           }
                                           asio::post(Runtime::shared().blocking(), [t]() { delete t; });
                                         },
                                         owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(b)));
  webkit_uri_scheme_response_set_content_type(resp, type);
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(b);
}

void finish_not_found(WebKitURISchemeRequest* req) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(resp, "text/plain");
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

std::string take_string(JSCValue* obj, const char* name, bool* present = nullptr) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  bool is_string = v && jsc_value_is_string(v);
  if (is_string) {
    // As bytes, not a C string: a NUL inside must not cut the text short
    // ("read_file\0" is no command name, and a key with a tail is no key).
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (present) *present = is_string;
  if (v) g_object_unref(v);
  return out;
}

// Answers one page call. The reply object belongs to the main thread, so
// every answer hops there; whichever answer comes first is the one sent. A
// large answer is parked (on the answering thread) and the reply only names
// it, so the main thread never turns megabytes into a JavaScript string.
class ReplyResolver : public Resolver {
 public:
  ReplyResolver(WebKitScriptMessageReply* reply, JSCContext* ctx, ParkedTexts* parked)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))), parked_(parked) {}

  ~ReplyResolver() override {
    if (!answered_.exchange(true)) post(nullptr);  // release without answering
  }

  void resolve(std::string json_text) override {
    if (json_text.size() > kParkAbove) {
      if (auto bytes = byte_array_bytes(json_text)) {
        if (answered_.exchange(true)) return;
        json_text = std::string();
        post(new std::string(parked_envelope(parked_->park(std::move(*bytes)), true)));
        return;
      }
    }
    answer(ok_envelope(json_text));
  }
  void reject(std::string message) override { answer(error_envelope(message)); }

 private:
  struct Job {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    std::string* text;  // null: release only
  };

  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    if (envelope.size() > kParkAbove) envelope = parked_envelope(parked_->park(std::move(envelope)));
    post(new std::string(std::move(envelope)));
  }

  void post(std::string* text) {
    auto* job = new Job{reply_, ctx_, text};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          if (j->text) {
            JSCValue* v = jsc_value_new_string(j->ctx, j->text->c_str());
            webkit_script_message_reply_return_value(j->reply, v);
            g_object_unref(v);
          }
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
          auto* j = static_cast<Job*>(p);
          webkit_script_message_reply_unref(j->reply);
          g_object_unref(j->ctx);
          delete j->text;
          delete j;
        });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  ParkedTexts* parked_;
  std::atomic<bool> answered_{false};
};

// Lower-case name for folders: "Ostrilon AI" -> "ostrilon-ai".
std::string folder_slug(const std::string& name) {
  std::string s;
  for (unsigned char c : name) {
    if (std::isalnum(c)) s.push_back(static_cast<char>(std::tolower(c)));
    else if (!s.empty() && s.back() != '-') s.push_back('-');
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s.empty() ? "app" : s;
}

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

class GtkApp : public AppHandle {
 public:
  GtkApp(AppContext ctx, StateRegistry states, std::string key, std::vector<std::unique_ptr<Plugin>> plugins,
         InvokeHandler handler)
      : context_(std::move(ctx)),
        states_(std::move(states)),
        acl_(context_.acl),
        key_(std::move(key)),
        plugins_(std::move(plugins)),
        handler_(std::move(handler)) {}

  const StateRegistry& states() const override { return states_; }

  void save_dialog(const std::string& title, const std::string& suggested_name,
                   std::function<void(std::string)> done) override {
    run_on_main([title, suggested_name, done = std::move(done)]() mutable {
      GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), g_window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                   GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), suggested_name.c_str());
      gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
      auto* cb = new std::function<void(std::string)>(std::move(done));
      g_signal_connect_data(
          dlg, "response",
          G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
            auto* f = static_cast<std::function<void(std::string)>*>(p);
            std::string chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                chosen = name;
                g_free(name);
              }
            }
            gtk_widget_destroy(GTK_WIDGET(d));
            // The caller waits on its own thread, never on the main loop or
            // a runtime worker.
            std::thread([f = std::move(*f), chosen]() { f(chosen); }).detach();
          }),
          cb, [](gpointer p, GClosure*) { delete static_cast<std::function<void(std::string)>*>(p); },
          G_CONNECT_DEFAULT);
      gtk_widget_show(dlg);
    });
  }

  std::string reveal_in_file_manager(const std::string& path) override {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return "not an absolute path: " + path;
    std::string uri_s = uri;
    g_free(uri);
    GError* err = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
      const char* uris[] = {uri_s.c_str(), nullptr};
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      g_object_unref(bus);
      if (r) {
        g_variant_unref(r);
        return "";
      }
    }
    if (err) g_clear_error(&err);
    // No file manager on the bus: let the desktop open the folder itself.
    return open_with_default_handler(uri_s);
  }

  std::string file_manager_name() const override { return "Files"; }

  std::string sidecar_path(const std::string& name) const override {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string self(buf, static_cast<std::size_t>(n));
    auto slash = self.rfind('/');
    if (slash == std::string::npos) return "";
    return self.substr(0, slash + 1) + name;
  }

  std::string run();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_scheme(WebKitURISchemeRequest* req, gpointer self);
  void on_parked(WebKitURISchemeRequest* req, std::string_view rest);
  bool from_own_page(WebKitURISchemeRequest* req) const;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
#ifdef FW_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
#endif

  Invocation make_call(const std::string& cmd, std::shared_ptr<Resolver> resolver);
  void dispatch_app(const std::string& cmd, std::optional<std::string> args, const std::optional<std::string>& raw,
                    std::shared_ptr<Resolver> resolver);
  void dispatch_plugin(const std::string& cmd, std::optional<std::string> args,
                       const std::optional<std::string>& raw, bool local_page, std::shared_ptr<Resolver> resolver);
  bool granted(const std::string& command, bool local_page) const {
    return !acl_.covering(command, window_.label, local_page).empty();
  }
  bool has_plugin(std::string_view name) const {
    for (auto& p : plugins_) if (p->name() == name) return true;
    return false;
  }
  std::string page_script() const;

  AppContext context_;
  StateRegistry states_;
  Acl acl_;
  std::string key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  WindowConfig window_;
  WebKitWebView* view_ = nullptr;
  ParkedTexts answers_;  // large answers waiting for the bridge to fetch them
  ParkedTexts uploads_;  // large argument texts waiting for their call
};

gboolean GtkApp::on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                            gpointer p) {
  auto* self = static_cast<GtkApp*>(p);
  // A call without this launch's key is dropped: no answer at all, so a
  // frame that guesses cannot even learn that the channel exists.
  if (!jsc_value_is_object(msg)) {
    never_answer(reply);
    return TRUE;
  }
  bool has_key = false;
  std::string key = take_string(msg, "key", &has_key);
  if (!has_key || !same_key(self->key_, key)) {
    never_answer(reply);
    return TRUE;
  }

  bool has_cmd = false, has_args = false, has_raw = false, has_args_ref = false, has_raw_ref = false;
  std::string cmd = take_string(msg, "cmd", &has_cmd);
  std::string args = take_string(msg, "args", &has_args);
  std::string raw = take_string(msg, "raw", &has_raw);
  std::string args_ref = take_string(msg, "argsRef", &has_args_ref);
  std::string raw_ref = take_string(msg, "rawRef", &has_raw_ref);
  const char* uri = webkit_web_view_get_uri(self->view_);
  bool local = uri && is_app_page(uri);
  auto resolver = std::make_shared<ReplyResolver>(reply, jsc_value_get_context(msg), &self->answers_);
  if (!has_cmd) {
    resolver->reject("the call names no command");
    return TRUE;
  }
  // A large argument text came ahead of the call through the scheme.
  for (auto [has_ref, ref, has_text, text] : {std::tuple{has_args_ref, &args_ref, &has_args, &args},
                                              std::tuple{has_raw_ref, &raw_ref, &has_raw, &raw}}) {
    if (!has_ref) continue;
    auto uploaded = self->uploads_.claim(*ref);
    if (!uploaded) {
      resolver->reject(kUploadMissing);
      return TRUE;
    }
    *text = std::move(*uploaded);
    *has_text = true;
  }
  std::optional<std::string> args_text, raw_text;
  if (has_args) args_text = std::move(args);
  if (has_raw) raw_text = std::move(raw);
  if (parse_plugin_command(cmd)) {
    // Plugins get parsed arguments; parsing (a request body can be
    // megabytes of JSON) and routing happen on a worker.
    asio::post(Runtime::shared().workers(),
               [self, cmd = std::move(cmd), args_text = std::move(args_text), raw_text = std::move(raw_text),
                local, resolver]() mutable {
                 self->dispatch_plugin(cmd, std::move(args_text), raw_text, local, resolver);
               });
  } else {
    // The app's own commands: the handler runs here and only starts a task,
    // which decodes the argument text itself on a worker.
    self->dispatch_app(cmd, std::move(args_text), raw_text, resolver);
  }
  return TRUE;
}

Invocation GtkApp::make_call(const std::string& cmd, std::shared_ptr<Resolver> resolver) {
  Invocation call;
  call.command = cmd;
  call.window_label = window_.label;
  call.resolver = std::move(resolver);
  call.app = this;
  return call;
}

void GtkApp::dispatch_app(const std::string& cmd, std::optional<std::string> args,
                          const std::optional<std::string>& raw, std::shared_ptr<Resolver> resolver) {
  Invocation call = make_call(cmd, resolver);
  if (auto err = decode_payload(std::move(args), raw, false, call.payload)) {
    resolver->reject(*err);
    return;
  }
  try {
    if (!handler_ || !handler_(call)) resolver->reject(command_not_found(cmd));
  } catch (const std::exception& e) {
    resolver->reject(e.what());
  }
}

void GtkApp::dispatch_plugin(const std::string& cmd, std::optional<std::string> args,
                             const std::optional<std::string>& raw, bool local_page,
                             std::shared_ptr<Resolver> resolver) {
  Invocation call = make_call(cmd, resolver);
  if (auto err = decode_payload(std::move(args), raw, true, call.payload)) {
    resolver->reject(*err);
    return;
  }
  try {
    if (auto pc = parse_plugin_command(cmd)) {
      auto entries = acl_.covering(cmd, window_.label, local_page);
      if (entries.empty()) {
        resolver->reject(command_not_allowed(cmd));
        return;
      }
      std::vector<const UrlScope*> scopes;
      for (const AclEntry* e : entries) {
        if (e->scope && *e->scope < context_.scopes.size()) scopes.push_back(&context_.scopes[*e->scope]);
      }
      for (auto& plugin : plugins_) {
        if (plugin->name() == pc->plugin) {
          if (!plugin->handle(pc->command, call, scopes)) resolver->reject(command_not_found(cmd));
          return;
        }
      }
      resolver->reject(command_not_found(cmd));
    }
  } catch (const std::exception& e) {
    resolver->reject(e.what());
  }
}

// Only the window's own page of the app's own origin reaches the parked
// texts; a cross-origin request names its origin and is turned away.
bool GtkApp::from_own_page(WebKitURISchemeRequest* req) const {
  if (webkit_uri_scheme_request_get_web_view(req) != view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_page(uri)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kAppOrigin;
}

// GET <prefix><id> hands out a parked answer once. POST <prefix> with the
// launch key parks the first piece of an argument text and answers its id;
// POST <prefix><id> adds a further piece.
void GtkApp::on_parked(WebKitURISchemeRequest* req, std::string_view rest) {
  const char* method_c = webkit_uri_scheme_request_get_http_method(req);
  std::string_view method = method_c ? method_c : "GET";
  if (!from_own_page(req)) {
    finish_not_found(req);
    return;
  }
  if (method == "GET") {
    auto text = answers_.claim(rest);
    if (!text) {
      finish_not_found(req);
      return;
    }
    finish_with_text(req, std::move(text), "application/octet-stream");
    return;
  }
  if (method != "POST") {
    finish_not_found(req);
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* key = headers ? soup_message_headers_get_one(headers, std::string(kKeyHeader).c_str()) : nullptr;
  if (!key || !same_key(key_, key)) {
    never_answer(req);
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  g_object_ref(req);
  // The body is read off the main loop; only the short answer comes back.
  asio::post(Runtime::shared().blocking(), [this, req, body, more = std::string(rest)]() {
    auto text = std::make_unique<std::string>();
    bool ok = true;
    if (body) {
      char buf[1 << 16];
      for (;;) {
        gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
        if (n < 0) ok = false;
        if (n <= 0) break;
        text->append(buf, static_cast<std::size_t>(n));
      }
      g_object_unref(body);
    }
    // The first piece opens an upload; each later one names it.
    std::unique_ptr<std::string> id;
    if (ok && more.empty()) id = std::make_unique<std::string>(uploads_.park(std::move(*text)));
    else if (ok && uploads_.append(more, *text)) id = std::make_unique<std::string>(more);
    text.reset();
    run_on_main([req, id = std::shared_ptr<std::string>(std::move(id))]() mutable {
      if (id) finish_with_text(req, std::make_unique<std::string>(std::move(*id)), "text/plain");
      else finish_not_found(req);
      g_object_unref(req);
    });
  });
}

void GtkApp::on_scheme(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<GtkApp*>(p);
  const char* path = webkit_uri_scheme_request_get_path(req);
  if (path && std::string_view(path).substr(0, kParkedPath.size()) == kParkedPath) {
    self->on_parked(req, std::string_view(path).substr(kParkedPath.size()));
    return;
  }
  AssetLookup found;
  if (self->context_.assets) {
    found = lookup_asset(*self->context_.assets, path ? path : "");
  } else {
    found.error = "asset not found: " + std::string(path ? path : "");
  }
  if (!found.found) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, found.error.c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  auto* bytes = new std::vector<uint8_t>(std::move(found.bytes));
  GBytes* b = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                         [](gpointer v) { delete static_cast<std::vector<uint8_t>*>(v); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(b)));
  std::string type = content_type_for(found.key);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  // Also as a header, so the page's fetch sees the type on the Response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(b);
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool user_link = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(target)) return FALSE;
  // The window never leaves the app; a link the user meant for the outside
  // world goes to the system's browser (or mail, or phone) instead.
  if (user_link && is_external_link(target)) {
    std::string err = open_with_default_handler(target);
    if (!err.empty()) g_printerr("could not open %s: %s\n", target.c_str(), err.c_str());
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

gboolean GtkApp::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
  auto* self = static_cast<GtkApp*>(p);
  if (!self->has_plugin("dialog")) return FALSE;
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  const char* command = type == WEBKIT_SCRIPT_DIALOG_ALERT     ? "plugin:dialog|message"
                        : type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "plugin:dialog|confirm"
                                                               : nullptr;
  if (!command) return FALSE;
  const char* uri = webkit_web_view_get_uri(self->view_);
  // WebKit's own dialog is the native one (and the one automation can
  // answer); the allow list decides whether the page may raise it at all.
  if (self->granted(command, uri && is_app_page(uri))) return FALSE;
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

#ifdef FW_AUTOMATION
void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* self = static_cast<GtkApp*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.identity.product_name.c_str());
  const SemVer& v = self->context_.identity.parsed_version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one window the app has.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                     return static_cast<GtkApp*>(q)->view_;
                   }),
                   self);
}
#endif

std::string GtkApp::page_script() const {
  std::vector<std::string> scripts{bridge_script(key_)};
  if (context_.global_api) {
    scripts.push_back(global_api_script());
    for (auto& p : plugins_) for (auto& s : p->global_api_scripts()) scripts.push_back(s);
  }
  for (auto& p : plugins_) for (auto& s : p->page_scripts()) scripts.push_back(s);
  return join_page_scripts(scripts);
}

std::string GtkApp::run() {
  if (context_.windows.empty()) return "the application configures no window";
  window_ = context_.windows.front();
  g_set_prgname(context_.identity.identifier.c_str());  // the window's app id: the desktop file's name
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";

  std::string slug = folder_slug(context_.identity.product_name);
  std::string data_dir = private_dir(g_get_user_data_dir(), slug);
  std::string cache_dir = private_dir(g_get_user_cache_dir(), slug);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
#ifdef FW_AUTOMATION
  // Under test the page must never leave the machine (the shell links a
  // hosted font): everything but loopback goes to a proxy on a closed
  // loopback port and fails at once, while loopback fakes stay reachable.
  const char* loopback[] = {"localhost", "127.0.0.1", "::1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", loopback);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
#endif
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Secure, so the page gets Web Crypto and other secure-context APIs; CORS
  // enabled, so module scripts and fetches of our own origin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &GtkApp::on_scheme, this, nullptr);
#ifdef FW_AUTOMATION
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
  constexpr gboolean automated = TRUE;
#else
  constexpr gboolean automated = FALSE;
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string handler(kIpcHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&GtkApp::on_message), this);
  // The bridge and its key go into the top frame of our own origin only:
  // subframes (previews of user documents) and other origins get neither.
  std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string source = page_script();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                       "is-controlled-by-automation", automated, nullptr));
  g_object_unref(ucm);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkApp::on_script_dialog), this);

  if (context_.default_icon.rgba && context_.default_icon.width > 0 && context_.default_icon.height > 0) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                               context_.default_icon.width, context_.default_icon.height,
                                               context_.default_icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_window = GTK_WINDOW(win);
  gtk_window_set_title(g_window, window_.title.c_str());
  gtk_window_set_default_size(g_window, window_.width, window_.height);
  GdkGeometry hints{};
  int mask = 0;
  if (window_.min_width || window_.min_height) {
    hints.min_width = window_.min_width.value_or(0);
    hints.min_height = window_.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (window_.max_width || window_.max_height) {
    hints.max_width = window_.max_width.value_or(G_MAXSHORT);
    hints.max_height = window_.max_height.value_or(G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(g_window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(g_window, window_.resizable);
  gtk_window_set_decorated(g_window, window_.decorations);
  gtk_window_set_deletable(g_window, window_.closable);
  gtk_window_set_accept_focus(g_window, window_.focusable);
  if (window_.x && window_.y) gtk_window_move(g_window, *window_.x, *window_.y);
  if (window_.maximized) gtk_window_maximize(g_window);
  if (window_.fullscreen) gtk_window_fullscreen(g_window);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  // The view asks to close (automation closing the window): the app ends as
  // when the user closes it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   win);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  if (!window_.maximizable || !window_.minimizable) {
    g_signal_connect(win, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer q) {
                       auto* cfg = static_cast<WindowConfig*>(q);
                       int f = GDK_FUNC_ALL;
                       if (!cfg->maximizable) f |= GDK_FUNC_MAXIMIZE;  // with ALL, listed ones are removed
                       if (!cfg->minimizable) f |= GDK_FUNC_MINIMIZE;
                       gdk_window_set_functions(gtk_widget_get_window(w), static_cast<GdkWMFunction>(f));
                     }),
                     &window_);
  }

  // Parked texts nobody fetched (the page went away meanwhile) are dropped,
  // on the blocking pool, since freeing megabytes takes a while.
  g_timeout_add_seconds(15, +[](gpointer q) -> gboolean {
    auto* app = static_cast<GtkApp*>(q);
    asio::post(Runtime::shared().blocking(), [app]() {
      app->answers_.expire();
      app->uploads_.expire();
    });
    return G_SOURCE_CONTINUE;
  }, this);

  webkit_web_view_load_uri(view_, app_url(window_.url).c_str());
  if (window_.visible) gtk_widget_show_all(win);
  gtk_main();
  // The window is gone. Letting go of the context closes WebKit's helper
  // processes; the network process writes the page's local storage and
  // cookies out as it ends, so the app waits for it (within a bound) rather
  // than ending first and leaving a quick restart to read stale data.
  view_ = nullptr;
  g_object_unref(web);
  wait_for_webkit_helpers(std::chrono::seconds(5));
  return "";
}

}  // namespace

void run_on_main(std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkWindow* app_window() { return g_window; }

std::string open_with_default_handler(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return "";
  std::string msg = err ? err->message : "no application can open " + uri;
  if (err) g_error_free(err);
  return msg;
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
