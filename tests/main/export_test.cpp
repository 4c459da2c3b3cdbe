// export_file and reveal_workspace with a fake application handle.
#include "framework/runtime.hpp"
#include "main/commands.hpp"
#include "main/export/export_writer.hpp"
#include "support/fake_app.hpp"
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

using fw::testing::FakeApp;

// Gives each test an empty folder and a fake application whose reply field decides how the save
// dialog ends. Left unset, the reply is a cancel, which export_file answers with "false".
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/export-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The umask belongs to the whole process. It is fixed here so that the mode of a new file can
    // be predicted, and TearDown puts the old value back.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(dir_);
  }
  Answer save(const std::string& name, std::vector<uint8_t> bytes) {
    return run_task(export_file(name, std::move(bytes), app_));
  }
  // Lists everything in the folder, so a temporary file the writer forgot would show up. The order
  // of a directory listing is unspecified, so callers compare one name at most or just the count.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  fs::path dir_;
  mode_t old_umask_ = 0;
  FakeApp app_;
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(Export, ChosenPathGetsExactlyTheBytes) {
  app_.reply = FakeApp::Reply::kChoose;
  // Differs from the suggested name, which shows that the data goes where the dialog points and
  // not to the name passed in.
  app_.chosen = (dir_ / "out.txt").string();
  Answer a = save("report.txt", bytes_of("0123456789"));
  ASSERT_TRUE(a.is_ok()) << *a.error;
  EXPECT_EQ(a.json, "true");
  EXPECT_EQ(app_.title, "Export file");
  EXPECT_EQ(app_.suggested, "report.txt");
  EXPECT_EQ(slurp(dir_ / "out.txt"), "0123456789");
  EXPECT_EQ(fs::status(dir_ / "out.txt").permissions(), fs::perms(0644));  // 0666 less the umask
  EXPECT_EQ(leftovers(), std::vector<std::string>{"out.txt"});
}

TEST_F(Export, NameRules) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"a\xC2\x85"
       "b",
       false},
      {std::string("a\0b", 3), false},
      {"...", true},
      {".env", true},
      {"a:b", true},
      {"x\xC2\xA0y", true},
      {"x\xE2\x80\x8By", true},
      {"r\xC3\xA9sum\xC3\xA9 final.txt", true},
      // Malformed bytes are no separator or control character, whatever
      // their bits would say if decoded as they stand.
      {"a\xFF"
       "b",
       true},
      {"a\xC0\xAF"
       "b",
       true},
      {"a\xE2\x82", true},
  };
  for (const auto& c : cases) {
    int before = app_.dialogs;
    Answer a = save(c.name, bytes_of("x"));
    if (c.ok) {
      EXPECT_TRUE(a.is_ok()) << c.name;
      EXPECT_EQ(a.json, "false") << c.name;  // the fake cancels
      EXPECT_EQ(app_.dialogs, before + 1) << c.name;
    } else {
      EXPECT_EQ(a.error.value_or(""), "Invalid export filename") << c.name;
      EXPECT_EQ(app_.dialogs, before) << c.name;
    }
  }
}

// The limit is 4 * 1024 * 1024 = 4194304 bytes inclusive, and one byte more is refused. With both
// faults present the name is reported, and only the first call gets as far as a dialog.
TEST_F(Export, SizeLimitComesAfterTheNameTest) {
  EXPECT_EQ(save("big.bin", std::vector<uint8_t>(4194304)).json, "false");
  EXPECT_EQ(save("big.bin", std::vector<uint8_t>(4194305)).error.value_or(""), "Export exceeds 4 MB");
  EXPECT_EQ(save("a/b", std::vector<uint8_t>(5000000)).error.value_or(""), "Invalid export filename");
  EXPECT_EQ(app_.dialogs, 1);
}

TEST_F(Export, CancelTouchesNothingAndEmptyContentMakesAnEmptyFile) {
  EXPECT_EQ(save("x.txt", bytes_of("abc")).json, "false");
  EXPECT_TRUE(leftovers().empty());

  app_.reply = FakeApp::Reply::kChoose;
  app_.chosen = (dir_ / "empty.txt").string();
  EXPECT_EQ(save("empty.txt", {}).json, "true");
  EXPECT_TRUE(fs::exists(dir_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.txt"), 0u);
}

// The old content is longer than the new, so a missing truncation would leave a tail of z. Mode
// 0640 differs from the 0644 a new file gets here, so a file recreated with default permissions
// would be noticed.
TEST_F(Export, ReplacingALongerFileKeepsItsMode) {
  fs::path target = dir_ / "old.txt";
  std::ofstream(target) << std::string(1000, 'z');
  chmod(target.c_str(), 0640);
  app_.reply = FakeApp::Reply::kChoose;
  app_.chosen = target.string();
  EXPECT_EQ(save("old.txt", bytes_of("new")).json, "true");
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(leftovers(), std::vector<std::string>{"old.txt"});
}

// Renaming a finished file over the chosen path would replace the link itself; the link must stay
// and its target receive the bytes.
TEST_F(Export, ChosenSymlinkIsWrittenThrough) {
  fs::path real = dir_ / "real.txt";
  std::ofstream(real) << "old";
  fs::create_symlink(real, dir_ / "link.txt");
  app_.reply = FakeApp::Reply::kChoose;
  app_.chosen = (dir_ / "link.txt").string();
  EXPECT_EQ(save("link.txt", bytes_of("through")).json, "true");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(slurp(real), "through");
}

TEST_F(Export, WriteFailuresAnswerTheSystemText) {
  app_.reply = FakeApp::Reply::kChoose;
  app_.chosen = (dir_ / "missing" / "x.txt").string();
  EXPECT_EQ(save("x.txt", bytes_of("a")).error.value_or(""), "No such file or directory (os error 2)");

  fs::create_directory(dir_ / "taken");
  app_.chosen = (dir_ / "taken").string();
  EXPECT_EQ(save("taken", bytes_of("a")).error.value_or(""), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(leftovers().size(), 1u);  // no temp file left behind
}

TEST_F(Export, ReadOnlyFileRefusesTheExport) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  fs::permissions(dir_, fs::perms::all);
  fs::path locked = dir_ / "locked.txt";
  std::ofstream(locked) << "keep me";
  fs::permissions(locked, fs::perms(0444));
  fs::create_symlink(locked, dir_ / "to-locked");
  int status = 0;
  std::string out = in_child(
      [&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string r;
        for (const fs::path& p : {locked, dir_ / "to-locked", dir_ / "fresh.txt"}) {
          auto written = exporting::write_export(p.string(), {'n', 'e', 'w'});
          r += (written ? "ok" : written.error()) + "\n";
        }
        return r;
      },
      status);
  EXPECT_EQ(out, "Permission denied (os error 13)\nPermission denied (os error 13)\nok\n");
  EXPECT_EQ(slurp(locked), "keep me");
  EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
  EXPECT_EQ(slurp(dir_ / "fresh.txt"), "new");
}

TEST_F(Export, DroppedCompletionClosesTheChannel) {
  // The fake lets go of the completion without calling it. The waiting call must then end with an
  // error and not hang.
  app_.reply = FakeApp::Reply::kDrop;
  EXPECT_EQ(save("x.txt", bytes_of("a")).error.value_or(""), "channel closed");
}

TEST_F(Export, TwoExportsAnswerIndependently) {
  app_.reply = FakeApp::Reply::kChoose;
  app_.chosen = (dir_ / "one.txt").string();
  std::promise<Answer> first;
  auto f1 = first.get_future();
  // Starts the first export on the workers while this thread goes on. Capturing the promise by
  // reference works because f1.get() below waits for it before the test returns.
  asio::co_spawn(fw::Runtime::shared().workers(), export_file("one.txt", bytes_of("1"), app_),
                 [&first](std::exception_ptr, Answer a) { first.set_value(std::move(a)); });
  // The second call is handled only after the first asked its dialog.
  while (app_.dialogs < 1) std::this_thread::yield();
  Answer second = save("two.txt", bytes_of("2"));
  EXPECT_EQ(f1.get().json, "true");
  EXPECT_EQ(second.json, "true");
  EXPECT_EQ(app_.dialogs, 2);
}

TEST(Reveal, ShowsTheWorkspaceOrAnswersTheFailure) {
  AppStateData data;
  // The folder need not exist, because the fake only records the path it is asked to show.
  data.workspace = "/tmp/somewhere/ostrilon-workspace";
  auto state = std::make_shared<AppState>(std::move(data));
  FakeApp app;
  Answer ok = run_task(reveal_workspace(state, app));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(app.revealed, "/tmp/somewhere/ostrilon-workspace");

  // The handle's failure text must reach the caller unchanged.
  app.reveal_failure = "No such file or directory (os error 2)";
  EXPECT_EQ(run_task(reveal_workspace(state, app)).error.value_or(""), "No such file or directory (os error 2)");
}
