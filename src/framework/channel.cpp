#include "channel.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fw {

std::string generate_channel_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("could not draw the channel key from the OS random source: ") +
                               std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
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
  function base64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toB64(s);
  }
  function text(e) { return String(e && e.message !== undefined ? e.message : e); }
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var msg = { key: KEY, cmd: String(cmd) };
      try {
        if (args instanceof AB) msg.raw = base64(new Uint8Array(args));
        else if (isView(args)) msg.raw = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        else if (args !== undefined) msg.args = stringify(args);
      } catch (e) { reject(text(e)); return; }
      post(msg).then(function (reply) {
        var r;
        try { r = parse(reply); } catch (e) { reject(text(e)); return; }
        if (r.ok) resolve(r.value); else reject(r.error);
      }, function (e) { reject(text(e)); });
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
