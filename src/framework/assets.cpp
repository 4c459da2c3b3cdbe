/*
 * Answers a request path with the bytes of a stored asset. The path is percent-decoded and
 * repaired to valid UTF-8, then turned into a short list of candidate keys that are tried in turn
 * against the store. The embedded store finds the compressed range for a key and unpacks it on the
 * spot, so a lookup gives either whole decompressed bytes or nothing. The content type is worked
 * out separately, from a path's extension alone.
 */
#include "assets.hpp"

#include "text/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace fw {

namespace {
constexpr std::size_t kWindow = 4096;
constexpr std::string_view kNotFound = "asset not found: ";
constexpr std::string_view kShell = "index.html";

std::string store_key(const std::string& p) { return !p.empty() && p[0] == '/' ? p : "/" + p; }

// Only the part after the last slash is searched, so a dot in a folder name does not count:
// "/v1.2/readme" gives an empty string, "/a/LOGO.PNG" gives "png".
std::string lower_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::ascii_lower(name.substr(dot + 1));
}
}  // namespace

std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(size);
  uint8_t window[kWindow];
  std::size_t fed = 0, avail_in = 0;
  const uint8_t* next_in = data;
  BrotliDecoderResult r;
  for (;;) {
    // New input is handed over only once the decoder has used up the last piece; 5000 bytes go in
    // as 4096 and then 904.
    if (avail_in == 0 && fed < size) {
      avail_in = std::min(kWindow, size - fed);
      next_in = data + fed;
      fed += avail_in;
    }
    uint8_t* next_out = window;
    std::size_t avail_out = kWindow;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder may fill the window many times for one piece of input, so what it wrote is saved
    // before the next round reuses the window.
    out.insert(out.end(), window, window + (kWindow - avail_out));
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && fed == size) break;  // cut short
  }
  BrotliDecoderDestroyInstance(st);
  // Bytes after the end of the stream make it corrupt as well.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || fed != size) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  auto it = index_.find(std::string(path));
  if (it == index_.end()) return std::nullopt;
  // A damaged asset gives nullopt just as an unknown path does, so lookup_asset moves on to its
  // next candidate.
  return brotli_decompress(data_ + it->second.offset, it->second.stored);
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = text::hex_value(text[i + 1]), l = text::hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // The sign of n tells a well-formed sequence from an ill-formed one, its size how many bytes
    // to move on.
    int n = text::utf8_step(bytes, i);
    if (n > 0) {
      out.append(bytes, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

AssetLookup lookup_asset(const AssetStore& store, std::string_view request_path) {
  std::string_view p = request_path;
  // One slash is dropped before decoding, so "/" becomes empty and means the shell, while a
  // trailing "%2F" stays.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode_lossy(p);
  std::string asset;
  if (decoded.empty()) {
    asset = kShell;
  } else {
    asset = decoded[0] == '/' ? decoded.substr(1) : decoded;
  }
  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string candidates[] = {asset, asset + ".html", asset + "/index.html", std::string(kShell)};
  AssetLookup r;
  for (const auto& c : candidates) {
    std::string key = store_key(c);
    if (auto bytes = store.get(key)) {
      r.found = true;
      r.key = std::move(key);
      r.bytes = std::move(*bytes);
      return r;
    }
  }
  r.error = std::string(kNotFound) + asset;
  return r;
}

std::string content_type_for(std::string_view path) {
  static const std::unordered_map<std::string, std::string> types = {
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"}, {"map", "application/json"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"ico", "image/x-icon"},      {"svg", "image/svg+xml"}, {"webp", "image/webp"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"woff", "font/woff"},    {"woff2", "font/woff2"},      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  };
  auto it = types.find(lower_extension(path));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace fw
