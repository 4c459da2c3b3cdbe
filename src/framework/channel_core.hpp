// The command channel between the page and the host, without any engine: the
// launch key check, routing (the application's own commands to its handler,
// "plugin:" commands through the window allow list to their plugin, with the
// URL scopes of the grants that let them through), the reply envelope with
// its parking of large answers, and the side channel on the app's scheme
// through which large texts travel. The GTK adapter only carries messages,
// replies and scheme requests to and from here.
#pragma once

#include "acl.hpp"
#include "app.hpp"
#include "channel.hpp"
#include "ipc.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// What the bridge posted, field by field: each is the text it sent, or
// absent when it sent none (or sent something that is not a text).
struct PageMessage {
  std::optional<std::string> key;
  std::optional<std::string> cmd;
  std::optional<std::string> args;      // the argument value as JSON text
  std::optional<std::string> raw;       // a byte body in base64
  std::optional<std::string> args_ref;  // id of an uploaded `args`
  std::optional<std::string> raw_ref;   // id of an uploaded `raw`
};

// Answered when a call names an upload that is gone (claimed, expired, or
// never made).
inline constexpr std::string_view kUploadMissing = "the call's arguments are no longer available";
inline constexpr std::string_view kNoCommand = "the call names no command";

// A resolver that turns the answer into the reply text the bridge reads (an
// envelope, or a note naming the parked answer when it is large) and hands
// it to deliver() exactly once, whichever answer comes first. Parking happens
// on the answering thread, so the thread that delivers never holds megabytes.
class EnvelopeResolver : public Resolver {
 public:
  explicit EnvelopeResolver(ParkedTexts& parked) : parked_(parked) {}
  void resolve(std::string json_text) final;
  void reject(std::string message) final;

 protected:
  // The reply for the page; called at most once.
  virtual void deliver(std::string reply) = 0;
  // True for the first caller only: the one that may answer. A subclass
  // that lets go of an unanswered call (its destructor) asks here first.
  bool take_turn() { return !answered_.exchange(true); }

 private:
  ParkedTexts& parked_;
  std::atomic<bool> answered_{false};
};

// What the side channel does with one request of the app's scheme under
// kParkedPath.
struct SideRequest {
  std::string_view method;              // "GET", "POST", ...
  std::string_view id;                  // the path after kParkedPath
  std::optional<std::string_view> key;  // the key header, when sent
  bool own_page = false;                // see ChannelCore::own_page_request
};

enum class SideAction {
  kNotFound,    // answer 404
  kHold,        // never answer (a wrong key learns nothing)
  kServe,       // answer 200 with `text`
  kReadUpload,  // read the body, then hand it to finish_upload
};

struct SideDecision {
  SideAction action = SideAction::kNotFound;
  std::unique_ptr<std::string> text;  // with kServe
};

class ChannelCore {
 public:
  struct Config {
    ChannelNames names;
    std::string key;           // this launch's key
    std::string window_label;  // the one window the page lives in
    std::vector<AclEntry> acl;
    std::vector<UrlScope> scopes;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler handler;   // the application's own commands
    bool global_api = true;  // inject the global API object and its modules
  };

  // `app` is handed to every call; it outlives the core.
  ChannelCore(Config config, AppHandle* app);

  const ChannelNames& names() const { return config_.names; }

  // Whether the message carries this launch's key. One that does not gets
  // no answer at all, so a frame that guesses cannot even learn that the
  // channel exists.
  bool admits(const PageMessage& message) const;

  // Routes an admitted message and answers it through `resolver`. The
  // application's handler runs on the calling thread (it only starts a task
  // that decodes its argument text on a worker); plugin calls are parsed and
  // routed on a runtime worker, since a request body can be megabytes of
  // JSON. `local_page`: the window shows one of the app's own pages.
  void dispatch(PageMessage message, bool local_page, std::shared_ptr<Resolver> resolver);

  // Whether the allow list grants `command` to the window's page.
  bool granted(std::string_view command, bool local_page) const;
  bool has_plugin(std::string_view name) const;

  // Every script injected into the app's pages, joined: the bridge, the
  // global API object with the plugins' modules, the plugins' own scripts.
  std::string page_script() const;

  // Whether a page's address is one of the app's own pages.
  bool is_own_page(std::string_view uri) const;
  // Whether a scheme request comes from the window's own page of the app's
  // own origin: the window's view, showing an app page, and no foreign
  // Origin header (a cross-origin request names its origin).
  bool own_page_request(bool from_window_view, std::string_view page_uri, std::optional<std::string_view> origin) const;

  // The id part of a side-channel path, or nullopt for any other path.
  static std::optional<std::string_view> side_path(std::string_view path);

  // GET ID hands out a parked answer once. POST with the launch key opens an
  // upload with its first piece (POST with an empty id) or adds a piece to
  // it (POST ID); the body is read by the adapter, then given to
  // finish_upload. Anything else, or a request from another page, is not
  // found.
  SideDecision side_request(const SideRequest& request);
  // The reply to an upload piece: the upload's id, or null when the piece
  // could not be read or the upload it names is gone (answer 404).
  std::unique_ptr<std::string> finish_upload(std::string_view id, std::string piece, bool read_ok);

  // Parks a large answer; the resolvers of this core use it.
  ParkedTexts& answers() { return answers_; }
  // Drops parked answers and uploads that nobody claimed in time.
  void expire();

  // A hook that sees the application's commands before its handler (the
  // end-to-end build answers the host's own dialogs through it). Returns
  // true when it took the call.
  void set_hook(InvokeHandler hook) { hook_ = std::move(hook); }

 private:
  Invocation make_call(const std::string& cmd, std::shared_ptr<Resolver> resolver);
  void dispatch_app(const std::string& cmd, std::optional<std::string> args, const std::optional<std::string>& raw,
                    std::shared_ptr<Resolver> resolver);
  void dispatch_plugin(const std::string& cmd, std::optional<std::string> args, const std::optional<std::string>& raw,
                       bool local_page, std::shared_ptr<Resolver> resolver);

  Config config_;
  Acl acl_;
  AppHandle* app_;
  InvokeHandler hook_;
  ParkedTexts answers_;  // large answers waiting for the bridge to fetch them
  ParkedTexts uploads_;  // large argument texts waiting for their call
};

}  // namespace fw
