// The pieces of the page-to-host command channel: the per-launch key, the
// reply envelope, parked texts, plugin command names, payload decoding and
// the scripts injected into the app's own pages. channel_core.hpp puts them
// together; nothing here knows GTK.
#pragma once

#include "app.hpp"
#include "ipc.hpp"
#include "result.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

// 32 bytes from the OS random source as 64 lower-case hex digits. Throws
// std::runtime_error when the source fails.
std::string generate_channel_key();

// `count` bytes from the OS random source as lower-case hex digits. Throws
// std::runtime_error when the source fails.
std::string random_hex(std::size_t count);

// Compares keys in time independent of where they differ.
bool same_key(std::string_view expected, std::string_view given);

// What the bridge receives as the reply: a JSON text {"ok":true,"value":V}
// or {"ok":false,"error":"TEXT"}. The bridge unwraps it so a rejection is the
// bare text, never an Error object.
std::string ok_envelope(std::string_view json_value);
std::string error_envelope(std::string_view message);

// Texts too large to travel through the script message reply (turning ~15 MB
// into a JavaScript string and serialising it stalls the main loop for tens
// of milliseconds) are parked here instead. The reply names only the id, and
// the bridge fetches the text from the app's scheme under kParkedPath; the
// scheme handler streams it from here without a copy. Ids are 128 random
// bits and good for one claim; a text nobody claims (the page reloaded
// meanwhile) is dropped after `ttl`. Thread-safe.
inline constexpr std::size_t kParkAbove = 64 * 1024;
// Reserved on the app's scheme; the asset mapping never sees it.
inline constexpr std::string_view kParkedPath = "/__ipc/";
// Pieces a large argument text is uploaded in (UTF-16 units on the page).
inline constexpr std::size_t kUploadPiece = 512 * 1024;

class ParkedTexts {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ParkedTexts(Clock::duration ttl = std::chrono::seconds(60)) : ttl_(ttl) {}

  // Returns the id under which `text` waits.
  std::string park(std::string text, Clock::time_point now = Clock::now());
  // Adds `more` to the end of the text under `id`; false when the id is
  // unknown or has expired.
  bool append(std::string_view id, std::string_view more, Clock::time_point now = Clock::now());
  // The text under `id`, now forgotten; null when the id is unknown, was
  // claimed already or has expired.
  std::unique_ptr<std::string> claim(std::string_view id, Clock::time_point now = Clock::now());
  // Drops every text parked longer than `ttl` ago.
  void expire(Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  struct Entry {
    std::unique_ptr<std::string> text;
    Clock::time_point since;
  };
  Clock::duration ttl_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The reply that sends the bridge to fetch a parked answer: {"parked":"ID"}
// for an envelope text, {"parked":"ID","bytes":true} for a byte array parked
// as its raw bytes.
std::string parked_envelope(std::string_view id, bool bytes = false);

// The bytes of a compact JSON array of whole numbers 0 to 255 ("[1,0,255]"),
// which a file's contents become; nullopt for any other text. Parked as raw
// bytes, such an answer is a quarter of its text and the page rebuilds the
// array without parsing.
std::optional<std::string> byte_array_bytes(std::string_view json);

struct PluginCommand {
  std::string plugin;   // "http"
  std::string command;  // "fetch"
};
// "plugin:http|fetch" -> {http, fetch}; nullopt for names without the prefix.
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

std::string command_not_found(std::string_view name);    // "Command NAME not found"
std::string command_not_allowed(std::string_view name);  // "Command NAME not allowed by ACL"

// Builds the payload from what the bridge sent: the argument as JSON text
// (absent when the page passed nothing), or raw bytes in base64. With
// `parse` the text becomes `json`; without, it is handed on unparsed in
// `json_text` for the receiver to decode off the main thread. Fails when the
// message is malformed.
Result<Payload> decode_payload(std::optional<std::string> args_json, const std::optional<std::string>& raw_base64,
                               bool parse);

// Standard base64 (with padding) to bytes; nullopt on any other character.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// The JSON object every page script is called with: {"api": NAME,
// "bridge": NAME}, the global API object and the bridge under window.
std::string page_names_json(const ChannelNames& names);
// `source`, a function expression (a trailing semicolon is dropped), called
// with `args_json`.
std::string call_script(std::string_view source, std::string_view args_json);
// The bridge object window[bridge_object], holding the key in a closure.
std::string bridge_script(const ChannelNames& names, std::string_view key);
// The global API object window[api_object] with core.invoke.
std::string global_api_script(const ChannelNames& names);
// Joins scripts so that one failing script does not stop the next.
std::string join_page_scripts(const std::vector<std::string>& scripts);

}  // namespace fw
