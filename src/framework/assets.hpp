// The web UI stored inside the executable: Brotli-compressed files looked up
// by exact path, and the mapping from a request path of the app's scheme to
// the asset that answers it (every unknown path gets the page shell, as a
// single-page application needs).
#pragma once

#include "app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

// Decompresses a whole Brotli stream; nullopt when it is corrupt or cut short.
std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, std::size_t size);

// The packer's table: path, range in the blob, and the original size. Any
// struct with these four fields works, so the framework never names the
// generated symbols.
class EmbeddedAssets : public AssetStore {
 public:
  template <class Entry>
  EmbeddedAssets(const Entry* entries, std::size_t count, const uint8_t* data) : data_(data) {
    index_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      index_.emplace(entries[i].path, Range{entries[i].offset, entries[i].stored});
    }
  }

  // Decompresses afresh on every call; assets are never kept decompressed.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override;

 private:
  struct Range {
    std::size_t offset, stored;
  };
  const uint8_t* data_;
  std::unordered_map<std::string, Range> index_;
};

// Percent-decodes `text`; the decoded bytes are then read as UTF-8 with every
// ill-formed sequence replaced by U+FFFD. A "%" not followed by two hex
// digits stays as it is.
std::string percent_decode_lossy(std::string_view text);

struct AssetLookup {
  bool found = false;
  std::string key;             // the store path that answered ("/index.html")
  std::vector<uint8_t> bytes;  // its decompressed bytes
  std::string error;           // "asset not found: ..." when !found
};

// Maps a request path to an asset: the path itself, then with ".html", then
// with "/index.html", then the page shell.
AssetLookup lookup_asset(const AssetStore& store, std::string_view request_path);

// Content type of an asset by its file extension.
std::string content_type_for(std::string_view path);

}  // namespace fw
