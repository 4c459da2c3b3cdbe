// Downloads the page starts for the user (an <a download> click on a blob:
// or data: address): the user picks the place in the save dialog, WebKit
// writes the bytes into a private staging folder, and only the complete file
// is then put in place, atomically. Any other download (another origin's
// blob, a sandboxed frame's, an address of the outside world, another view)
// is cancelled, so nothing lands on the disk unasked.
#include "app_gtk.hpp"
#include "navigation.hpp"
#include "runtime.hpp"
#include "save_file.hpp"

#include <glib/gstdio.h>
#include <asio/post.hpp>

#include <memory>
#include <string>

namespace fw {

namespace {

constexpr const char* kSaveTitle = "Save File";
constexpr const char* kSaveFailed = "The file could not be saved: ";
constexpr const char* kPendingKey = "fw-pending-download";

// A download the user has chosen a place for.
struct PendingDownload {
  std::string chosen;   // where the user wants the file
  std::string staging;  // the private folder WebKit writes into
  std::string staged;   // the file WebKit writes
  bool failed = false;
  std::string error;  // WebKit's failure, "" when the user cancelled
};

void report_failure(const GtkApp& app, const std::string& error) {
  show_message_dialog(app.window(), kSaveFailed + error, "", false, nullptr);
}

// Empties and removes the staging folder (it holds only what WebKit wrote).
void remove_staging(const std::string& dir) {
  if (dir.empty()) return;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) g_unlink((dir + "/" + name).c_str());
    g_dir_close(d);
  }
  g_rmdir(dir.c_str());
}

std::string downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && g_file_test(dir, G_FILE_TEST_IS_DIR)) return dir;
  return g_get_home_dir();
}

bool honoured(GtkApp& app, WebKitDownload* download) {
  if (webkit_download_get_web_view(download) != app.view() || !app.showing_own_page()) return false;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri && is_page_download(uri, app.context().names.origin());
}

void on_chosen(GtkApp& app, WebKitDownload* download, std::string chosen) {
  if (chosen.empty()) {
    webkit_download_cancel(download);
    return;
  }
  GError* err = nullptr;
  gchar* staging = g_dir_make_tmp("download-XXXXXX", &err);
  if (!staging) {
    std::string why = err ? err->message : "no staging folder";
    if (err) g_error_free(err);
    webkit_download_cancel(download);
    report_failure(app, why);
    return;
  }
  auto* pending = new PendingDownload;
  pending->chosen = std::move(chosen);
  pending->staging = staging;
  g_free(staging);
  // The chosen name is already clean (the dialog gives one component); the
  // staging file carries it only so WebKit's own messages name it.
  gchar* base = g_path_get_basename(pending->chosen.c_str());
  pending->staged = pending->staging + "/" + clean_file_name(base);
  g_free(base);
  g_object_set_data_full(G_OBJECT(download), kPendingKey, pending,
                         [](gpointer p) { delete static_cast<PendingDownload*>(p); });
  webkit_download_set_destination(download, pending->staged.c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  if (!honoured(app, download)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The download waits, unwritten, until the user has answered.
  GRef<WebKitDownload> held = add_ref(download);
  auto keep = std::make_shared<GRef<WebKitDownload>>(std::move(held));
  show_save_dialog(app.window(), kSaveTitle, clean_file_name(suggested ? suggested : ""), downloads_folder(),
                   [&app, keep](std::string chosen) { on_chosen(app, keep->get(), std::move(chosen)); });
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  auto* pending = static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(download), kPendingKey));
  if (!pending) return;
  pending->failed = true;
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    pending->error = error ? error->message : "the download failed";
  }
}

void on_finished(WebKitDownload* download, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  auto* raw = static_cast<PendingDownload*>(g_object_steal_data(G_OBJECT(download), kPendingKey));
  if (!raw) return;  // cancelled or refused before a place was chosen
  std::shared_ptr<PendingDownload> pending(raw);
  if (pending->failed) {
    remove_staging(pending->staging);
    if (!pending->error.empty()) report_failure(app, pending->error);
    return;
  }
  // Copying and flushing may take a while: off the main loop.
  asio::post(Runtime::shared().blocking(), [&app, pending]() {
    auto saved = save_file_atomically(pending->chosen, pending->staged);
    remove_staging(pending->staging);
    if (!saved) run_on_main([&app, error = saved.take_error()]() { report_failure(app, error); });
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), p);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), p);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), p);
}

}  // namespace

void connect_downloads(WebKitWebContext* web, GtkApp& app) {
  g_signal_connect(web, "download-started", G_CALLBACK(&on_download_started), &app);
}

}  // namespace fw
