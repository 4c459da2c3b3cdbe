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
  run_on_main([this, title, suggested_name, done = std::move(done)]() mutable {
    show_save_dialog(window(), title, suggested_name, "", [done = std::move(done)](std::string chosen) mutable {
      // The caller waits on its own thread, never on the main loop or a
      // runtime worker.
      std::thread([done = std::move(done), chosen = std::move(chosen)]() { done(chosen); }).detach();
    });
  });
}

namespace {

constexpr const char* kReplaceQuestion = "A file named \u201c%s\u201d already exists. Do you want to replace it?";

// One save dialog's answer, given once, whichever way the dialog ends.
struct SaveAnswer {
  std::function<void(std::string)> done;
  void give(GtkWidget* dialog, std::string chosen) {
    auto f = std::move(done);
    done = nullptr;
    gtk_widget_destroy(dialog);
    if (f) f(std::move(chosen));
  }
};

}  // namespace

void show_save_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      const std::string& folder, std::function<void(std::string)> done) {
  GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), folder.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), suggested_name.c_str());
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  using Answer = std::shared_ptr<SaveAnswer>;
  auto* answer = new Answer(std::make_shared<SaveAnswer>(SaveAnswer{std::move(done)}));
  // Replacing a file is asked here rather than left to the chooser, whose
  // own check depends on whether it has listed the folder yet.
  g_signal_connect_data(
      dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
        Answer a = *static_cast<Answer*>(p);
        std::string chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen = name;
            g_free(name);
          }
        }
        if (chosen.empty() || !g_file_test(chosen.c_str(), G_FILE_TEST_EXISTS)) {
          a->give(GTK_WIDGET(d), std::move(chosen));
          return;
        }
        gchar* base = g_filename_display_basename(chosen.c_str());
        gchar* question = g_strdup_printf(kReplaceQuestion, base);
        g_free(base);
        GRef<GtkWidget> chooser = add_ref(GTK_WIDGET(d));
        auto held = std::make_shared<GRef<GtkWidget>>(std::move(chooser));
        // No keeps the chooser open for another name.
        show_message_dialog(GTK_WINDOW(d), question, "", true, [a, held, chosen](bool yes) {
          if (!yes) return;
          // After the question has gone: it is the chooser's child.
          g_idle_add_full(
              G_PRIORITY_DEFAULT_IDLE,
              [](gpointer q) -> gboolean {
                auto* job = static_cast<std::function<void()>*>(q);
                (*job)();
                return G_SOURCE_REMOVE;
              },
              new std::function<void()>([a, held, chosen]() { a->give(held->get(), chosen); }),
              [](gpointer q) { delete static_cast<std::function<void()>*>(q); });
        });
        g_free(question);
      }),
      answer, [](gpointer p, GClosure*) { delete static_cast<Answer*>(p); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dlg);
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

void show_message_dialog(GtkWindow* parent, const std::string& text, const std::string& title, bool ask,
                         std::function<void(bool)> done) {
  GtkWidget* dlg = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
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

// The host's own dialogs that are open now, oldest first: message and
// question dialogs (the page's alert, the dialog plugin's, the save dialog's
// question before replacing a file) and save dialogs.
std::vector<GtkWidget*> open_dialogs() {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = static_cast<GtkWidget*>(l->data);
    if ((GTK_IS_MESSAGE_DIALOG(w) || GTK_IS_FILE_CHOOSER_DIALOG(w)) && gtk_widget_get_visible(w)) out.push_back(w);
  }
  g_list_free(all);
  // The toplevel list is newest first.
  return {out.rbegin(), out.rend()};
}

std::string text_property(GtkWidget* w, const char* name) {
  gchar* text = nullptr;
  g_object_get(w, name, &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool is_question(GtkWidget* d) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(d, "message-type", &type, nullptr);
  return type == GTK_MESSAGE_QUESTION;
}

Json describe(GtkWidget* w) {
  if (GTK_IS_FILE_CHOOSER(w)) {
    auto* chooser = GTK_FILE_CHOOSER(w);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    Json d = {{"kind", "save"},
              {"text", gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : ""},
              {"name", name ? name : ""},
              {"folder", folder ? folder : ""}};
    g_free(name);
    g_free(folder);
    return d;
  }
  return {{"kind", is_question(w) ? "question" : "message"}, {"text", text_property(w, "text")}};
}

// The first of `ids` the dialog has a button for; `otherwise` when none.
gint response_among(GtkWidget* d, std::initializer_list<gint> ids, gint otherwise) {
  for (gint id : ids) {
    if (gtk_dialog_get_widget_for_response(GTK_DIALOG(d), id)) return id;
  }
  return otherwise;
}

// Answers a save dialog from the main loop, after the call that asked has had
// its reply: one that asks before replacing a file runs that question in a
// loop of its own, which must not sit inside the call.
void respond_later(GtkWidget* d, gint response) {
  struct Answer {
    GRef<GtkWidget> dialog;
    gint response;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<Answer*>(p);
        gtk_dialog_response(GTK_DIALOG(a->dialog.get()), a->response);
        return G_SOURCE_REMOVE;
      },
      new Answer{add_ref(d), response}, [](gpointer p) { delete static_cast<Answer*>(p); });
}

}  // namespace

// "automation:dialogs" answers the open dialogs as [{"kind", "text"}], where
// kind is "message", "question" or "save" (a save dialog adds the proposed
// "name" and the "folder" it shows; its text is its title).
// "automation:answer_dialog" {"accept": bool, "path"?: text} answers the
// oldest one that no other open dialog sits on: OK, yes or replace when accepted, closed, no or cancel when
// not; a save dialog accepted with a path saves there (without one, where
// it proposes).
// "automation:clipboard" answers the clipboard's text, or null.
bool automation_dialog_hook(Invocation& call) {
  if (call.command == "automation:dialogs") {
    Json list = Json::array();
    for (GtkWidget* d : open_dialogs()) list.push_back(describe(d));
    call.resolver->resolve(list.dump());
    return true;
  }
  if (call.command == "automation:answer_dialog") {
    Json args = Json::parse(call.payload.json_text.empty() ? "{}" : call.payload.json_text, nullptr, false);
    bool accept = args.is_object() && args.value("accept", false);
    auto dialogs = open_dialogs();
    if (dialogs.empty()) {
      call.resolver->reject("no dialog is open");
      return true;
    }
    // A dialog with a question on it waits for that question first.
    GtkWidget* d = dialogs.front();
    for (GtkWidget* candidate : dialogs) {
      bool covered = false;
      for (GtkWidget* other : dialogs) {
        if (gtk_window_get_transient_for(GTK_WINDOW(other)) == GTK_WINDOW(candidate)) covered = true;
      }
      if (!covered) {
        d = candidate;
        break;
      }
    }
    if (GTK_IS_FILE_CHOOSER(d)) {
      if (accept && args.contains("path") && args["path"].is_string()) {
        std::string path = args["path"].get<std::string>();
        gchar* folder = g_path_get_dirname(path.c_str());
        gchar* base = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), base);
        g_free(folder);
        g_free(base);
      }
      call.resolver->resolve("true");
      respond_later(d, accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      return true;
    }
    gint response = accept ? response_among(d, {GTK_RESPONSE_YES, GTK_RESPONSE_ACCEPT}, GTK_RESPONSE_OK)
                           : response_among(d, {GTK_RESPONSE_NO, GTK_RESPONSE_CANCEL}, GTK_RESPONSE_DELETE_EVENT);
    gtk_dialog_response(GTK_DIALOG(d), response);
    call.resolver->resolve("true");
    return true;
  }
  if (call.command == "automation:clipboard") {
    auto* held = new std::shared_ptr<Resolver>(call.resolver);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer p) {
          std::unique_ptr<std::shared_ptr<Resolver>> r(static_cast<std::shared_ptr<Resolver>*>(p));
          (*r)->resolve(text ? Json(text).dump() : "null");
        },
        held);
    return true;
  }
  return false;
}
#endif

}  // namespace fw
