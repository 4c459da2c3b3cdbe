// The embedded asset store and the mapping from request paths of the app's
// scheme to assets.
#include "framework/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Compresses small files with Brotli, packs them into one blob with a table of offsets, and puts
// an fw::EmbeddedAssets store on top. Lookups then run request paths against that store and
// compare the key that was finally served, which may be a fallback page instead of the path asked
// for. The remaining tests feed percent decoding, decompression and content types directly,
// without the packed site. The store is given pointers into the packed data, so that data has to
// stay in place while lookups run.
std::string compress(const std::string& raw) {
  // Goes in as the room available in the buffer and comes back as the number of bytes written,
  // which is why the string is cut to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The packer's layout, built in memory: one blob, entries pointing into it.
struct Entry {
  const char* path;
  std::size_t offset, stored, original;
};

class Packed {
 public:
  // `files` are compressed here, while `raw_blobs` are stored as they are, with an original size
  // of 0, so that a test can plant an entry that does not decode.
  explicit Packed(const std::map<std::string, std::string>& files,
                  const std::map<std::string, std::string>& raw_blobs = {}) {
    for (auto& [path, content] : files) add(path, compress(content), content.size());
    for (auto& [path, blob] : raw_blobs) add(path, blob, 0);
    // The path pointers are filled in only once every path has been added. A growing vector moves
    // its strings, and a short string keeps its characters inside the object, so a pointer taken
    // earlier could dangle.
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_[i].path = paths_[i].c_str();
    store = std::make_unique<fw::EmbeddedAssets>(entries_.data(), entries_.size(),
                                                 reinterpret_cast<const uint8_t*>(blob_.data()));
  }
  std::unique_ptr<fw::EmbeddedAssets> store;

 private:
  void add(const std::string& path, const std::string& stored, std::size_t original) {
    paths_.push_back(path);
    // The offset is the blob's size before this entry's bytes are appended, so the entry must be
    // recorded first. With a first entry of 30 stored bytes, the offsets run 0, 30 and so on.
    entries_.push_back(Entry{nullptr, blob_.size(), stored.size(), original});
    blob_ += stored;
  }
  std::vector<std::string> paths_;
  std::vector<Entry> entries_;
  std::string blob_;
};

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

const std::string kMain = "console.log('main')";

// Built on the first call and then shared, so the files are compressed once and the store's
// pointers stay valid for the rest of the run.
const Packed& site() {
  static Packed p(
      {
          {"/index.html", "<!doctype html>shell"},
          {"/static/js/main.dca3af4d.js", kMain},
          {"/about.html", "about page"},
          {"/docs/index.html", "docs index"},
          {"/caf\xC3\xA9.txt", "accented"},
          {"/bad\xEF\xBF\xBD.txt", "replaced"},
          {"/a b.txt", "spaced"},
      },
      {{"/broken.js", "not brotli at all"}});
  return p;
}

// A path that matches no asset still counts as found, because the shell page answers for it; only
// the key shows the difference. "/docs/" loses its slash and ends at "/docs/index.html", whereas a
// path ending in "//" keeps one slash, matches nothing and gets "/index.html".
TEST(AssetPath, MapsRequestPathsToAssets) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/static/js/main.dca3af4d.js", "/static/js/main.dca3af4d.js"},
      {"/static/js/main.dca3af4d.js/", "/static/js/main.dca3af4d.js"},     // one trailing slash removed
      {"/static/js/main%2Edca3af4d%2ejs", "/static/js/main.dca3af4d.js"},  // encoded dots
      {"static/js/main.dca3af4d.js", "/static/js/main.dca3af4d.js"},       // no leading slash
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/bad%FF.txt", "/bad\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
      {"/a%20b.txt", "/a b.txt"},
      {"/share/abc", "/index.html"},  // a page route
      {"/chat/FuzzyBubbles.ttf", "/index.html"},
      {"/static/js/main.dca3af4d.js//", "/index.html"},  // only one slash is removed
      {"/broken.js", "/index.html"},                     // undecodable counts as missing
      {"/%zz", "/index.html"},                           // a lone % stays literal
      {"//", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = fw::lookup_asset(*site().store, c.path);
    EXPECT_TRUE(r.found) << c.path;
    EXPECT_EQ(r.key, c.key) << c.path;
  }
  // The table compares keys only; this checks that the bytes belong to the key as well.
  EXPECT_EQ(text(fw::lookup_asset(*site().store, "/static/js/main%2Edca3af4d.js").bytes), kMain);
}

TEST(AssetPath, WithoutAShellTheErrorNamesTheAssetPath) {
  Packed empty(std::map<std::string, std::string>{{"/other.txt", "x"}});
  // With no "/index.html" in the store the fallback fails too. The error shows the path after
  // decoding and without its outer slashes: "/a%2Fb/" becomes "a/b".
  auto r = fw::lookup_asset(*empty.store, "/a%2Fb/");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.error, "asset not found: a/b");
  EXPECT_EQ(fw::lookup_asset(*empty.store, "/").error, "asset not found: index.html");
}

TEST(PercentDecode, ReplacesIllFormedUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%41%42c", "ABc"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%E2%82", "\xEF\xBF\xBD"},                                            // truncated sequence: one replacement
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong: each byte replaced
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%", "%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"100%", "100%"},

  };
  for (const auto& c : cases) EXPECT_EQ(fw::percent_decode_lossy(c.in), std::string(c.out)) << c.in;
  // Kept out of the table because a C string would end at the NUL and the expected text would come
  // out empty.
  EXPECT_EQ(fw::percent_decode_lossy("%00"), std::string(1, '\0'));
}

TEST(EmbeddedAssets, SharedBlobsAndFreshDecoding) {
  // Two paths over one stored range, as the packer writes identical files.
  std::string raw(70000, 'x');
  // 251 is prime and does not divide 7919, so the bytes run through all values from 0 to 250
  // before repeating: 0, 138, 25 and so on. A lost or shifted piece of output would therefore
  // change the comparison.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7919) % 251);
  std::string blob = compress(raw);
  Entry entries[] = {{"/loading.png", 0, blob.size(), raw.size()}, {"/oloading.png", 0, blob.size(), raw.size()}};
  fw::EmbeddedAssets store(entries, 2, reinterpret_cast<const uint8_t*>(blob.data()));
  auto a = store.get("/loading.png"), b = store.get("/oloading.png");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text(*a), raw);  // larger than the decoder's windows
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(store.get("/loading.png"), a);  // decoding again gives the same bytes
  EXPECT_FALSE(store.get("loading.png"));   // exact paths only
}

TEST(Brotli, RefusesCorruptAndTruncatedStreams) {
  std::string blob = compress(std::string(10000, 'a') + "tail");
  auto ok = fw::brotli_decompress(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 10004u);
  // Without its last byte the stream has no proper end, and output decoded up to there must not
  // pass for a whole file.
  EXPECT_FALSE(fw::brotli_decompress(reinterpret_cast<const uint8_t*>(blob.data()), blob.size() - 1));
  std::string trailing = blob + "junk";
  EXPECT_FALSE(fw::brotli_decompress(reinterpret_cast<const uint8_t*>(trailing.data()), trailing.size()));
  EXPECT_FALSE(fw::brotli_decompress(nullptr, 0));
  // An empty file still has a stream of its own, so it decodes to an empty vector. That differs
  // from the empty optional which means failure, as for the zero-length input above.
  std::string empty = compress("");
  auto e = fw::brotli_decompress(reinterpret_cast<const uint8_t*>(empty.data()), empty.size());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

// The last extension of the file name decides, in either case: "main.js.LICENSE.txt" is plain
// text. The dot in "/static.d/noext" belongs to a folder, so that path gets the general binary
// type.
TEST(ContentType, FollowsTheFileKind) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/static/js/main.dca3af4d.js", "text/javascript"},
      {"/static/media/index.f6d03137e8c9dd0de04c.cjs", "text/javascript"},
      {"/static/css/main.css", "text/css"},
      {"/manifest.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/bliss.JPG", "image/jpeg"},
      {"/loading_mac.gif", "image/gif"},
      {"/favicon.ico", "image/x-icon"},
      {"/FuzzyBubbles.ttf", "font/ttf"},
      {"/static/js/main.js.LICENSE.txt", "text/plain"},
      {"/static.d/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
