#include "framework/reveal.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace fw {

namespace {

struct Reveal {
  std::string uri;
  std::function<void(std::string)> done;
  RevealOptions options;

  void finish(std::string failure) {
    if (done) {
      auto d = std::move(done);
      done = nullptr;
      d(std::move(failure));
    }
  }
};

std::string take_message(GError* err, const std::string& otherwise) {
  std::string msg = err && err->message ? err->message : otherwise;
  if (err) g_error_free(err);
  return msg;
}

// The default handler for folders, found by the folder type rather than by
// looking at the folder: a folder that has gone still gets its handler
// started, which then has nothing to show, as a file manager would.
void open_with_folder_handler(const std::string& uri, std::function<void(std::string)> done) {
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!app) {
    done("no application can open " + uri);
    return;
  }
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  auto* pending = new std::function<void(std::string)>(std::move(done));
  g_app_info_launch_uris_async(
      app, &uris, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::string)>> d(static_cast<std::function<void(std::string)>*>(p));
        GError* err = nullptr;
        if (g_app_info_launch_uris_finish(G_APP_INFO(source), res, &err))
          (*d)("");
        else
          (*d)(take_message(err, "the file manager could not be started"));
      },
      pending);
  g_object_unref(app);
}

void fall_back(Reveal* r) {
  auto fallback = r->options.fallback ? r->options.fallback : open_with_folder_handler;
  fallback(r->uri, [r](std::string failure) {
    std::unique_ptr<Reveal> own(r);
    own->finish(std::move(failure));
  });
}

void on_shown(GObject* source, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Reveal*>(p);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (reply) g_variant_unref(reply);
  if (reply || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    if (err) g_error_free(err);
    std::unique_ptr<Reveal> own(r);
    own->finish("");
    return;
  }
  // No file manager on the bus, or one that refused: the default handler.
  if (err) g_error_free(err);
  fall_back(r);
}

void on_bus(GObject*, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Reveal*>(p);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &err);
  if (!bus) {
    if (err) g_error_free(err);
    fall_back(r);
    return;
  }
  const char* uris[] = {r->uri.c_str(), nullptr};
  // ShowItems selects the folder in its parent rather than opening it.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, r->options.timeout_ms, nullptr, on_shown, r);
  g_object_unref(bus);
}

}  // namespace

void reveal_folder(const std::string& path, std::function<void(std::string)> done, RevealOptions options) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    done(take_message(err, "not an absolute path: " + path));
    return;
  }
  auto* r = new Reveal{uri, std::move(done), std::move(options)};
  g_free(uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r);
}

}  // namespace fw
