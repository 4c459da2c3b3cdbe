// The argument decoder shared by the application's commands and the
// plugins: its JSON reader, the typed reads and their error texts.
#include "framework/args.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts what the calling thread allocates while a test asks for it, so a
// test can hold the decoder to memory in proportion to its input.
namespace {
thread_local std::size_t* g_counted = nullptr;
}  // namespace

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_counted) *g_counted += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace fw;

namespace {

struct CountAllocations {
  std::size_t bytes = 0;
  CountAllocations() { g_counted = &bytes; }
  ~CountAllocations() { g_counted = nullptr; }
};

TEST(ArgReader, StringsAreDecodedFromTheirEscapes) {
  auto map = parse_args(R"({"path":"a\"b\\c\/d\n\u00e9\ud83d\ude00","path":"last"})");
  ASSERT_TRUE(map) << map.error();
  ArgReader r("read_file", *map);
  std::string path;
  ASSERT_TRUE(r.text("path", path));
  EXPECT_EQ(path, "last");  // a repeated key keeps its last value

  auto one = parse_args(R"({"p":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->values["p"].s, "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(ArgReader, ByteArraysInEveryLayout) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
    const char* error;  // nullptr: decodes to `bytes`
  };
  const Case cases[] = {
      {"[]", {}, nullptr},
      {"[ ]", {}, nullptr},
      {"[0]", {0}, nullptr},
      {"[255,0,10,100,9]", {255, 0, 10, 100, 9}, nullptr},
      {"[ 1 , 2 ,\n3\t]", {1, 2, 3}, nullptr},
      {"[1,2,3,4,5,6,7,256]", {}, "invalid value: integer `256`, expected u8"},
      {"[1,2,1000]", {}, "invalid value: integer `1000`, expected u8"},
      {"[1,true]", {}, "invalid type: boolean `true`, expected u8"},
      {"[1,null]", {}, "invalid type: null, expected u8"},
      {"[1,{}]", {}, "invalid type: map, expected u8"},
      {"[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
      {"[18446744073709551616]", {}, "invalid type: floating point `18446744073709551616.0`, expected u8"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("{\"bytes\":") + c.text + "}";
    auto map = parse_args(text);
    ASSERT_TRUE(map) << c.text << ": " << map.error();
    ArgReader r("export_file", *map);
    std::vector<uint8_t> got;
    bool ok = r.bytes("bytes", got);
    if (c.error) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(r.error(), std::string("invalid args `bytes` for command `export_file`: ") + c.error);
    } else {
      EXPECT_TRUE(ok) << c.text << ": " << r.error();
      EXPECT_EQ(got, c.bytes) << c.text;
    }
  }
  for (const char* bad : {"[1,]", "[01]", "[1 2]", "[-]", "[1", "[1.]"}) {
    EXPECT_FALSE(parse_args(std::string("{\"bytes\":") + bad + "}")) << bad;
  }
}

// Many keys that each hold an array once made every array reserve room for
// all the text after it (and keep it): 4,000 keys of `[]` cost ~46 MB. The
// room an array keeps is now bounded by its own elements, and the whole
// decoding by a small multiple of the text.
TEST(ArgReader, MemoryFollowsTheTextNotItsShape) {
  struct Case {
    const char* value;
    std::size_t elements;
  };
  for (const Case& c :
       {Case{"[]", 0}, Case{"[ ]", 0}, Case{"[7,8,9]", 3}, Case{"[1, 2]", 2}, Case{"[1,[2]]", 0}, Case{"[256]", 0}}) {
    std::string text = "{";
    for (int k = 0; k < 4000; ++k) text += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + c.value;
    text += "}";
    std::size_t allocated = 0;
    {
      CountAllocations count;
      auto map = parse_args(text);
      allocated = count.bytes;
      ASSERT_TRUE(map) << map.error();
      ASSERT_EQ(map->values.size(), 4000u);
      std::size_t kept = 0;
      for (const auto& [key, v] : map->values) {
        EXPECT_EQ(v.bytes.size(), c.elements) << c.value;
        kept += v.bytes.capacity();
      }
      EXPECT_LE(kept, 4000 * (c.elements + 1)) << c.value;
    }
    EXPECT_LE(allocated, 64 * text.size()) << c.value;
  }
}

TEST(ArgReader, PluginsDecodeParsedValuesInTheSameWords) {
  Json payload = {{"path", 5}, {"title", nullptr}, {"config", {{"url", "x"}}}, {"rid", "1"}, {"list", {1, 2}}};
  ArgMap map = args_from_json(payload);
  ArgReader r("open", map);
  std::string path;
  EXPECT_FALSE(r.text("path", path));
  EXPECT_EQ(r.error(), "invalid args `path` for command `open`: invalid type: integer `5`, expected a string");

  ArgReader ok("fetch", map);
  std::optional<std::string> title;
  const Json* config = nullptr;
  std::vector<uint8_t> list;
  EXPECT_TRUE(ok.text("title", title));
  EXPECT_FALSE(title);
  EXPECT_TRUE(ok.object("config", "struct ClientConfig", config));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->at("url"), "x");
  EXPECT_TRUE(ok.bytes("list", list));
  EXPECT_EQ(list, (std::vector<uint8_t>{1, 2}));

  ArgReader rid("fetch_send", map);
  uint64_t n = 0;
  EXPECT_FALSE(rid.u64("rid", n));
  EXPECT_EQ(rid.error(), "invalid args `rid` for command `fetch_send`: invalid type: string \"1\", expected u64");
  ArgReader missing("fetch", map);
  EXPECT_FALSE(missing.object("clientConfig", "struct ClientConfig", config));
  EXPECT_EQ(missing.error(),
            "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig");
  ArgReader wrong("fetch", map);
  EXPECT_FALSE(wrong.object("list", "struct ClientConfig", config));
  EXPECT_EQ(wrong.error(),
            "invalid args `list` for command `fetch`: invalid type: sequence, expected struct ClientConfig");
}

}  // namespace
