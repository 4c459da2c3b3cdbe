#include "channel.hpp"

#include "framework/page_scripts.hpp"  // generated from scripts/*.js
#include "os_error.hpp"
#include "text/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace fw {

std::string random_hex(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("could not draw random bytes from the OS random source: ") +
                               os_error_message(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return text::hex_encode(bytes.data(), bytes.size());
}

std::string generate_channel_key() {
  try {
    return random_hex(32);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("could not draw the channel key: ") + e.what());
  }
}

std::string ParkedTexts::park(std::string text, Clock::time_point now) {
  // The id is drawn before the lock is taken, so the system call holds up no other thread. If it
  // throws, nothing has been stored.
  std::string id = random_hex(16);
  auto owned = std::make_unique<std::string>(std::move(text));
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{std::move(owned), now};
  return id;
}

bool ParkedTexts::append(std::string_view id, std::string_view more, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  // Appending leaves `since` alone, so the lifetime runs from the first piece. With a ttl of 60 s,
  // a piece at 59 s is accepted and one at 60 s is refused, however many arrived between.
  if (it == entries_.end() || now - it->second.since >= ttl_) return false;
  it->second.text->append(more);
  return true;
}

std::unique_ptr<std::string> ParkedTexts::claim(std::string_view id, Clock::time_point now) {
  std::unique_ptr<std::string> out;
  bool fresh = false;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end()) return nullptr;
    // The entry leaves the map whether or not it is still fresh, so a second claim finds nothing.
    // Ownership moves out with the pointer and the characters are not copied.
    fresh = now - it->second.since < ttl_;
    out = std::move(it->second.text);
    entries_.erase(it);
  }
  // An expired text is freed here, after the lock is released, because it may be large.
  if (!fresh) out.reset();
  return out;
}

void ParkedTexts::expire(Clock::time_point now) {
  // Freed outside the lock: a dropped text may be megabytes.
  std::vector<std::unique_ptr<std::string>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The boundary matches claim and append: an age equal to the ttl counts as expired. erase
      // returns the next iterator, so the loop steps forward itself only when it keeps an entry.
      if (now - it->second.since >= ttl_) {
        dropped.push_back(std::move(it->second.text));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t ParkedTexts::size() const {
  // Expired texts are still counted until expire or a claim removes them.
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string parked_envelope(std::string_view id, bool bytes) {
  // The id is hex digits only.
  return "{\"parked\":\"" + std::string(id) + (bytes ? "\",\"bytes\":true}" : "\"}");
}

std::optional<std::string> byte_array_bytes(std::string_view json) {
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::string out;
  // A starting guess, not a bound: "[1,0,255]" has 9 characters and reserves 3, while runs of
  // single digits hold more numbers and let the string grow.
  out.reserve(json.size() / 3);
  std::size_t i = 1, end = json.size() - 1;
  if (i == end) return out;
  for (;;) {
    unsigned value = 0;
    std::size_t digits = 0;
    // Stopping after four digits keeps `value` at 9999 or less, so a long run of digits cannot
    // overflow it. "[1234]" then fails the range check, and "[1,]" or "[1, 2]" fails because no
    // digit follows the comma.
    while (i < end && json[i] >= '0' && json[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(json[i] - '0');
      ++i;
      ++digits;
    }
    // JSON has no leading zeros, so "01" is no number.
    if (digits == 0 || value > 255 || (digits > 1 && json[i - digits] == '0')) return std::nullopt;
    out.push_back(static_cast<char>(value));
    if (i == end) return out;
    if (json[i] != ',') return std::nullopt;
    ++i;
  }
}

bool same_key(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR instead of leaving at the first one, so `diff` stays 0 only
  // when every pair of bytes is equal.
  for (std::size_t i = 0; i < expected.size(); ++i) { diff |= static_cast<unsigned char>(expected[i] ^ given[i]); }
  return diff == 0;
}

std::string ok_envelope(std::string_view json_value) {
  std::string s = "{\"ok\":true,\"value\":";
  // The value is pasted in as it stands, so it must already be valid JSON. An empty one becomes
  // null, which keeps the envelope parseable.
  s.append(json_value.empty() ? std::string_view("null") : json_value);
  s += '}';
  return s;
}

std::string error_envelope(std::string_view message) {
  Json j = {{"ok", false}, {"error", std::string(message)}};
  // Replace rather than throw on bytes that are not UTF-8: the text must
  // reach the page whatever the system said.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  // Only the first bar splits: "plugin:a|b|c" gives plugin "a" and command "b|c". Without a bar
  // the command is empty, and the name still counts as a plugin command.
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(name), ""};
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string command_not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding is accepted only in the last two places of the last group. It counts as zero bits,
      // and `pad` later tells how many output bytes to leave out.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, read out as three bytes from the top. "TQ==" gives 19, 16,
    // 0, 0, so n is 0x4D0000, and with two pads only the byte 0x4D is kept.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

Result<Payload> decode_payload(std::optional<std::string> args_json, const std::optional<std::string>& raw_base64,
                               bool parse) {
  Payload out;
  if (raw_base64) {
    auto bytes = base64_decode(*raw_base64);
    if (!bytes) return fail("the raw payload is not valid base64");
    out.is_raw = true;
    out.raw = std::move(*bytes);
    return out;
  }
  if (!args_json) return out;
  if (!parse) {
    out.json_text = std::move(*args_json);
    return out;
  }
  try {
    out.json = Json::parse(*args_json);
  } catch (const std::exception& e) { return fail(std::string("the arguments are not valid JSON: ") + e.what()); }
  return out;
}

std::string page_names_json(const ChannelNames& names) {
  return Json{{"api", names.api_object}, {"bridge", names.bridge_object}}.dump();
}

std::string call_script(std::string_view source, std::string_view args_json) {
  // A formatter may end the file's expression with a semicolon.
  while (!source.empty() && std::string_view(" \t\r\n;").find(source.back()) != std::string_view::npos) {
    source.remove_suffix(1);
  }
  std::string s = "(";
  s.append(source);
  s += ")(";
  s.append(args_json);
  s += ");";
  return s;
}

std::string bridge_script(const ChannelNames& names, std::string_view key) {
  // Passing the values as one JSON object lets dump do the quoting, so no name or key has to be
  // escaped by hand. The sizes go along so that the page splits its uploads by the same limits the
  // host uses.
  Json args = {
      {"bridge", names.bridge_object},
      {"handler", names.message_handler},
      {"key", std::string(key)},
      {"parked", names.origin() + std::string(kParkedPath)},
      {"big", kParkAbove},
      {"piece", kUploadPiece},
      {"keyHeader", names.key_header},
  };
  return call_script(page_script::bridge, args.dump());
}

std::string global_api_script(const ChannelNames& names) {
  return call_script(page_script::global_api, page_names_json(names));
}

std::string join_page_scripts(const std::vector<std::string>& scripts) {
  std::string all;
  for (const auto& s : scripts) {
    all += "try {\n";
    all += s;
    // The line break before the brace matters: a script ending in a // comment would otherwise
    // swallow the brace and break the joined text.
    all += "\n} catch (e) { console.error('page script failed', e); }\n";
  }
  return all;
}

}  // namespace fw
