#include "channel.hpp"

#include "navigation.hpp"
#include "text/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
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
                               std::strerror(errno));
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
  std::string id = random_hex(16);
  auto owned = std::make_unique<std::string>(std::move(text));
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{std::move(owned), now};
  return id;
}

bool ParkedTexts::append(std::string_view id, std::string_view more, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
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
    fresh = now - it->second.since < ttl_;
    out = std::move(it->second.text);
    entries_.erase(it);
  }
  if (!fresh) out.reset();
  return out;
}

void ParkedTexts::expire(Clock::time_point now) {
  // Freed outside the lock: a dropped text may be megabytes.
  std::vector<std::unique_ptr<std::string>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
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
  out.reserve(json.size() / 3);
  std::size_t i = 1, end = json.size() - 1;
  if (i == end) return out;
  for (;;) {
    unsigned value = 0;
    std::size_t digits = 0;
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
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

std::string ok_envelope(std::string_view json_value) {
  std::string s = "{\"ok\":true,\"value\":";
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
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(name), ""};
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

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
      if (c == '=' && i + 4 == text.size() && k >= 2) { v[k] = 0; ++pad; continue; }
      if (pad) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::optional<std::string> decode_payload(std::optional<std::string> args_json,
                                          const std::optional<std::string>& raw_base64, bool parse,
                                          Payload& out) {
  if (raw_base64) {
    auto bytes = base64_decode(*raw_base64);
    if (!bytes) return "the raw payload is not valid base64";
    out.is_raw = true;
    out.raw = std::move(*bytes);
    return std::nullopt;
  }
  out.is_raw = false;
  out.json = nullptr;
  out.json_text.clear();
  if (!args_json) return std::nullopt;
  if (!parse) {
    out.json_text = std::move(*args_json);
    return std::nullopt;
  }
  try {
    out.json = Json::parse(*args_json);
  } catch (const std::exception& e) {
    return std::string("the arguments are not valid JSON: ") + e.what();
  }
  return std::nullopt;
}

std::string bridge_script(std::string_view key) {
  // Everything the bridge relies on is taken before any page script runs, so
  // a page that later replaces JSON, btoa or the handler cannot see the key
  // or forge the envelope.
  std::string s = R"JS((function () {
  'use strict';
  if (window.__OSTRILON_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var KEY = '@KEY@';
  var stringify = JSON.stringify, parse = JSON.parse, toB64 = window.btoa.bind(window);
  var fromCharCode = String.fromCharCode, P = Promise, isView = ArrayBuffer.isView, AB = ArrayBuffer;
  // Large answers and arguments travel through the app's scheme instead of
  // the message itself (see the host's parked texts).
  var fetchBody = (function (f, statusOf) {
    return function (url, init, read) {
      return f(url, init).then(function (resp) {
        if (statusOf.call(resp) !== 200) throw 'the answer is no longer available';
        return read.call(resp);
      });
    };
  })(window.fetch.bind(window), Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  var textOf = Response.prototype.text, bufferOf = Response.prototype.arrayBuffer;
  var U8 = Uint8Array;
  // Appending one by one keeps the array packed, as JSON.parse makes it, and
  // is several times faster than Array.from here.
  function toArray(u8) {
    var a = [], n = u8.length;
    for (var i = 0; i < n; i++) a[i] = u8[i];
    return a;
  }
  var PARKED = '@PARKED@', BIG = @BIG@, PIECE = @PIECE@;
  function base64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toB64(s);
  }
  function text(e) { return String(e && e.message !== undefined ? e.message : e); }
  function send(msg, resolve, reject) {
    function settle(r) { if (r.ok) resolve(r.value); else reject(r.error); }
    post(msg).then(function (reply) {
      var r = parse(reply);
      if (typeof r.parked !== 'string') { settle(r); return; }
      if (r.bytes) {
        return fetchBody(PARKED + r.parked, { cache: 'no-store' }, bufferOf).then(function (b) {
          resolve(toArray(new U8(b)));
        });
      }
      return fetchBody(PARKED + r.parked, { cache: 'no-store' }, textOf).then(function (t) { settle(parse(t)); });
    }).then(null, function (e) { reject(text(e)); });
  }
  // Hands a large argument text to the host ahead of the call, in pieces so
  // that no single request body weighs on the host's main loop; the call
  // then names the text by the id the host answered with.
  function upload(msg, field, resolve, reject) {
    var all = msg[field], at = 0, id = '';
    var headers = {};
    headers['@KEYHEADER@'] = KEY;
    function next() {
      var end = at + PIECE < all.length ? at + PIECE : all.length;
      var last = all.charCodeAt(end - 1);
      if (end < all.length && last >= 0xd800 && last <= 0xdbff) end--;  // keep a surrogate pair whole
      var piece = all.slice(at, end);
      at = end;
      fetchBody(PARKED + id, { method: 'POST', cache: 'no-store', headers: headers, body: piece }, textOf).then(function (got) {
        id = got;
        if (at < all.length) { next(); return; }
        delete msg[field];
        msg[field + 'Ref'] = id;
        send(msg, resolve, reject);
      }, function (e) { reject(text(e)); });
    }
    next();
  }
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var msg = { key: KEY, cmd: String(cmd) };
      try {
        if (args instanceof AB) msg.raw = base64(new Uint8Array(args));
        else if (isView(args)) msg.raw = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        else if (args !== undefined) msg.args = stringify(args);
      } catch (e) { reject(text(e)); return; }
      var field = msg.args !== undefined ? 'args' : msg.raw !== undefined ? 'raw' : null;
      if (field && msg[field].length > BIG) upload(msg, field, resolve, reject);
      else send(msg, resolve, reject);
    });
  }
  Object.defineProperty(window, '__OSTRILON_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();
)JS";
  auto put = [&](std::string_view mark, std::string_view value) {
    auto at = s.find(mark);
    s.replace(at, mark.size(), value);
  };
  put("@HANDLER@", kIpcHandler);
  put("@KEY@", key);  // hex digits only, safe inside quotes
  put("@PARKED@", std::string(kAppOrigin) + std::string(kParkedPath));
  put("@BIG@", std::to_string(kParkAbove));
  put("@PIECE@", std::to_string(kUploadPiece));
  put("@KEYHEADER@", kKeyHeader);
  return s;
}

std::string global_api_script() {
  return R"JS((function () {
  'use strict';
  var ipc = window.__OSTRILON_IPC__;
  if (!ipc || window.__OSTRILON__) return;
  var api = {};
  api.core = Object.freeze({
    invoke: function (cmd, args) { return ipc.invoke(cmd, args === undefined ? {} : args); }
  });
  Object.defineProperty(window, '__OSTRILON__', { value: api, writable: false, configurable: false });
})();
)JS";
}

std::string join_page_scripts(const std::vector<std::string>& scripts) {
  std::string all;
  for (const auto& s : scripts) {
    all += "try {\n";
    all += s;
    all += "\n} catch (e) { console.error('page script failed', e); }\n";
  }
  return all;
}

}  // namespace fw
