/* Preloaded into both programs of the start-up benchmark: when a web view
 * first loads a page, scripts are added that run at document start in the
 * top frame and report back; the moment each report arrives (CLOCK_MONOTONIC,
 * the clock the runner started its stopwatch on) is written to the file named
 * by STARTUP_PROBE_FILE as "script NS" or "input NS". Both programs are
 * measured the same way, without either carrying code for it.
 *
 *   STARTUP_PROBE_INPUT  a CSS selector: "input NS" is written once an
 *                        element matching it exists and is not disabled
 *   STARTUP_PROBE_SEED   a JSON object of local-storage entries written into
 *                        the page, after which the window is closed, so the
 *                        program writes its storage out as it ends (used to
 *                        prepare a home folder before the timed runs)
 *
 * Whatever the page asks of the network goes to a closed loopback port
 * (loopback itself stays direct): the shipped page links a hosted font, and
 * a benchmark must never leave the machine nor wait on a name lookup. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static int armed = 0;
static WebKitWebView* probed_view = NULL;

static void note(const char* tag) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const char* path = getenv("STARTUP_PROBE_FILE");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (f) {
    fprintf(f, "%s %lld\n", tag, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fclose(f);
  }
}

static void on_script(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm;
  (void)r;
  (void)data;
  note("script");
}

static void on_input(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm;
  (void)r;
  (void)data;
  note("input");
}

static gboolean close_window(gpointer data) {
  (void)data;
  GtkWidget* top = probed_view ? gtk_widget_get_toplevel(GTK_WIDGET(probed_view)) : NULL;
  if (top && GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
  return G_SOURCE_REMOVE;
}

static void on_seeded(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm;
  (void)r;
  (void)data;
  note("seeded");
  // Give the storage write a moment to reach the network process first.
  g_timeout_add(500, close_window, NULL);
}

static void add_script(WebKitUserContentManager* ucm, const char* source) {
  WebKitUserScript* s = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

/* The selector as a script string literal; anything but printable ASCII is
 * refused, so the text cannot end the literal or the script. */
static gchar* quoted(const char* text) {
  GString* out = g_string_new("\"");
  for (const char* p = text; *p; p++) {
    if (*p < 0x20 || *p > 0x7e) {
      g_string_free(out, TRUE);
      return NULL;
    }
    if (*p == '"' || *p == '\\') g_string_append_c(out, '\\');
    g_string_append_c(out, *p);
  }
  g_string_append_c(out, '"');
  return g_string_free(out, FALSE);
}

static void arm(WebKitWebView* view) {
  probed_view = view;
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  const char* loopback[] = {"localhost", "127.0.0.1", "::1", NULL};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", loopback);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(ucm, "startupProbe");
  g_signal_connect(ucm, "script-message-received::startupProbe", G_CALLBACK(on_script), NULL);
  add_script(ucm, "window.webkit.messageHandlers.startupProbe.postMessage(1);");

  const char* seed = getenv("STARTUP_PROBE_SEED");
  if (seed && *seed) {
    gchar* literal = quoted(seed);
    if (literal) {
      webkit_user_content_manager_register_script_message_handler(ucm, "startupSeeded");
      g_signal_connect(ucm, "script-message-received::startupSeeded", G_CALLBACK(on_seeded), NULL);
      gchar* source = g_strdup_printf(
          "for (const [k, v] of Object.entries(JSON.parse(%s))) localStorage.setItem(k, v);"
          "window.webkit.messageHandlers.startupSeeded.postMessage(1);",
          literal);
      add_script(ucm, source);
      g_free(source);
      g_free(literal);
    }
  }

  const char* selector = getenv("STARTUP_PROBE_INPUT");
  if (selector && *selector) {
    gchar* literal = quoted(selector);
    if (literal) {
      webkit_user_content_manager_register_script_message_handler(ucm, "startupInput");
      g_signal_connect(ucm, "script-message-received::startupInput", G_CALLBACK(on_input), NULL);
      // Checked on every change of the document: the report comes in the
      // same task that made the element usable, before anything is painted.
      gchar* source = g_strdup_printf(
          "(() => {"
          "  const ready = () => { const el = document.querySelector(%s); return !!el && !el.disabled; };"
          "  const seen = new MutationObserver(() => {"
          "    if (!ready()) return;"
          "    seen.disconnect();"
          "    window.webkit.messageHandlers.startupInput.postMessage(1);"
          "  });"
          "  seen.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });"
          "})();",
          literal);
      add_script(ucm, source);
      g_free(source);
      g_free(literal);
    }
  }
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*real)(WebKitWebView*, const gchar*) = NULL;
  if (!real) real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!armed) {
    armed = 1;
    arm(view);
  }
  real(view, uri);
}
