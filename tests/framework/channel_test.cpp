// The GTK-free half of the command channel: keys, reply envelopes, plugin
// names, payloads, and which addresses the window keeps or hands out.
#include "framework/channel.hpp"
#include "framework/navigation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>

namespace {

// Sixty-four lower-case hex digits carry 256 bits. The set drops repeats, so it holds eight
// entries only if all eight keys differ.
TEST(ChannelKey, FreshHexPerLaunch) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string k = fw::generate_channel_key();
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 8u);
  std::string k = fw::generate_channel_key();
  EXPECT_TRUE(fw::same_key(k, k));
  std::string other = k;
  // Changes only the last digit, and always to a different one ('a' becomes 'b', anything else
  // 'a'), so a comparison that stops before the end would be caught.
  other.back() = other.back() == 'a' ? 'b' : 'a';
  EXPECT_FALSE(fw::same_key(k, other));
  EXPECT_FALSE(fw::same_key(k, k.substr(0, 63)));
  EXPECT_FALSE(fw::same_key(k, ""));
}

// ok_envelope takes text that is already JSON and places it unquoted after "value":. Empty text
// has to become null, or the envelope itself would not parse.
TEST(Envelope, CarriesValuesAndBareErrorTexts) {
  EXPECT_EQ(fw::ok_envelope("{\"a\":[1,2]}"), "{\"ok\":true,\"value\":{\"a\":[1,2]}}");
  EXPECT_EQ(fw::ok_envelope(""), "{\"ok\":true,\"value\":null}");
  auto err = fw::Json::parse(fw::error_envelope("Command \"x\"\n not found"));
  EXPECT_EQ(err["ok"], false);
  EXPECT_EQ(err["error"], "Command \"x\"\n not found");
  // A system message with stray bytes still reaches the page.
  auto stray = fw::Json::parse(fw::error_envelope("bad \xFF byte"));
  // The byte FF cannot occur in UTF-8. It turns into U+FFFD, which is EF BF BD in UTF-8, and the
  // text on both sides stays as it was.
  EXPECT_EQ(stray["error"], "bad \xEF\xBF\xBD byte");
}

TEST(PluginCommand, SplitsNames) {
  auto a = fw::parse_plugin_command("plugin:http|fetch_read_body");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->plugin, "http");
  EXPECT_EQ(a->command, "fetch_read_body");
  // Only the first bar separates plugin from command, so "shell|a|b" gives "shell" and "a|b".
  auto b = fw::parse_plugin_command("plugin:shell|a|b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->command, "a|b");
  // A missing bar still makes a plugin command, with an empty command part; no result at all is
  // kept for names that lack the exact lower-case prefix.
  auto c = fw::parse_plugin_command("plugin:shell");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->command, "");
  EXPECT_FALSE(fw::parse_plugin_command("read_file"));
  EXPECT_FALSE(fw::parse_plugin_command("Plugin:http|fetch"));
  EXPECT_EQ(fw::command_not_found("nope"), "Command nope not found");
  EXPECT_EQ(fw::command_not_allowed("plugin:http|fetch"), "Command plugin:http|fetch not allowed by ACL");
}

TEST(Payload, JsonRawAndMalformed) {
  const std::string text = "{\"path\":\"a\"}";
  auto parsed = fw::decode_payload(text, std::nullopt, true);
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->is_raw);
  EXPECT_EQ(parsed->json["path"], "a");
  EXPECT_TRUE(parsed->json_text.empty());

  // Unparsed: the text goes on as it came, for the receiver to decode.
  auto unparsed = fw::decode_payload(text, std::nullopt, false);
  ASSERT_TRUE(unparsed.ok());
  EXPECT_EQ(unparsed->json_text, text);
  EXPECT_TRUE(unparsed->json.is_null());

  auto nothing = fw::decode_payload(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->json.is_null());
  EXPECT_TRUE(nothing->json_text.empty());

  auto raw = fw::decode_payload(std::nullopt, std::string("AAEC/w=="), false);
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->is_raw);
  EXPECT_EQ(raw->raw, (std::vector<uint8_t>{0, 1, 2, 255}));

  auto bad_json = fw::decode_payload(std::string("{oops"), std::nullopt, true);
  ASSERT_FALSE(bad_json.ok());
  EXPECT_TRUE(bad_json.error().starts_with("the arguments are not valid JSON: ")) << bad_json.error();
  auto bad_base64 = fw::decode_payload(std::nullopt, std::string("AAE"), false);
  ASSERT_FALSE(bad_base64.ok());
  EXPECT_EQ(bad_base64.error(), "the raw payload is not valid base64");
}

TEST(Base64, DecodesStandardAlphabetOnly) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm-_", std::nullopt},
      {"=Zg=", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = fw::base64_decode(c.in);
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
    if (r) { EXPECT_EQ(std::string(r->begin(), r->end()), *c.out) << c.in; }
  }
}

TEST(BridgeScript, IsCalledWithTheKeyAndTheApplicationsNames) {
  std::string key(64, 'c');
  fw::ChannelNames names;  // the framework's neutral names
  std::string s = fw::bridge_script(names, key);
  // The script is the bridge's function called with one JSON object; what
  // the bridge does with it is tested under node (tests/js/bridge.test.mjs).
  auto open = s.rfind(")({");
  ASSERT_NE(open, std::string::npos);
  ASSERT_TRUE(s.ends_with("});"));
  // open + 2 is the opening brace, and the length leaves out the final ");". For "(f)({});" open
  // is 2 and the size 8, so two characters from position 4 remain: "{}".
  auto args = fw::Json::parse(s.substr(open + 2, s.size() - open - 4));
  EXPECT_EQ(args["key"], key);
  EXPECT_EQ(args["handler"], names.message_handler);
  EXPECT_EQ(args["bridge"], names.bridge_object);
  EXPECT_EQ(args["keyHeader"], names.key_header);
  EXPECT_EQ(args["parked"], "app://localhost/__ipc/");
  // The page learns both size limits from these arguments, so they have to equal the constants
  // used on the native side.
  EXPECT_EQ(args["big"], fw::kParkAbove);
  EXPECT_EQ(args["piece"], fw::kUploadPiece);
  EXPECT_NE(fw::global_api_script(names).find("{\"api\":\"__APP__\",\"bridge\":\"__APP_IPC__\"}"), std::string::npos);
}

TEST(PageScripts, EachIsItsFunctionCalledWithItsArguments) {
  for (const char* source :
       {"(function (n) {})", "(function (n) {});", "(function (n) {});\n", "(function (n) {})\n"}) {
    // A trailing semicolon or newline must be gone before the source is put in parentheses, since
    // "(f;)" is a syntax error in JavaScript. All four spellings therefore give the same call.
    EXPECT_EQ(fw::call_script(source, "{\"a\":1}"), "((function (n) {}))({\"a\":1});") << source;
  }
}

TEST(ParkedTexts, EachIdIsClaimedOnceWithinItsTime) {
  using namespace std::chrono_literals;
  // Each operation is told the current time, so the 60 s lifetime is tested by adding to t0 and
  // not by sleeping.
  fw::ParkedTexts parked(60s);
  auto t0 = fw::ParkedTexts::Clock::now();
  std::string a = parked.park("first", t0);
  std::string b = parked.park("second", t0);
  EXPECT_EQ(a.size(), 32u);  // 128 bits
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);

  auto got = parked.claim(a, t0 + 1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "first");
  EXPECT_FALSE(parked.claim(a, t0 + 1s));  // one claim only
  EXPECT_FALSE(parked.claim("", t0));
  EXPECT_FALSE(parked.claim(std::string(32, '0'), t0));

  // An upload grows piece by piece under its id until it is claimed.
  std::string up = parked.park("ab", t0);
  EXPECT_TRUE(parked.append(up, "cd", t0 + 1s));
  // An empty piece changes nothing but still succeeds, because the id is known.
  EXPECT_TRUE(parked.append(up, "", t0 + 1s));
  EXPECT_FALSE(parked.append(std::string(32, '0'), "x", t0));
  auto whole = parked.claim(up, t0 + 2s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "abcd");
  // Claiming removes the entry, and a late piece must not bring it back.
  EXPECT_FALSE(parked.append(up, "late", t0 + 2s));

  // Past its time a text is gone, whether claimed late or swept.
  EXPECT_FALSE(parked.append(b, "x", t0 + 60s));
  // The end of the lifetime is exclusive: at exactly 60 s the text can be neither extended nor
  // claimed.
  EXPECT_FALSE(parked.claim(b, t0 + 60s));
  std::string old_one = parked.park("old", t0);
  std::string new_one = parked.park("new", t0 + 30s);
  parked.expire(t0 + 61s);
  // At 61 s "old" is 61 s old and "new" only 31 s. The count covers the whole store, so it also
  // shows that the texts parked earlier have left it.
  EXPECT_EQ(parked.size(), 1u);
  EXPECT_FALSE(parked.claim(old_one, t0 + 61s));
  auto kept = parked.claim(new_one, t0 + 61s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "new");
  EXPECT_EQ(parked.size(), 0u);
}

TEST(ParkedTexts, EnvelopesNameTheIdAndTheKind) {
  auto text = fw::Json::parse(fw::parked_envelope("ab12"));
  EXPECT_EQ(text, fw::Json({{"parked", "ab12"}}));
  auto bytes = fw::Json::parse(fw::parked_envelope("ab12", true));
  // The "bytes" key appears only for byte content. Comparing whole objects makes a stray
  // "bytes":false in the text form fail above.
  EXPECT_EQ(bytes, fw::Json({{"parked", "ab12"}, {"bytes", true}}));
}

TEST(ByteArrayBytes, TakesOnlyCompactArraysOfByteNumbers) {
  struct Case {
    const char* json;
    std::optional<std::string> bytes;
  };
  // The array must be written without spaces, so "[1, 2]" is refused although it is valid JSON.
  // "[2550]" starts like the valid 255 and must still fail. The length 7 is given because the
  // bytes begin with a zero, where a plain C string would end.
  const Case cases[] = {
      {"[]", std::string()},
      {"[0]", std::string(1, '\0')},
      {"[0,1,9,10,99,100,255]", std::string("\x00\x01\x09\x0a\x63\x64\xff", 7)},
      {"[256]", std::nullopt},
      {"[1000]", std::nullopt},
      {"[2550]", std::nullopt},
      {"[01]", std::nullopt},
      {"[00]", std::nullopt},
      {"[-1]", std::nullopt},
      {"[1.5]", std::nullopt},
      {"[1e2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1,,2]", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[true]", std::nullopt},
      {"{}", std::nullopt},
      {"\"[1]\"", std::nullopt},
      {"[", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals keeps "[]", which gives an empty string, apart from a refusal, which
  // gives no string.
  for (const auto& c : cases) EXPECT_EQ(fw::byte_array_bytes(c.json), c.bytes) << c.json;
}

TEST(Navigation, KeepsAppPagesAndHandsOutLinks) {
  struct Case {
    const char* uri;
    bool app, allowed, external;
  };
  // An app page needs the exact scheme and the host localhost without a port, followed by '/', '?'
  // or the end. App pages are allowed in the window as well, and no address is both allowed and
  // external. Rows with three false values are neither kept nor handed out.
  const Case cases[] = {
      {"demo://localhost/index.html", true, true, false},
      {"demo://localhost", true, true, false},
      {"DEMO://localhost/", true, true, false},
      {"demo://localhost?x", true, true, false},
      {"demo://localhost.evil.com/", false, false, false},
      {"demo://localhost:8080/", false, false, false},
      {"demo://other/", false, false, false},
      {"demos://localhost/", false, false, false},
      {"dem://localhost/", false, false, false},
      {"about:blank", false, true, false},
      {"about:srcdoc", false, true, false},
      {"ABOUT:blank#top", false, true, false},
      {"about:config", false, false, false},
      {"about:blankx", false, false, false},
      {"data:text/html,hi", false, true, false},
      {"blob:demo://localhost/1", false, true, false},
      {"http://127.0.0.1:8080/", false, false, true},
      {"https://example.com/", false, false, true},
      {"HTTPS://example.com/", false, false, true},
      {"mailto:a@b.c", false, false, true},
      {"tel:+100", false, false, true},
      {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"ftp://example.com/", false, false, false},
      {"", false, false, false},
      {"/relative", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::is_app_page(c.uri, "demo"), c.app) << c.uri;
    EXPECT_EQ(fw::navigation_allowed(c.uri, "demo"), c.allowed) << c.uri;
    EXPECT_EQ(fw::is_external_link(c.uri), c.external) << c.uri;
  }
  // The two parts are joined by exactly one slash, whether or not the path brings its own.
  EXPECT_EQ(fw::app_url("demo://localhost", "index.html"), "demo://localhost/index.html");
  EXPECT_EQ(fw::app_url("demo://localhost", "/share/1"), "demo://localhost/share/1");
}

}  // namespace
