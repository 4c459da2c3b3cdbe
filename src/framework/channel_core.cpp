#include "channel_core.hpp"

#include "navigation.hpp"
#include "runtime.hpp"

#include <asio/post.hpp>

namespace fw {

void EnvelopeResolver::resolve(std::string json_text) {
  if (json_text.size() > kParkAbove) {
    // A file's bytes are parked as raw bytes: a quarter of the text, and
    // the page rebuilds the array without parsing.
    if (auto bytes = byte_array_bytes(json_text)) {
      // The turn is taken before parking, so an answer that comes too late leaves no text behind
      // in the store.
      if (!take_turn()) return;
      json_text = std::string();
      deliver(parked_envelope(parked_.park(std::move(*bytes)), true));
      return;
    }
  }
  if (!take_turn()) return;
  std::string envelope = ok_envelope(json_text);
  // Releases the JSON text before the envelope is parked and delivered, so both large copies are
  // not held longer than needed.
  json_text = std::string();
  // The wrapper adds 20 bytes, so the size is checked again: a JSON text of 65530 bytes passes the
  // first test, but its envelope of 65550 exceeds 65536 and is parked.
  if (envelope.size() > kParkAbove) envelope = parked_envelope(parked_.park(std::move(envelope)));
  deliver(std::move(envelope));
}

void EnvelopeResolver::reject(std::string message) {
  if (!take_turn()) return;
  std::string envelope = error_envelope(message);
  // An error text can be long too, for instance when it quotes a handler's exception, so it
  // follows the same limit.
  if (envelope.size() > kParkAbove) envelope = parked_envelope(parked_.park(std::move(envelope)));
  deliver(std::move(envelope));
}

// `config_` is declared before `acl_` and so is filled first. The list must be read from the
// member, because the parameter has been moved from by then.
ChannelCore::ChannelCore(Config config, AppHandle* app) : config_(std::move(config)), acl_(config_.acl), app_(app) {}

bool ChannelCore::admits(const PageMessage& message) const {
  return message.key && same_key(config_.key, *message.key);
}

bool ChannelCore::granted(std::string_view command, bool local_page) const {
  return !acl_.covering(command, config_.window_label, local_page).empty();
}

bool ChannelCore::has_plugin(std::string_view name) const {
  for (const auto& p : config_.plugins) {
    if (p->name() == name) return true;
  }
  return false;
}

std::string ChannelCore::page_script() const {
  const ChannelNames& names = config_.names;
  std::string page_names = page_names_json(names);
  // The bridge comes first, ahead of the API object and the plugins' modules. With `global_api`
  // off the modules are left out, but the plugins' own page scripts are still added.
  std::vector<std::string> scripts{bridge_script(names, config_.key)};
  if (config_.global_api) {
    scripts.push_back(global_api_script(names));
    for (const auto& p : config_.plugins) {
      for (const auto& s : p->global_api_scripts()) scripts.push_back(call_script(s, page_names));
    }
  }
  for (const auto& p : config_.plugins) {
    for (const auto& s : p->page_scripts()) scripts.push_back(call_script(s, page_names));
  }
  return join_page_scripts(scripts);
}

bool ChannelCore::is_own_page(std::string_view uri) const { return is_app_page(uri, config_.names.scheme); }

bool ChannelCore::own_page_request(bool from_window_view, std::string_view page_uri,
                                   std::optional<std::string_view> origin) const {
  if (!from_window_view || !is_own_page(page_uri)) return false;
  // A request without an Origin header passes; one that has it must match the app's origin
  // exactly.
  return !origin || *origin == config_.names.origin();
}

void ChannelCore::dispatch(PageMessage message, bool local_page, std::shared_ptr<Resolver> resolver) {
  if (!message.cmd) {
    resolver->reject(std::string(kNoCommand));
    return;
  }
  // A large argument text came ahead of the call through the side channel.
  for (auto [ref, text] : {std::pair{&message.args_ref, &message.args}, std::pair{&message.raw_ref, &message.raw}}) {
    if (!*ref) continue;
    // Claiming uses the upload up, so an id serves one call. The uploaded text replaces whatever
    // the message carried inline.
    auto uploaded = uploads_.claim(**ref);
    if (!uploaded) {
      resolver->reject(std::string(kUploadMissing));
      return;
    }
    *text = std::move(*uploaded);
  }
  std::string cmd = std::move(*message.cmd);
  if (parse_plugin_command(cmd)) {
    // The job holds a plain `this`, so the core must outlive queued work. The message's texts are
    // moved into it, and the shared resolver stays alive until the job is done.
    asio::post(Runtime::shared().workers(),
               [this, cmd = std::move(cmd), args = std::move(message.args), raw = std::move(message.raw), local_page,
                resolver]() mutable { dispatch_plugin(cmd, std::move(args), raw, local_page, resolver); });
  } else {
    dispatch_app(cmd, std::move(message.args), message.raw, std::move(resolver));
  }
}

Invocation ChannelCore::make_call(const std::string& cmd, std::shared_ptr<Resolver> resolver) {
  Invocation call;
  call.command = cmd;
  call.window_label = config_.window_label;
  call.resolver = std::move(resolver);
  call.app = app_;
  return call;
}

void ChannelCore::dispatch_app(const std::string& cmd, std::optional<std::string> args,
                               const std::optional<std::string>& raw, std::shared_ptr<Resolver> resolver) {
  Invocation call = make_call(cmd, resolver);
  auto payload = decode_payload(std::move(args), raw, false);
  if (!payload) {
    resolver->reject(payload.take_error());
    return;
  }
  call.payload = std::move(*payload);
  try {
    if (hook_ && hook_(call)) return;
    if (!config_.handler || !config_.handler(call)) resolver->reject(command_not_found(cmd));
  } catch (const std::exception& e) { resolver->reject(e.what()); }
}

void ChannelCore::dispatch_plugin(const std::string& cmd, std::optional<std::string> args,
                                  const std::optional<std::string>& raw, bool local_page,
                                  std::shared_ptr<Resolver> resolver) {
  Invocation call = make_call(cmd, resolver);
  auto payload = decode_payload(std::move(args), raw, true);
  if (!payload) {
    resolver->reject(payload.take_error());
    return;
  }
  call.payload = std::move(*payload);
  try {
    auto pc = parse_plugin_command(cmd);
    auto entries = acl_.covering(cmd, config_.window_label, local_page);
    if (entries.empty()) {
      resolver->reject(command_not_allowed(cmd));
      return;
    }
    std::vector<const UrlScope*> scopes;
    for (const AclEntry* e : entries) {
      if (e->scope && *e->scope < config_.scopes.size()) scopes.push_back(&config_.scopes[*e->scope]);
    }
    for (auto& plugin : config_.plugins) {
      if (plugin->name() == pc->plugin) {
        if (!plugin->handle(pc->command, call, scopes)) resolver->reject(command_not_found(cmd));
        return;
      }
    }
    resolver->reject(command_not_found(cmd));
  } catch (const std::exception& e) { resolver->reject(e.what()); }
}

std::optional<std::string_view> ChannelCore::side_path(std::string_view path) {
  if (path.substr(0, kParkedPath.size()) != kParkedPath) return std::nullopt;
  // "/__ipc/ab12" gives "ab12", and "/__ipc/" gives an empty id, which a POST uses to open an
  // upload. The result is a view into `path` and must not outlive it.
  return path.substr(kParkedPath.size());
}

SideDecision ChannelCore::side_request(const SideRequest& request) {
  SideDecision out;
  if (!request.own_page) return out;
  if (request.method == "GET") {
    // A GET is not asked for the key; knowing the id is what counts. An unknown or expired id
    // leaves the action at kNotFound.
    out.text = answers_.claim(request.id);
    if (out.text) out.action = SideAction::kServe;
    return out;
  }
  if (request.method != "POST") return out;
  if (!request.key || !same_key(config_.key, *request.key)) {
    out.action = SideAction::kHold;
    return out;
  }
  out.action = SideAction::kReadUpload;
  return out;
}

std::unique_ptr<std::string> ChannelCore::finish_upload(std::string_view id, std::string piece, bool read_ok) {
  // A failed read stores nothing, and an upload already begun keeps the pieces it has.
  if (!read_ok) return nullptr;
  // The first piece opens an upload; each later one names it.
  if (id.empty()) return std::make_unique<std::string>(uploads_.park(std::move(piece)));
  if (uploads_.append(id, piece)) return std::make_unique<std::string>(id);
  return nullptr;
}

void ChannelCore::expire() {
  // Claims refuse expired texts by themselves; this call frees the memory of those nobody asks
  // for, so it has to be made from time to time.
  answers_.expire();
  uploads_.expire();
}

}  // namespace fw
