/* Loads one page in a WebKitGTK web view and prints what the page reports through its title:
 * the benchmark page sets the title to "RESULT " followed by its figures, or "FAILED " and a
 * message. Exits 0 with the figures on standard output, 1 on failure or time-out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int exit_code = 1;

static void on_title(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const char *title = webkit_web_view_get_title(view);
  if (!title) return;
  if (strncmp(title, "RESULT ", 7) == 0) {
    printf("%s\n", title + 7);
    exit_code = 0;
    gtk_main_quit();
  } else if (strncmp(title, "FAILED ", 7) == 0) {
    fprintf(stderr, "page failed: %s\n", title + 7);
    gtk_main_quit();
  }
}

static gboolean on_timeout(gpointer data) {
  (void)data;
  fprintf(stderr, "page timed out\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: pagetimer URL [SECONDS]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_timeout_add_seconds(argc > 2 ? atoi(argv[2]) : 300, on_timeout, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return exit_code;
}
