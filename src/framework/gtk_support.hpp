// Small helpers the GTK pieces of the framework share: running work on the
// main thread, dialogs, the desktop's default handler, and
// a holder that lets go of a GObject (or a boxed value) when it goes out of
// scope.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace fw {

// Holds one reference to `T` and drops it with `Unref` on destruction.
template <class T, void (*Unref)(T*)>
class Held {
 public:
  Held() = default;
  // Takes over a reference the caller owns (what a *_new function returns).
  explicit Held(T* owned) : p_(owned) {}
  ~Held() { reset(); }
  Held(Held&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Held& operator=(Held&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference back to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) Unref(std::exchange(p_, nullptr));
  }

 private:
  T* p_ = nullptr;
};

template <class T>
void unref_object(T* p) {
  g_object_unref(p);
}
// A GObject of type T.
template <class T>
using GRef = Held<T, unref_object<T>>;

// Takes a new reference to `p` (which the caller does not own).
template <class T>
GRef<T> add_ref(T* p) {
  return GRef<T>(static_cast<T*>(g_object_ref(p)));
}

// Runs `f` on the GTK main thread: at once when called there, else from the
// main loop soon after.
void run_on_main(std::function<void()> f);

// Shows a message dialog on `parent` (the application's window, GtkApp::window(),
// or none when null; an OK dialog, or a yes/no one with `ask`) and returns at once; `done`,
// when given, gets whether the user said yes (OK counts as yes) once it is answered. The
// dialog keeps the window from input while it is open, never the page's
// scripts. Main thread only.
void show_message_dialog(GtkWindow* parent, const std::string& text, const std::string& title, bool ask,
                         std::function<void(bool yes)> done);

// Shows the save dialog on `parent` (the application's window), proposing
// `suggested_name` in `folder` (the dialog's own choice when empty), and
// returns at once. Replacing an existing file is confirmed with the user
// first (a question on the dialog; no keeps the dialog open). `done` gets the chosen path, or "" when the user cancelled, on the
// main thread. Main thread only.
void show_save_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      const std::string& folder, std::function<void(std::string chosen)> done);

// Opens `uri` with the desktop's default handler. Returns "" or the error.
std::string open_with_default_handler(const std::string& uri);

}  // namespace fw
