// The channel core without a window: which messages are admitted, where each
// call goes and what the page gets back, the reply envelopes with their
// parking, and the side channel for large texts.
#include "framework/channel_core.hpp"
#include "support/fake_app.hpp"
#include "support/recording_resolver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using fw::testing::FakeApp;
using fw::testing::Outcome;
using fw::testing::RecordingResolver;

// Drives an fw::ChannelCore with a fake app, an echoing plugin and a resolver that records the
// answer, so that no window is needed. A message passes from Channel::call to dispatch, then to
// the app's handler or, if a grant covers it, to the plugin, and the answer comes back through a
// future. Large argument texts are uploaded first and named by id in the call. Large answers go
// the other way: they are parked and claimed once by id. The tests for the side channel and for
// EnvelopeResolver exercise those two ends directly.
const std::string kKey(64, 'a');

// A plugin "demo" that answers its command "echo" with what it was given
// (the arguments, the window and the URL scopes of the grants), and knows no
// other command.
class EchoPlugin : public fw::Plugin {
 public:
  std::string name() const override { return "demo"; }
  std::vector<std::string> global_api_scripts() const override { return {"(function (n) { /* demo api */ })"}; }
  std::vector<std::string> page_scripts() const override { return {"(function (n) { /* demo page */ })"}; }
  // The three ways out lead to different answers: true means the resolver has been used, false
  // makes the core answer "not found", and an exception becomes a rejection with its text.
  bool handle(const std::string& command, fw::Invocation& call,
              const std::vector<const fw::UrlScope*>& scopes) override {
    if (command == "throw") throw std::runtime_error("the plugin failed");
    if (command != "echo") return false;
    fw::Json seen = {{"args", call.payload.json}, {"raw", call.payload.is_raw}, {"window", call.window_label}};
    fw::Json s = fw::Json::array();
    // Only the allow lists are echoed, one array per scope received, so a test can see which
    // grants contributed a scope.
    for (const auto* scope : scopes) s.push_back(scope->allow);
    seen["scopes"] = s;
    call.resolver->resolve(seen.dump());
    return true;
  }
};

// The core holds the app's address and the handler captures `this`, so a Channel must stay where
// it was built; its mutex already rules out copying and moving. `core` is the last member and is
// therefore destroyed first, while everything its handler touches still exists.
struct Channel {
  FakeApp app;
  std::vector<std::string> handled;  // what the app's handler was given
  std::mutex mutex;
  std::unique_ptr<fw::ChannelCore> core;

  explicit Channel(std::string window = "main") {
    fw::ChannelCore::Config c;
    c.key = kKey;
    c.window_label = std::move(window);
    // The grants below refer to these by position: 0 is a.example and 1 is b.example.
    c.scopes = {fw::UrlScope{{"https://a.example/*"}, {}}, fw::UrlScope{{"https://b.example/*"}, {}}};
    // Grants and plugins are set up to disagree on purpose: "nope" is granted but unknown to the
    // plugin, and "gone" is granted although no such plugin is registered. That lets the tests
    // tell a missing grant from a missing command.
    c.acl = {
        fw::AclEntry{"plugin:demo|echo", true, {"main"}, std::nullopt},
        fw::AclEntry{"plugin:demo|echo", true, {"ma*"}, 1},
        fw::AclEntry{"plugin:demo|echo", true, {"other"}, 0},
        fw::AclEntry{"plugin:demo|nope", true, {"main"}, std::nullopt},
        fw::AclEntry{"plugin:demo|throw", true, {"main"}, std::nullopt},
        fw::AclEntry{"plugin:gone|echo", true, {"main"}, std::nullopt},
    };
    c.plugins.push_back(std::make_unique<EchoPlugin>());
    c.handler = [this](fw::Invocation& call) {
      if (call.command == "boom") throw std::runtime_error("the handler failed");
      if (call.command != "known") return false;
      // Guards the list in case the handler runs on another thread than the test.
      std::lock_guard lock(mutex);
      handled.push_back(call.payload.is_raw ? "raw:" + std::string(call.payload.raw.begin(), call.payload.raw.end())
                                            : call.payload.json_text);
      EXPECT_EQ(call.app, &app);
      // The call is recorded before it is answered, so a test that has waited for the answer finds
      // its entry in `handled`.
      call.resolver->resolve("\"taken\"");
      return true;
    };
    core = std::make_unique<fw::ChannelCore>(std::move(c), &app);
  }

  // Sends one message and waits for its answer. If none arrives, the test is marked as failed and
  // an empty Outcome is returned, so the checks that follow still run instead of hanging. The
  // resolver is shared with the core and can outlive this function.
  Outcome call(fw::PageMessage m, bool local = true) {
    auto r = std::make_shared<RecordingResolver>();
    auto f = r->future();
    core->dispatch(std::move(m), local, r);
    auto got = fw::testing::wait_for(f);
    if (!got) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *got;
  }
};

fw::PageMessage message(std::string cmd, std::optional<std::string> args = std::nullopt) {
  fw::PageMessage m;
  m.key = kKey;
  m.cmd = std::move(cmd);
  m.args = std::move(args);
  return m;
}

TEST(ChannelCore, AdmitsOnlyThisLaunchsKey) {
  Channel ch;
  fw::PageMessage m;
  EXPECT_FALSE(ch.core->admits(m));
  // Each wrong key catches a different shortcut: 63 characters and one extra "a" catch a
  // comparison of the common prefix only, and the added NUL catches one that stops at the end of a
  // C string.
  for (const std::string& key :
       {std::string(), std::string(63, 'a'), std::string(64, 'b'), kKey + "a", kKey + std::string(1, '\0')}) {
    m.key = key;
    EXPECT_FALSE(ch.core->admits(m)) << key;
  }
  m.key = kKey;
  EXPECT_TRUE(ch.core->admits(m));
}

TEST(ChannelCore, RoutesEachCallAndAnswersInTheFrameworksWords) {
  Channel ch;
  struct Case {
    const char* what;
    fw::PageMessage msg;
    bool local;
    bool ok;
    std::string text;
  };
  fw::PageMessage none;
  none.key = kKey;
  // The rows show the order of the checks. "other" is unknown to the plugin as well, yet the
  // answer speaks of the ACL, so the grant is looked at before the plugin. "Known" differs from
  // "known" only in case and is not found.
  const Case cases[] = {
      {"no command", none, true, false, "the call names no command"},
      {"the app's command", message("known", "{\"path\":\"a\"}"), true, true, "\"taken\""},
      {"the app's commands need no grant, and no app page", message("known", "{}"), false, true, "\"taken\""},
      {"a name the handler does not know", message("Known"), true, false, "Command Known not found"},
      {"a handler that throws", message("boom"), true, false, "the handler failed"},
      {"a plugin command nobody granted", message("plugin:demo|other", "{}"), true, false,
       "Command plugin:demo|other not allowed by ACL"},
      {"a granted command from a page not the app's", message("plugin:demo|echo", "{}"), false, false,
       "Command plugin:demo|echo not allowed by ACL"},
      {"a granted command the plugin does not know", message("plugin:demo|nope", "{}"), true, false,
       "Command plugin:demo|nope not found"},
      {"a granted command of a plugin not registered", message("plugin:gone|echo", "{}"), true, false,
       "Command plugin:gone|echo not found"},
      {"a plugin that throws", message("plugin:demo|throw", "{}"), true, false, "the plugin failed"},
      {"arguments that are not JSON", message("plugin:demo|echo", "{oops"), true, false, ""},
  };
  for (const auto& c : cases) {
    Outcome got = ch.call(c.msg, c.local);
    EXPECT_EQ(got.ok, c.ok) << c.what;
    // An empty expected text marks the row whose message ends in the JSON parser's own words; only
    // its fixed beginning is compared.
    if (c.text.empty())
      EXPECT_TRUE(got.text.starts_with("the arguments are not valid JSON: ")) << c.what;
    else
      EXPECT_EQ(got.text, c.text) << c.what;
  }
  // The app's handler gets its argument text unparsed, to decode on a worker.
  EXPECT_EQ(ch.handled, (std::vector<std::string>{"{\"path\":\"a\"}", "{}"}));
}

TEST(ChannelCore, PluginsGetParsedArgumentsAndTheScopesOfTheGrantsThatCoverTheWindow) {
  Channel main_window;
  // The grant without a scope lets the call through but adds nothing to the list, so just scope 1
  // arrives. Had the "other" grant leaked in, a.example would show up too.
  Outcome got = main_window.call(message("plugin:demo|echo", "{\"url\":\"x\"}"));
  ASSERT_TRUE(got.ok) << got.text;
  // Three grants name the command; two cover "main", one of them with scope 1.
  EXPECT_EQ(got.json(), fw::Json::parse(R"({"args":{"url":"x"},"raw":false,"window":"main",
                                            "scopes":[["https://b.example/*"]]})"));

  Channel other("other");
  // Only the grant with scope 0 names this window. The message carries no arguments, which the
  // plugin sees as null and not as an empty object.
  got = other.call(message("plugin:demo|echo"));
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.json()["scopes"], fw::Json::parse(R"([["https://a.example/*"]])"));
  EXPECT_TRUE(got.json()["args"].is_null());

  Channel elsewhere("settings");
  EXPECT_EQ(elsewhere.call(message("plugin:demo|echo", "{}")).text, "Command plugin:demo|echo not allowed by ACL");
  // The same grant gives different answers by window and by page kind, just as dispatch does for
  // the calls above.
  EXPECT_TRUE(main_window.core->granted("plugin:demo|echo", true));
  EXPECT_FALSE(main_window.core->granted("plugin:demo|echo", false));
  EXPECT_FALSE(elsewhere.core->granted("plugin:demo|echo", true));
}

TEST(ChannelCore, RawBodiesAreDecodedFromBase64) {
  Channel ch;
  fw::PageMessage m = message("known");
  // This is "hi" in base64. The second text has a "*", which is outside the alphabet, and is
  // refused before the handler runs, so `handled` ends up with one entry.
  m.raw = "aGk=";
  EXPECT_TRUE(ch.call(m).ok);
  m.raw = "a*k=";
  EXPECT_EQ(ch.call(m).text, "the raw payload is not valid base64");
  EXPECT_EQ(ch.handled, (std::vector<std::string>{"raw:hi"}));
}

// The side channel as the adapter drives it: an upload piece by piece, then
// the call that names it.
std::optional<std::string> upload(fw::ChannelCore& core, std::string_view id, std::string piece) {
  // An empty id asks for a new upload, and a known id adds to the one already open.
  fw::SideRequest req{"POST", id, std::string_view(kKey), true};
  if (core.side_request(req).action != fw::SideAction::kReadUpload) return std::nullopt;
  // Returns the id under which the text is kept. The last argument says that the piece was read
  // completely.
  auto answer = core.finish_upload(id, std::move(piece), true);
  if (!answer) return std::nullopt;
  return *answer;
}

TEST(ChannelCore, UploadedArgumentsReachTheCallThatNamesThemOnce) {
  Channel ch;
  auto id = upload(*ch.core, "", "{\"path\":");
  ASSERT_TRUE(id);
  // The JSON text is cut in the middle, so neither piece is valid alone. The id stays the same,
  // and the handler must receive the two joined in order.
  EXPECT_EQ(upload(*ch.core, *id, "\"big\"}"), *id);
  fw::PageMessage m = message("known");
  m.args_ref = *id;
  EXPECT_TRUE(ch.call(m).ok);
  EXPECT_EQ(ch.handled, (std::vector<std::string>{"{\"path\":\"big\"}"}));
  // Claimed: neither the call nor a further piece finds it again.
  EXPECT_EQ(ch.call(m).text, "the call's arguments are no longer available");
  EXPECT_FALSE(upload(*ch.core, *id, "more"));

  // Uploading changes only how the text travels: a raw body sent this way is still base64 and is
  // decoded before the handler sees it.
  auto raw = upload(*ch.core, "", "aGk=");
  ASSERT_TRUE(raw);
  fw::PageMessage r = message("known");
  r.raw_ref = *raw;
  EXPECT_TRUE(ch.call(r).ok);
  EXPECT_EQ(ch.handled.back(), "raw:hi");

  // A piece that could not be read opens nothing.
  EXPECT_FALSE(ch.core->finish_upload("", "x", false));
}

TEST(ChannelCore, TheSideChannelServesOnlyTheOwnPageAndHoldsWrongKeys) {
  Channel ch;
  std::string id = ch.core->answers().park("parked answer");
  struct Case {
    const char* what;
    fw::SideRequest req;
    fw::SideAction action;
  };
  const std::string other_key(64, 'b');
  const Case cases[] = {
      {"another page asks for an answer", {"GET", id, std::nullopt, false}, fw::SideAction::kNotFound},
      {"an unknown id", {"GET", "0123", std::nullopt, true}, fw::SideAction::kNotFound},
      {"another method", {"PUT", id, std::string_view(kKey), true}, fw::SideAction::kNotFound},
      {"an upload from another page", {"POST", "", std::string_view(kKey), false}, fw::SideAction::kNotFound},
      {"an upload without a key", {"POST", "", std::nullopt, true}, fw::SideAction::kHold},
      {"an upload with another key", {"POST", "", std::string_view(other_key), true}, fw::SideAction::kHold},
      {"an upload with the key", {"POST", "", std::string_view(kKey), true}, fw::SideAction::kReadUpload},
      {"the answer, asked by its page", {"GET", id, std::nullopt, true}, fw::SideAction::kServe},
      {"the same answer again", {"GET", id, std::nullopt, true}, fw::SideAction::kNotFound},
  };
  for (const auto& c : cases) {
    auto d = ch.core->side_request(c.req);
    EXPECT_EQ(d.action, c.action) << c.what;
    if (d.action == fw::SideAction::kServe) { EXPECT_EQ(*d.text, "parked answer"); }
  }

  EXPECT_EQ(fw::ChannelCore::side_path("/__ipc/ab12"), "ab12");
  EXPECT_EQ(fw::ChannelCore::side_path("/__ipc/"), "");
  EXPECT_FALSE(fw::ChannelCore::side_path("/__ipc"));
  EXPECT_FALSE(fw::ChannelCore::side_path("/index.html"));
}

TEST(ChannelCore, OwnPageRequestsComeFromTheWindowShowingAnAppPage) {
  Channel ch;  // the neutral names: app://localhost
  struct Case {
    bool from_view;
    const char* page;
    std::optional<std::string_view> origin;
    bool own;
  };
  // All three conditions must hold: the request comes from the view, the view shows an app page,
  // and the origin is either absent or the app's own. The text "null", which browsers send for an
  // opaque origin, is present and does not match, so it is refused.
  const Case cases[] = {
      {true, "app://localhost/index.html", std::nullopt, true},
      {true, "app://localhost/", "app://localhost", true},
      {true, "app://localhost/", "https://evil.example", false},
      {true, "app://localhost/", "null", false},
      {false, "app://localhost/", std::nullopt, false},
      {true, "https://evil.example/", std::nullopt, false},
      {true, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ch.core->own_page_request(c.from_view, c.page, c.origin), c.own)
        << c.page << " " << std::string(c.origin.value_or("-"));
  }
}

TEST(ChannelCore, PageScriptCallsEveryScriptWithThePagesNames) {
  Channel ch;
  std::string s = ch.core->page_script();
  // The three positions are found by text that occurs in one script each, and the api and page
  // markers include the closing call, so they also prove that each function is invoked with the
  // names object.
  auto bridge = s.find("\"key\":\"" + kKey + "\"");
  auto api = s.find("/* demo api */ }))({\"api\":\"__APP__\",\"bridge\":\"__APP_IPC__\"});");
  auto page = s.find("/* demo page */ }))({\"api\":\"__APP__\",\"bridge\":\"__APP_IPC__\"});");
  ASSERT_NE(bridge, std::string::npos);
  ASSERT_NE(api, std::string::npos);
  ASSERT_NE(page, std::string::npos);
  // The bridge first, then the API modules, then the plugins' own scripts;
  // the key goes to the bridge alone.
  EXPECT_LT(bridge, api);
  EXPECT_LT(api, page);
  // The first and the last occurrence are the same, so the key stands in the script exactly once.
  EXPECT_EQ(s.find(kKey), s.rfind(kKey));
}

// A resolver whose delivered replies the test reads.
class Delivered : public fw::EnvelopeResolver {
 public:
  using EnvelopeResolver::EnvelopeResolver;
  std::vector<std::string> replies;

 protected:
  // Collects instead of sending, so the length of `replies` is also the number of answers that got
  // through.
  void deliver(std::string reply) override { replies.push_back(std::move(reply)); }
};

TEST(EnvelopeResolver, WrapsOnceAndParksLargeAnswers) {
  fw::ParkedTexts parked;
  {
    Delivered r(parked);
    r.resolve("[1,2]");
    // The first answer settles the call; this rejection and the second value after it must both
    // vanish without a reply.
    r.reject("late");
    r.resolve("\"later\"");
    EXPECT_EQ(r.replies, (std::vector<std::string>{"{\"ok\":true,\"value\":[1,2]}"}));
  }
  {
    Delivered r(parked);
    r.reject("Failed to read file: gone");
    EXPECT_EQ(fw::Json::parse(r.replies.at(0)), fw::Json({{"ok", false}, {"error", "Failed to read file: gone"}}));
  }
  // A large byte array is parked as its bytes; other large answers and
  // rejections as their envelope.
  std::string bytes = "[7";
  while (bytes.size() <= fw::kParkAbove) bytes += ",7";
  // An array of k sevens is 2k + 1 characters long: "[7,7,7]" has 7 characters and holds (7 - 1) /
  // 2 = 3 bytes. The check below works out the number of bytes this way.
  bytes += "]";
  const std::string text = "\"" + std::string(fw::kParkAbove, 'x') + "\"";
  // The error has exactly kParkAbove characters, and the envelope around it makes the reply longer
  // than that.
  const std::string error(fw::kParkAbove, 'e');
  struct Case {
    std::function<void(fw::EnvelopeResolver&)> answer;
    bool as_bytes;
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {[&](auto& r) { r.resolve(bytes); }, true,
       [&](const std::string& t) { EXPECT_EQ(t, std::string((bytes.size() - 1) / 2, '\x07')); }},
      {[&](auto& r) { r.resolve(text); }, false,
       [&](const std::string& t) { EXPECT_EQ(fw::Json::parse(t)["value"], std::string(fw::kParkAbove, 'x')); }},
      {[&](auto& r) { r.reject(error); }, false,
       [&](const std::string& t) { EXPECT_EQ(fw::Json::parse(t)["error"], error); }},
  };
  for (const auto& c : cases) {
    Delivered r(parked);
    c.answer(r);
    ASSERT_EQ(r.replies.size(), 1u);
    // The page gets only a short note with the id of the parked text. Its "bytes" flag tells which
    // form was parked, and a note without the flag counts as an envelope.
    auto note = fw::Json::parse(r.replies[0]);
    EXPECT_EQ(note.value("bytes", false), c.as_bytes);
    auto claimed = parked.claim(note["parked"].get<std::string>());
    ASSERT_TRUE(claimed);
    c.check(*claimed);
  }
  // Claiming removes a text, so nothing may be left. This also shows that the small answers at the
  // top were not parked.
  EXPECT_EQ(parked.size(), 0u);
}

}  // namespace
