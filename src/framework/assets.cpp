#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace fw {

namespace {
constexpr std::size_t kWindow = 4096;
constexpr std::string_view kNotFound = "asset not found: ";
constexpr std::string_view kShell = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or the length of the
// maximal ill-formed prefix (at least 1) negated.
int utf8_sequence(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return -k;
  }
  return need + 1;
}

std::string store_key(const std::string& p) { return !p.empty() && p[0] == '/' ? p : "/" + p; }

std::string lower_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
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
    if (avail_in == 0 && fed < size) {
      avail_in = std::min(kWindow, size - fed);
      next_in = data + fed;
      fed += avail_in;
    }
    uint8_t* next_out = window;
    std::size_t avail_out = kWindow;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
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
  return brotli_decompress(data_ + it->second.offset, it->second.stored);
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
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
    int n = utf8_sequence(bytes, i);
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
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode_lossy(p);
  std::string asset;
  if (decoded.empty()) {
    asset = kShell;
  } else {
    asset = decoded[0] == '/' ? decoded.substr(1) : decoded;
  }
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
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},   {"css", "text/css"},
      {"json", "application/json"}, {"map", "application/json"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"ico", "image/x-icon"},      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  };
  auto it = types.find(lower_extension(path));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace fw
