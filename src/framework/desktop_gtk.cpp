// The desktop services that commands reach through their AppHandle (the save
// dialog, revealing a folder, the sidecar beside the executable), and the
// main-thread helpers the GTK pieces share.
#include "app_gtk.hpp"
#include "reveal.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace fw {

void GtkApp::save_dialog(const std::string& title, const std::string& suggested_name,
                         std::function<void(std::string)> done) {
  run_on_main([title, suggested_name, done = std::move(done)]() mutable {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), app_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                 GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), suggested_name.c_str());
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    auto* cb = new std::function<void(std::string)>(std::move(done));
    g_signal_connect_data(
        dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          auto* f = static_cast<std::function<void(std::string)>*>(p);
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = name;
              g_free(name);
            }
          }
          gtk_widget_destroy(GTK_WIDGET(d));
          // The caller waits on its own thread, never on the main loop or a
          // runtime worker.
          std::thread([f = std::move(*f), chosen]() { f(chosen); }).detach();
        }),
        cb, [](gpointer p, GClosure*) { delete static_cast<std::function<void(std::string)>*>(p); }, G_CONNECT_DEFAULT);
    gtk_widget_show(dlg);
  });
}

void GtkApp::reveal_in_file_manager(const std::string& path, std::function<void(std::string)> done) {
  // Asked from the main loop, whose context the D-Bus replies come back to.
  run_on_main([path, done = std::move(done)]() mutable { reveal_folder(path, std::move(done)); });
}

std::string GtkApp::file_manager_name() const { return "Files"; }

std::string GtkApp::sidecar_path(const std::string& name) const {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string self(buf, static_cast<std::size_t>(n));
  auto slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  return self.substr(0, slash + 1) + name;
}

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

void show_message_dialog(const std::string& text, const std::string& title, bool ask, std::function<void(bool)> done) {
  GtkWidget* dlg = gtk_message_dialog_new(
      app_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  g_signal_connect_data(
      dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
        auto* f = static_cast<std::function<void(bool)>*>(p);
        if (*f) (*f)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new std::function<void(bool)>(std::move(done)),
      [](gpointer p, GClosure*) { delete static_cast<std::function<void(bool)>*>(p); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dlg);
}

std::string open_with_default_handler(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return "";
  std::string msg = err ? err->message : "no application can open " + uri;
  if (err) g_error_free(err);
  return msg;
}

#ifdef FW_AUTOMATION
namespace {

// The host's own message dialogs that are open now, oldest first.
std::vector<GtkMessageDialog*> open_message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = static_cast<GtkWidget*>(l->data);
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) out.push_back(GTK_MESSAGE_DIALOG(w));
  }
  g_list_free(all);
  // The toplevel list is newest first.
  return {out.rbegin(), out.rend()};
}

std::string dialog_text(GtkMessageDialog* d) {
  gchar* text = nullptr;
  g_object_get(d, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool is_question(GtkMessageDialog* d) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(d, "message-type", &type, nullptr);
  return type == GTK_MESSAGE_QUESTION;
}

}  // namespace

// "automation:dialogs" answers the open dialogs as [{"kind", "text"}];
// "automation:answer_dialog" {"accept": bool} answers the oldest one: OK or
// yes when accepted, closed or no when not.
bool automation_dialog_hook(Invocation& call) {
  if (call.command == "automation:dialogs") {
    Json list = Json::array();
    for (GtkMessageDialog* d : open_message_dialogs()) {
      list.push_back({{"kind", is_question(d) ? "question" : "message"}, {"text", dialog_text(d)}});
    }
    call.resolver->resolve(list.dump());
    return true;
  }
  if (call.command == "automation:answer_dialog") {
    Json args = Json::parse(call.payload.json_text.empty() ? "{}" : call.payload.json_text, nullptr, false);
    bool accept = args.is_object() && args.value("accept", false);
    auto dialogs = open_message_dialogs();
    if (dialogs.empty()) {
      call.resolver->reject("no dialog is open");
      return true;
    }
    GtkMessageDialog* d = dialogs.front();
    bool ask = is_question(d);
    gint response =
        accept ? (ask ? GTK_RESPONSE_YES : GTK_RESPONSE_OK) : (ask ? GTK_RESPONSE_NO : GTK_RESPONSE_DELETE_EVENT);
    gtk_dialog_response(GTK_DIALOG(d), response);
    call.resolver->resolve("true");
    return true;
  }
  return false;
}
#endif

}  // namespace fw
