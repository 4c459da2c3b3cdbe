// Revealing a folder over D-Bus, against a private bus of our own with a
// fake file manager on it: no real file manager is ever started.
#include "framework/reveal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GDBus checks calls against this description, so on_call can unpack the two arguments without
// testing their types. ShowItems has no out argument, so a null value is a complete reply.
const char* const kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// How the fake file manager treats a call.
enum class Mode { kShow, kRefuse, kStall };

struct FakeFileManager {
  Mode mode = Mode::kShow;
  std::vector<std::string> shown;
  std::vector<GDBusMethodInvocation*> stalled;
};

// Runs on the test's own thread while run_until iterates the default main context, so the fake's
// state needs no lock. URIs are recorded before the mode is looked at, so a refused or stalled
// call still shows up in `shown`.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer p) {
  auto* fm = static_cast<FakeFileManager*>(p);
  if (std::string(method) != "ShowItems") return;
  GVariantIter* it = nullptr;
  const char* startup = nullptr;
  // The "as" part yields a new iterator that must be freed below, while "&s" only borrows the
  // string from params.
  g_variant_get(params, "(as&s)", &it, &startup);
  const char* uri = nullptr;
  while (g_variant_iter_next(it, "&s", &uri)) fm->shown.push_back(uri);
  g_variant_iter_free(it);
  switch (fm->mode) {
    case Mode::kShow: g_dbus_method_invocation_return_value(inv, nullptr); break;
    case Mode::kRefuse:
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "cannot show");
      break;
    // Replying consumes one reference to the invocation; the extra one taken here is dropped by
    // TearDown after its late reply.
    case Mode::kStall: fm->stalled.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(inv))); break;
  }
}

class Reveal : public ::testing::Test {
 protected:
  // Starts one daemon for the whole suite. address_ is set as the last step, so an early return
  // leaves it null and SetUp skips the test.
  static void SetUpTestSuite() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    char tmpl[] = "/tmp/reveal-bus-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    std::ofstream(*dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_->string()
        << "</listen><policy context='default'><allow send_destination='*' eavesdrop='true'/>"
           "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>";
    int out[2];
    if (pipe(out) != 0) return;
    daemon_ = fork();
    // The daemon prints its address on descriptor 1, which the child points at the pipe. With
    // --nofork it stays the process that fork returned, so the signal and the wait in
    // TearDownTestSuite reach it.
    if (daemon_ == 0) {
      dup2(out[1], 1);
      std::string conf = "--config-file=" + (*dir_ / "bus.conf").string();
      execl("/usr/bin/dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    // Without this close, a daemon that dies before printing a newline would leave the loop below
    // waiting forever, since the parent itself would keep the pipe open.
    close(out[1]);
    std::string addr;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') addr += c;
    close(out[0]);
    if (addr.empty()) return;
    // The process's one session bus, from here on, is ours.
    setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
    address_ = new std::string(addr);
  }

  static void TearDownTestSuite() {
    // daemon_ is -1 when no fork succeeded, and kill with -1 would signal every process this user
    // may signal.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (dir_) fs::remove_all(*dir_);
  }

  void SetUp() override {
    if (!address_) GTEST_SKIP() << "dbus-daemon is not available";
  }

  // Order matters: the name and the object go first so that no new call arrives, stalled calls are
  // answered while the connection still exists, and the flush sends those replies before the last
  // reference is dropped.
  void TearDown() override {
    if (owner_) g_bus_unown_name(owner_);
    if (reg_) g_dbus_connection_unregister_object(fm_conn_, reg_);
    for (auto* inv : fm_.stalled) {
      g_dbus_method_invocation_return_value(inv, nullptr);
      g_object_unref(inv);
    }
    if (fm_conn_) {
      g_dbus_connection_flush_sync(fm_conn_, nullptr, nullptr);
      g_object_unref(fm_conn_);
    }
  }

  // Puts the fake file manager on the bus under its well-known name.
  void start_file_manager(Mode mode) {
    fm_.mode = mode;
    GError* err = nullptr;
    fm_conn_ = g_dbus_connection_new_for_address_sync(
        address_->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(fm_conn_, nullptr) << (err ? err->message : "");
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a caller that finds the name owned
    // also finds the object.
    reg_ = g_dbus_connection_register_object(fm_conn_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                             &fm_, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    bool owned = false;
    owner_ = g_bus_own_name_on_connection(
        fm_conn_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer p) { *static_cast<bool*>(p) = true; }, nullptr, &owned, nullptr);
    run_until([&] { return owned; });
    ASSERT_TRUE(owned);
  }

  // Polls without blocking and sleeps 1 ms between rounds, so the deadline is checked even when no
  // event arrives. The clock counts microseconds: 5000 ms becomes 5,000,000.
  void run_until(const std::function<bool()>& done, int ms = 5000) {
    gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  }

  // Reveals `path` and waits for the answer; `fell_back` says whether the
  // default handler was asked.
  std::string reveal(const std::string& path, bool& fell_back, int timeout_ms = 5000) {
    fw::RevealOptions options;
    options.timeout_ms = timeout_ms;
    options.fallback = [&](const std::string& uri, std::function<void(std::string)> done) {
      fell_back = true;
      fallback_uri_ = uri;
      done(fallback_answer_);
    };
    bool answered = false;
    std::string failure;
    int calls = 0;
    fw::reveal_folder(
        path,
        [&](std::string f) {
          ++calls;
          failure = std::move(f);
          answered = true;
        },
        options);
    // Waits 5 seconds longer than the timeout under test, so 300 ms allows 5300 ms and an answer
    // given at the timeout is still seen.
    run_until([&] { return answered; }, timeout_ms + 5000);
    EXPECT_TRUE(answered);
    run_until([] { return false; }, 50);  // a second answer would come now
    EXPECT_EQ(calls, 1);
    return failure;
  }

  static inline pid_t daemon_ = -1;
  static inline fs::path* dir_ = nullptr;
  static inline std::string* address_ = nullptr;
  FakeFileManager fm_;
  GDBusConnection* fm_conn_ = nullptr;
  guint reg_ = 0, owner_ = 0;
  std::string fallback_uri_, fallback_answer_;
};

}  // namespace

TEST_F(Reveal, TheFileManagerIsAskedToShowTheFolderSelected) {
  start_file_manager(Mode::kShow);
  bool fell_back = false;
  EXPECT_EQ(reveal("/tmp/some where/ostrilon-workspace", fell_back), "");
  EXPECT_FALSE(fell_back);
  EXPECT_EQ(fm_.shown, std::vector<std::string>{"file:///tmp/some%20where/ostrilon-workspace"});
}

TEST_F(Reveal, AFileManagerThatTakesLongHasStartedAllTheSame) {
  // The fake takes the call but never replies during the test, so the 300 ms timeout must end in
  // success without the fallback.
  start_file_manager(Mode::kStall);
  bool fell_back = false;
  EXPECT_EQ(reveal("/tmp/ws", fell_back, 300), "");
  EXPECT_FALSE(fell_back);
  EXPECT_EQ(fm_.shown.size(), 1u);
}

TEST_F(Reveal, WithoutAWillingFileManagerTheDefaultHandlerOpensIt) {
  bool fell_back = false;
  EXPECT_EQ(reveal("/tmp/ws", fell_back), "");  // nobody owns the name
  EXPECT_TRUE(fell_back);
  EXPECT_EQ(fallback_uri_, "file:///tmp/ws");

  start_file_manager(Mode::kRefuse);
  fell_back = false;
  fallback_answer_ = "no application can open file:///tmp/ws";
  EXPECT_EQ(reveal("/tmp/ws", fell_back), "no application can open file:///tmp/ws");
  EXPECT_TRUE(fell_back);
  // One entry, not two: the first reveal ran before the fake was on the bus, so only the refused
  // call reached it.
  EXPECT_EQ(fm_.shown.size(), 1u);
}

// No file manager is started here, yet the fallback must stay unasked: the relative path has to be
// refused before either route is tried.
TEST_F(Reveal, APathThatIsNoFolderNameFailsAtOnce) {
  bool fell_back = false;
  EXPECT_NE(reveal("relative/ws", fell_back), "");
  EXPECT_FALSE(fell_back);
}
