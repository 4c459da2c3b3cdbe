// The reference for the start-up benchmark: the barest WebKitGTK window we
// could ship, loading a one-line page from a custom scheme.
//
// With a folder argument it shows that folder's index.html instead, served
// from the app's own scheme and origin (secure and CORS-enabled, as the app
// registers it), so the built web UI runs here exactly as it would in the app
// but without anything the host adds: no command channel, no injected
// scripts, no plugins.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

static const char kPage[] = "<!doctype html><title>ref</title><script>document.title = 'ready';</script>";

static std::string g_root;

static const char* content_type(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes) {
    std::size_t n = std::strlen(ext);
    if (path.size() >= n && path.compare(path.size() - n, n, ext) == 0) return type;
  }
  return "application/octet-stream";
}

static void fail(WebKitURISchemeRequest* req) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

// Files of the folder only: a path that climbs out of it is not found.
static void serve_folder(WebKitURISchemeRequest* req, gpointer) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p && *p && std::strcmp(p, "/") != 0 ? p : "/index.html";
  if (path.find("..") != std::string::npos) return fail(req);
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((g_root + path).c_str(), &contents, &size, nullptr)) return fail(req);
  GBytes* bytes = g_bytes_new_take(contents, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const char* type = content_type(path);
  webkit_uri_scheme_response_set_content_type(resp, type);
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  const char* uri = "refapp://localhost/index.html";
  if (argc > 1) {
    g_root = argv[1];
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ostrilon");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ostrilon");
    webkit_web_context_register_uri_scheme(ctx, "ostrilon", serve_folder, nullptr, nullptr);
    uri = "ostrilon://localhost/index.html";
  } else {
    webkit_web_context_register_uri_scheme(
        ctx, "refapp",
        [](WebKitURISchemeRequest* req, gpointer) {
          GInputStream* s = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
          webkit_uri_scheme_request_finish(req, s, std::strlen(kPage), "text/html");
          g_object_unref(s);
        },
        nullptr, nullptr);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 900, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
