/* Preloaded into the application for the main-loop benchmark: a 5 ms GLib
 * timer on the default main context (the one gtk_main runs), whose every
 * dispatch is written as "MONOTONIC_US LATE_US" to the file named by
 * MAIN_LOOP_PROBE_FILE. Lateness is the dispatch time less the time the
 * timer was due. Only the process whose executable is MAIN_LOOP_PROBE_EXE
 * arms it; the driver and the web processes inherit the preload and ignore
 * it. The application itself carries no code for this. */
#define _GNU_SOURCE
#include <glib.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE* out;

static gboolean tick(gpointer data) {
  (void)data;
  gint64 now = g_get_monotonic_time();
  /* During dispatch the source still holds the expiry that fired it. */
  gint64 due = g_source_get_ready_time(g_main_current_source());
  fprintf(out, "%lld %lld\n", (long long)now, (long long)(due > 0 ? now - due : 0));
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void arm(void) {
  const char* file = getenv("MAIN_LOOP_PROBE_FILE");
  const char* exe = getenv("MAIN_LOOP_PROBE_EXE");
  if (!file || !exe) return;
  char self[PATH_MAX], want[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || !realpath(exe, want)) return;
  self[n] = '\0';
  if (strcmp(self, want) != 0) return;
  out = fopen(file, "a");
  if (!out) return;
  setvbuf(out, NULL, _IOLBF, 0);
  g_timeout_add(5, tick, NULL);
}
