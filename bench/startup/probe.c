/* Preloaded into both programs of the start-up benchmark: when a web view
 * first loads a page, a script is added that runs at document start in the
 * top frame and reports back; the moment it arrives (CLOCK_MONOTONIC, the
 * clock the runner started its stopwatch on) is written to the file named by
 * STARTUP_PROBE_FILE. Both programs are measured the same way, without
 * either carrying code for it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static int armed = 0;

static void on_probe(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm; (void)r; (void)data;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const char* path = getenv("STARTUP_PROBE_FILE");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (f) {
    fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fclose(f);
  }
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*real)(WebKitWebView*, const gchar*) = NULL;
  if (!real) real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!armed) {
    armed = 1;
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler(ucm, "startupProbe");
    g_signal_connect(ucm, "script-message-received::startupProbe", G_CALLBACK(on_probe), NULL);
    WebKitUserScript* s = webkit_user_script_new(
        "window.webkit.messageHandlers.startupProbe.postMessage(1);", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  real(view, uri);
}
