// fuzz-sources: src/framework/assets.cpp src/text/text.cpp
//
// Request paths of the app's scheme come from the page (any link, any
// fetch), so the mapping must take every byte sequence. The input is used as
// a path, and also as a compressed asset, since a broken blob must count as
// missing rather than crash.
#include "framework/assets.hpp"

#include <brotli/encode.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

struct Entry {
  const char* path;
  std::size_t offset, stored, original;
};

std::string compress(const std::string& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0) return false;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

const fw::EmbeddedAssets& store() {
  static std::string blob;
  static std::vector<Entry> entries;
  static std::unique_ptr<fw::EmbeddedAssets> s = [] {
    const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html>shell"},
                                                      {"/static/js/main.js", "main"},
                                                      {"/docs/index.html", "docs"},
                                                      {"/about.html", "about"},
                                                      {"/\xEF\xBF\xBD", "replacement"}};
    std::vector<std::string> stored;
    for (auto& [path, raw] : files) {
      std::string c = compress(raw);
      entries.push_back(Entry{nullptr, blob.size(), c.size(), raw.size()});
      blob += c;
    }
    std::size_t i = 0;
    for (auto& [path, raw] : files) entries[i++].path = path.c_str();  // map keys live forever
    return std::make_unique<fw::EmbeddedAssets>(entries.data(), entries.size(),
                                                reinterpret_cast<const uint8_t*>(blob.data()));
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The shell is in the store, so every path is answered.
  auto r = fw::lookup_asset(store(), text);
  if (!r.found || r.bytes.empty()) std::abort();
  if (!valid_utf8(fw::percent_decode_lossy(text))) std::abort();
  (void)fw::content_type_for(text);
  (void)fw::brotli_decompress(data, size);
  return 0;
}
