// The page-to-host command channel as the application sees it: a call names a
// command, carries a payload (a JSON value, or a raw byte body) and is
// answered exactly once through its resolver.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace fw {

using Json = nlohmann::json;

struct Payload {
  bool is_raw = false;
  Json json;  // when !is_raw (null when the page sent nothing)
  // When not empty: the page's argument value as JSON text, left unparsed so
  // the handler decodes it on a worker thread (a 4 MiB byte array is ~15 MB
  // of text); `json` is then not used.
  std::string json_text;
  std::vector<uint8_t> raw;  // when is_raw
};

// Answers a call. Thread-safe; the first answer wins and later ones are
// ignored, so every call is answered exactly once.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // `json_text` is an already encoded JSON value (compact).
  virtual void resolve(std::string json_text) = 0;
  // The page's call rejects with exactly this text (a string, not an Error).
  virtual void reject(std::string message) = 0;
};

// State handed to the framework once at start-up and given back to every
// command task. One value per type; a second registration is refused.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) throw std::logic_error("state of this type is already managed");
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> states_;
};

// What a command needs from the running application beyond its arguments.
// The GTK implementation lives in the framework; tests supply fakes.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const StateRegistry& states() const = 0;
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }

  // Shows the native save dialog on the main thread. `done` is called exactly
  // once, on a thread that is neither the main thread nor a runtime worker,
  // with the chosen path or an empty string when the user cancelled.
  virtual void save_dialog(const std::string& title, const std::string& suggested_name,
                           std::function<void(std::string chosen_path)> done) = 0;

  // Starts showing a folder in the desktop's file manager and returns at
  // once. `done` is called exactly once, on any thread, with an empty string
  // when the reveal has started or the reason it could not start.
  virtual void reveal_in_file_manager(const std::string& path, std::function<void(std::string failure)> done) = 0;

  // Name of the desktop's file manager as the user knows it ("Files").
  virtual std::string file_manager_name() const = 0;

  // Full path of an executable shipped beside the application's own, or an
  // empty string when the application's own path cannot be found.
  virtual std::string sidecar_path(const std::string& name) const = 0;
};

struct Invocation {
  std::string command;
  Payload payload;
  std::string window_label;
  std::shared_ptr<Resolver> resolver;
  AppHandle* app = nullptr;  // lives for the whole process
};

// The application's single handler for its own (non-plugin) commands.
// Returns true when it took the call (and moved it away), false when it does
// not know the name; the framework then rejects the call as not found.
using InvokeHandler = std::function<bool(Invocation& call)>;

}  // namespace fw
