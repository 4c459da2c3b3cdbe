// The reference for the start-up benchmark: the barest WebKitGTK window we
// could ship, loading a one-line page from a custom scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

static const char kPage[] = "<!doctype html><title>ref</title><script>document.title = 'ready';</script>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      ctx, "refapp",
      [](WebKitURISchemeRequest* req, gpointer) {
        GInputStream* s = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
        webkit_uri_scheme_request_finish(req, s, std::strlen(kPage), "text/html");
        g_object_unref(s);
      },
      nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 900, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "refapp://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
