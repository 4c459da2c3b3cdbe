// The command handler: names, argument decoding and its error texts, and the
// task each call runs in.
#include "main/dispatch.hpp"
#include "support/fake_app.hpp"
#include "support/recording_resolver.hpp"
#include "workspace_fixture.hpp"

#include <chrono>
#include <thread>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

using fw::testing::FakeApp;
using fw::testing::Outcome;
using fw::testing::RecordingResolver;

// Selects which payload member call() fills, the unparsed text or the parsed tree, so that the
// same expectations can be held against both ways arguments reach the decoder.
enum class Form { Text, Dom };

// Tests written with TEST_P run once for each Form and read it with GetParam(). Those written with
// TEST_F have no parameter, so they must not call GetParam() and rely on the Text default of
// call().
class Dispatch : public TempHome, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Built after the base set-up because the fake application is handed state_, which the tests
    // expect to belong to the temporary home.
    app_ = std::make_unique<FakeApp>(state_);
  }

  // Sends `args` (JSON text) in the form under test and waits for the answer.
  Outcome call(const std::string& name, const std::string& args, Form form = Form::Text) {
    fw::Invocation inv;
    inv.command = name;
    // In the text form the string is passed on unparsed. That is what lets
    // MalformedJsonTextIsRejectedNotCrashed put broken JSON in front of the command's own reader.
    if (form == Form::Text)
      inv.payload.json_text = args;
    else
      inv.payload.json = fw::Json::parse(args);
    return send(std::move(inv));
  }

  // Fills in the resolver and the application itself, so a caller sets only the command and the
  // payload. The answer may come from another thread, which is why it is collected through a
  // future taken before the dispatch.
  Outcome send(fw::Invocation inv) {
    auto resolver = std::make_shared<RecordingResolver>();
    auto fut = resolver->future();
    inv.resolver = resolver;
    inv.app = app_.get();
    EXPECT_TRUE(dispatch_command(inv)) << inv.command;
    // The bound turns a lost answer into a test failure instead of a hang. The empty Outcome
    // returned then lets the calling test run on to its own checks.
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return fut.get();
  }

  std::unique_ptr<FakeApp> app_;
};

TEST_F(Dispatch, OnlyTheTableNamesAreTaken) {
  for (const char* name : {"workspace_io", "exec_command", "read_file", "write_file", "append_file",
                           "get_workspace_path", "export_file", "reveal_workspace", "check_connection", "send_message",
                           "start_backend", "stop_backend", "set_server_config", "get_server_config"})
    EXPECT_TRUE(is_command_name(name)) << name;
  // Near misses: wrong case, a space on either side, a missing underscore, the empty name and a
  // name in plugin form. Matching must be exact, with no trimming or case folding.
  for (const char* name : {"Read_file", "READ_FILE", "read_file ", " read_file", "readfile", "", "plugin:http|fetch"}) {
    fw::Invocation inv;
    inv.command = name;
    // Set so that the check below can tell an invocation that was left alone from one whose
    // resolver was moved out.
    inv.resolver = std::make_shared<RecordingResolver>();
    EXPECT_FALSE(dispatch_command(inv)) << name;
    EXPECT_NE(inv.resolver, nullptr) << "an unknown call is left to the framework";
  }
  // The explicit length of 10 keeps the NUL after the nine letters of the name. A comparison that
  // stops at the NUL would wrongly accept it.
  EXPECT_FALSE(is_command_name(std::string("read_file\0", 10)));
}

// Compares whole error texts, so any change of wording in the decoder shows up here, in both
// payload forms.
TEST_P(Dispatch, MalformedArgumentsAreRefusedWithTheDecoderText) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // A payload that is not an object reads like one without keys. Arguments are decoded in a fixed
  // order and the first failure is reported: `{"bytes":[256]}` complains about the missing
  // operation, not about 256. A number outside the range is an "invalid value", while a wrong kind
  // is an "invalid type". Nothing is converted, so 8080.0 and "5550" are both refused as a port.
  const Case cases[] = {
      {"read_file", "{}", "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", "[1,2]",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", "\"DIARY.txt\"",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", "{\"path\":null}",
       "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {"read_file", "{\"path\":7}",
       "invalid args `path` for command `read_file`: invalid type: integer `7`, expected a string"},
      {"write_file", "{\"path\":\"a\"}",
       "invalid args `content` for command `write_file`: command write_file missing required key content"},
      {"workspace_io", "{\"bytes\":[256]}",
       "invalid args `operation` for command `workspace_io`: command workspace_io missing required key operation"},
      {"workspace_io", "{\"operation\":\"write\",\"path\":\"f\",\"bytes\":[1,256]}",
       "invalid args `bytes` for command `workspace_io`: invalid value: integer `256`, expected u8"},
      {"workspace_io", "{\"operation\":\"write\",\"path\":\"f\",\"bytes\":[1.5]}",
       "invalid args `bytes` for command `workspace_io`: invalid type: floating point `1.5`, expected u8"},
      {"workspace_io", "{\"operation\":\"write\",\"path\":\"f\",\"bytes\":[-1]}",
       "invalid args `bytes` for command `workspace_io`: invalid value: integer `-1`, expected u8"},
      {"workspace_io", "{\"operation\":\"write\",\"path\":\"f\",\"bytes\":[[1]]}",
       "invalid args `bytes` for command `workspace_io`: invalid type: sequence, expected u8"},
      {"workspace_io", "{\"operation\":\"write\",\"path\":\"f\",\"bytes\":\"abc\"}",
       "invalid args `bytes` for command `workspace_io`: invalid type: string \"abc\", expected a sequence"},
      {"workspace_io", "{\"operation\":\"remove\",\"path\":\"f\",\"recursive\":\"yes\"}",
       "invalid args `recursive` for command `workspace_io`: invalid type: string \"yes\", expected a boolean"},
      {"workspace_io", "{\"operation\":\"list\",\"path\":[\"f\"]}",
       "invalid args `path` for command `workspace_io`: invalid type: sequence, expected a string"},
      {"set_server_config", "{\"url\":\"http://x\",\"port\":\"5550\"}",
       "invalid args `port` for command `set_server_config`: invalid type: string \"5550\", expected u16"},
      {"set_server_config", "{\"url\":\"http://x\",\"port\":65536}",
       "invalid args `port` for command `set_server_config`: invalid value: integer `65536`, expected u16"},
      {"set_server_config", "{\"url\":\"http://x\",\"port\":8080.0}",
       "invalid args `port` for command `set_server_config`: invalid type: floating point `8080.0`, expected u16"},
      {"set_server_config", "{\"port\":80}",
       "invalid args `url` for command `set_server_config`: command set_server_config missing required key url"},
      {"exec_command", "{\"cmd\":\"true\",\"timeout\":-1}",
       "invalid args `timeout` for command `exec_command`: invalid value: integer `-1`, expected u64"},
      {"exec_command", "{\"cmd\":\"true\",\"timeout\":1.5}",
       "invalid args `timeout` for command `exec_command`: invalid type: floating point `1.5`, expected u64"},
      {"export_file", "{\"name\":\"a.txt\"}",
       "invalid args `bytes` for command `export_file`: command export_file missing required key bytes"},
      {"send_message", "{\"message\":{\"a\":1}}",
       "invalid args `message` for command `send_message`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    Outcome o = call(c.command, c.args, GetParam());
    EXPECT_FALSE(o.ok) << c.command << " " << c.args;
    EXPECT_EQ(o.text, c.error) << c.args;
  }
  // The refused write touched nothing.
  EXPECT_FALSE(fs::exists(workspace_ / "f"));
}

// A null for an optional argument counts as absent. Unknown keys are skipped, and a key called
// state cannot stand in for the application's own state: the read below still finds note.txt in
// the fixture's workspace, not in /etc.
TEST_P(Dispatch, OptionalNullAndExtraKeysAreNotArguments) {
  Outcome info =
      call("workspace_io", "{\"operation\":\"info\",\"recursive\":null,\"path\":null,\"bytes\":null}", GetParam());
  EXPECT_TRUE(info.ok) << info.text;
  EXPECT_EQ(info.text, "{\"fileManager\":\"Files\",\"path\":\"" + root() + "\"}");

  spit(workspace_ / "note.txt", "hi");
  Outcome read =
      call("read_file", "{\"path\":\"note.txt\",\"state\":{\"workspace\":\"/etc\"},\"extra\":1}", GetParam());
  EXPECT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, "{\"content\":\"hi\",\"error\":null}");
}

// Only the TEST_P cases are multiplied by this; the TEST_F cases of the same fixture run once.
INSTANTIATE_TEST_SUITE_P(PayloadForms, Dispatch, ::testing::Values(Form::Text, Form::Dom));

// A bytes payload has no keys to look up, so decoding stops at the first argument the command asks
// for, here path.
TEST_F(Dispatch, RawBytePayloadIsRefusedOnTheFirstKey) {
  fw::Invocation inv;
  inv.command = "read_file";
  inv.payload.is_raw = true;
  inv.payload.raw = {1, 2, 3};
  Outcome o = send(std::move(inv));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text,
            "invalid args `path` for command `read_file`: command read_file expected a value for key path but "
            "the IPC call used a bytes payload");

  // A command without arguments does not look at the payload.
  fw::Invocation none;
  none.command = "get_workspace_path";
  none.payload.is_raw = true;
  Outcome p = send(std::move(none));
  EXPECT_TRUE(p.ok);
  // The answer is JSON text, so the path comes back inside quotes.
  EXPECT_EQ(p.text, "\"" + workspace_.string() + "\"");
}

// The url in the refused call is valid and only the port is of the wrong kind, so this shows that
// nothing is stored until every argument has decoded. The url is the telling part, since the
// refused port spells the same number as the stored one.
TEST_F(Dispatch, RefusedServerConfigLeavesTheStoredAddress) {
  call("set_server_config", "{\"url\":\"http://x\",\"port\":\"5550\"}");
  Outcome o = call("get_server_config", "{}");
  EXPECT_TRUE(o.ok) << o.text;
  EXPECT_EQ(o.text, "{\"server_url\":\"http://localhost\",\"server_port\":5550}");
}

// Covers an object cut short, a missing value, a lone surrogate escape, text after the end of the
// value, a number with a leading zero and a raw control character inside a string.
TEST_F(Dispatch, MalformedJsonTextIsRejectedNotCrashed) {
  for (const char* text :
       {"{", "{\"path\":}", "{\"path\":\"\\ud800\"}", "{\"path\":\"a\"} x", "[01]", "{\"path\":\"\x01\"}"}) {
    Outcome o = call("read_file", text);
    EXPECT_FALSE(o.ok) << text;
    // Looks only for the command name, which leaves the parser free to word its message.
    EXPECT_NE(o.text.find("read_file"), std::string::npos) << o.text;
  }
}

// The resolver records the thread that delivered the answer, and it must not be the one that
// dispatched the call.
TEST_F(Dispatch, CallsAreAnsweredFromAWorkerThread) {
  Outcome o = call("get_workspace_path", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_NE(o.thread, std::this_thread::get_id());
}

TEST_F(Dispatch, LargeByteArrayRoundTripsThroughTheTextReader) {
  std::string data(4 * 1024 * 1024, '\0');
  // A fixed pattern that varies from byte to byte: index 0 gives 0, index 1 gives 7919 >> 3 = 989,
  // which is 221 as a byte. Lost or swapped elements would therefore show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  std::string args = "{\"operation\":\"write\",\"path\":\"big.bin\",\"bytes\":[";
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Each thousandth separator carries a space, so the reader also meets whitespace inside the
    // array.
    if (i) args += i % 1000 == 0 ? ", " : ",";
    // The cast comes first because char may be signed: the byte 221 would otherwise be written as
    // -35 and be refused as outside u8.
    args += std::to_string(static_cast<uint8_t>(data[i]));
  }
  args += "]}";
  Outcome w = call("workspace_io", args);
  ASSERT_TRUE(w.ok) << w.text;
  EXPECT_EQ(w.text, "null");
  EXPECT_EQ(slurp(workspace_ / "big.bin"), data);

  Outcome r = call("workspace_io", "{\"operation\":\"read\",\"path\":\"big.bin\"}");
  ASSERT_TRUE(r.ok) << r.text;
  auto back = nlohmann::json::parse(r.text).get<std::vector<int>>();
  // Must stop the test on a mismatch: the comparison below takes its length from back alone and
  // would run past the end of data if back were longer.
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(
      std::equal(back.begin(), back.end(), data.begin(), [](int a, char b) { return a == static_cast<uint8_t>(b); }));
}

}  // namespace
