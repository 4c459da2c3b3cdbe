// read_file, write_file, append_file and get_workspace_path against a
// temporary HOME and workspace.
#include "main/files.hpp"
#include "main/commands.hpp"
#include "main/workspace.hpp"
#include "workspace_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <asio/io_context.hpp>

#include <chrono>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

// Each refusal for leaving the workspace gives this bare text, with no "Failed to ..." prefix
// naming a step. A test can therefore tell a path turned down by the resolver from one that failed
// later, at an open or a mkdir.
const char* const kOutside = "Path is outside the workspace";
const char* const kWritten = "ok:{\"error\":null,\"success\":true}";

class Files : public TempHome {
 protected:
  // Flattens an Answer into one string so that a table of cases can hold successes and failures
  // alike. Success becomes "ok:" plus the JSON, and failure is the error text alone, so an error
  // can't be mistaken for a result.
  std::string outcome(const Answer& a) { return a.is_ok() ? "ok:" + a.json : *a.error; }
  std::string read(const std::string& p) { return outcome(run_task(read_file(p, state_))); }
  std::string write(const std::string& p, const std::string& c) { return outcome(run_task(write_file(p, c, state_))); }
  std::string append(const std::string& p, const std::string& c) {
    return outcome(run_task(append_file(p, c, state_)));
  }
};

TEST_F(Files, ReadAnswersTheTextOrTheReason) {
  // SetUp leaves an existing, empty workspace, and ensure_workspace seeds DIARY.txt only when it
  // creates the folder itself. Without this removal the diary would be missing and the first read
  // would fail.
  fs::remove_all(workspace_);
  ASSERT_TRUE(ensure_workspace().ok());
  EXPECT_EQ(read("DIARY.txt"),
            "ok:{\"content\":\"# Ostrilon AI Memory\\n# The assistant can write notes here that persist across "
            "conversations.\\n\",\"error\":null}");

  // The byte 0xff occurs nowhere in valid UTF-8, so this file can't be put into a JSON string as
  // it is.
  spit(workspace_ / "bad", "ok\xff");
  // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
  // here. The read has to notice the file type and answer without waiting.
  ASSERT_EQ(::mkfifo((workspace_ / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string expected;
  };
  // The empty path stands for the workspace folder itself, hence "Is a directory". The NUL case
  // passes its length of 3, because a string built from the bare literal would end after the "x"
  // and merely name a missing file.
  const Case cases[] = {
      {"missing.txt", "Failed to read file: No such file or directory (os error 2)"},
      {"bad", "Failed to read file: stream did not contain valid UTF-8"},
      {"", "Failed to read file: Is a directory (os error 21)"},
      {"fifo", "Failed to read file: not a regular file"},
      {std::string("x\0y", 3), "Failed to read file: file name contained an unexpected NUL byte"},
  };
  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) EXPECT_EQ(read(c.path), c.expected) << c.path;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Files, ReadHasNoSmallLimitButAHighCap) {
  std::string text(50'000'000, 'a');
  spit(workspace_ / "big.txt", text);
  std::string got = read("big.txt");
  // The expected size is 3 for "ok:", 50,000,000 for the text and 27 for the empty JSON wrapper,
  // 50,000,030 in all. The letter "a" needs no escaping, so each one stays a single byte.
  // Comparing sizes also keeps a mismatch from printing the whole text.
  EXPECT_EQ(got.size(), 3 + text.size() + std::string("{\"content\":\"\",\"error\":null}").size());

  int fd = ::open((workspace_ / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
  // Growing the file with ftruncate gives it a length one byte past the cap without writing any
  // data. The refusal can then be tested without filling the disk.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kReadFileCap) + 1), 0);
  ::close(fd);
  EXPECT_EQ(read("huge"), "Failed to read file: File too large (os error 27)");
}

TEST_F(Files, WriteCreatesFoldersAndReplacesWholeFiles) {
  EXPECT_EQ(write("diary_archive/DIARY_2024-01-01.txt", "old diary"), kWritten);
  EXPECT_EQ(slurp(workspace_ / "diary_archive/DIARY_2024-01-01.txt"), "old diary");
  // 0755 is the usual 0777 for new folders less the umask of 022 that SetUp fixes.
  EXPECT_EQ(fs::status(workspace_ / "diary_archive").permissions(), fs::perms(0755));

  spit(workspace_ / "DIARY.txt", "a long first version");
  // 0640 differs from the 0644 a fresh file gets, so the check after both writes shows that
  // replacing a file keeps its mode.
  fs::permissions(workspace_ / "DIARY.txt", fs::perms(0640));
  // Five bytes replace twenty. If the old contents were overwritten in place without being cut,
  // the tail of the first version would still follow "short".
  EXPECT_EQ(write("DIARY.txt", "short"), kWritten);
  EXPECT_EQ(slurp(workspace_ / "DIARY.txt"), "short");
  EXPECT_EQ(write("DIARY.txt", ""), kWritten);
  EXPECT_TRUE(fs::exists(workspace_ / "DIARY.txt"));
  EXPECT_EQ(fs::file_size(workspace_ / "DIARY.txt"), 0u);
  EXPECT_EQ(fs::status(workspace_ / "DIARY.txt").permissions(), fs::perms(0640));

  EXPECT_EQ(write("fresh.txt", "\xc3\xa9"), kWritten);
  EXPECT_EQ(slurp(workspace_ / "fresh.txt"), "\xc3\xa9");  // bytes as given, nothing added
  EXPECT_EQ(fs::status(workspace_ / "fresh.txt").permissions(), fs::perms(0644));

  // Writes go through temporary save files with this prefix. After a run of successful writes none
  // may remain at any depth, so the walk covers the new subfolder too.
  for (const auto& e : fs::recursive_directory_iterator(workspace_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".ostrilon-save-")) << e.path();
}

TEST_F(Files, WriteFailuresNameTheirStep) {
  fs::create_directories(workspace_ / "folder");
  spit(workspace_ / "plain", "x");
  struct Case {
    std::string path;
    std::string expected;
  };
  // The folder part is dealt with before the file, and the message names the step that failed.
  // "plain/x" needs a folder where a regular file stands, so it fails at the parent. A NUL in
  // "x\0y" belongs to the file name, while in "d\0/x" it sits in the parent, which gives the same
  // reason under a different step.
  const Case cases[] = {
      {"folder", "Failed to write file: Is a directory (os error 21)"},
      {"", "Failed to write file: Is a directory (os error 21)"},
      {"plain/x", "Failed to create parent directory: Not a directory (os error 20)"},
      {std::string("x\0y", 3), "Failed to write file: file name contained an unexpected NUL byte"},
      {std::string("d\0/x", 4), "Failed to create parent directory: file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.path, "data"), c.expected) << c.path;
  EXPECT_EQ(slurp(workspace_ / "plain"), "x");
}

TEST_F(Files, AppendAddsAtTheEnd) {
  // The first append has to create both the folder and the file. The second finds them there and
  // must add to the contents, giving "ab" and not "b".
  EXPECT_EQ(append("log/new.txt", "a"), kWritten);
  EXPECT_EQ(append("log/new.txt", "b"), kWritten);
  EXPECT_EQ(slurp(workspace_ / "log/new.txt"), "ab");
  EXPECT_EQ(append("", "x"), "Failed to open file for appending: Is a directory (os error 21)");
  EXPECT_EQ(append(std::string("a\0b", 3), "x"),
            "Failed to open file for appending: file name contained an unexpected NUL byte");
}

TEST_F(Files, PathsResolveInsideTheWorkspaceOnly) {
  spit(workspace_ / "inside.txt", "in");
  fs::create_directories(home_ / "outside");
  spit(home_ / "outside" / "secret", "s");
  // The name of this sibling folder begins with the full name of the workspace. A check that
  // compared plain string prefixes would take "../ostrilon-workspace2/x" for a path inside, so the
  // comparison must respect whole path parts.
  fs::create_directories(home_ / "ostrilon-workspace2");
  fs::create_symlink(home_ / "outside" / "secret", workspace_ / "file-link");
  fs::create_symlink(home_ / "outside", workspace_ / "dir-link");
  // The folder "a" has to exist for "a/../inside.txt" to be accepted. Parts are resolved against
  // the disk and not cancelled as text, which is why "missing/../inside.txt" is refused although
  // it would shorten to the same file.
  fs::create_directories(workspace_ / "a");
  fs::create_symlink(workspace_ / "inside.txt", workspace_ / "inner-link");

  const std::string in = "ok:{\"content\":\"in\",\"error\":null}";
  struct Case {
    std::string path;
    std::string expected;
  };
  // Absolute paths and "~/" are accepted as long as the result lies inside the workspace. "~"
  // alone is the home folder, the parent of the workspace, and so outside. "dir-link/new.txt" is
  // refused even though the file doesn't exist, because the part that does resolve already leads
  // out.
  const Case cases[] = {
      {(workspace_ / "inside.txt").string(), in},
      {"~/ostrilon-workspace/inside.txt", in},
      {"./inside.txt", in},
      {"a/../inside.txt", in},
      {"inner-link", in},  // a link that stays inside is fine here
      {"~", kOutside},
      {"/etc/passwd", kOutside},
      {"../outside/secret", kOutside},
      {"../ostrilon-workspace2/x", kOutside},
      {"file-link", kOutside},
      {"dir-link/new.txt", kOutside},
      {"missing/../inside.txt", kOutside},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.path), c.expected) << c.path;

  EXPECT_EQ(write("dir-link/new.txt", "x"), kOutside);
  EXPECT_EQ(write("../ostrilon-workspace2/x", "x"), kOutside);
  EXPECT_EQ(append("~", "x"), kOutside);
  EXPECT_EQ(write("a/../new.txt", "n"), kWritten);
  // Just "~" and a leading "~/" stand for the home folder. "~name" isn't looked up as another
  // user's home.
  EXPECT_EQ(write("~name/x", "n"), kWritten);  // a plain name inside the workspace
  EXPECT_TRUE(fs::exists(workspace_ / "~name/x"));
  EXPECT_EQ(write("missing/../new2.txt", "n"), kOutside);
  // A refusal must come before any side effect: nothing may be written through the link or into
  // the sibling, and the folder "missing" must not be created for the sake of its "..".
  EXPECT_FALSE(fs::exists(home_ / "outside" / "new.txt"));
  EXPECT_FALSE(fs::exists(home_ / "ostrilon-workspace2" / "x"));
  EXPECT_FALSE(fs::exists(workspace_ / "missing"));
}

TEST_F(Files, LinksResolveAsTheSystemWouldOnTheWay) {
  spit(workspace_ / "inside.txt", "in");
  fs::create_directories(workspace_ / "a" / "b");
  fs::create_symlink("a/..", workspace_ / "up");       // relative, with a ".." of its own
  fs::create_symlink("b", workspace_ / "a" / "to-b");  // a chain: up -> a/.. , a/to-b -> b
  fs::create_symlink("loop", workspace_ / "loop");     // never resolves
  fs::create_symlink("/nonexistent/x", workspace_ / "dangling");
  const std::string in = "ok:{\"content\":\"in\",\"error\":null}";
  struct Case {
    // "up/inside.txt" follows up to a/.., which is the workspace, and finds the file there.
    // "a/to-b/../../inside.txt" goes to a/b, back to a, then back to the workspace. The dangling
    // link reports error 40 although it doesn't loop, since an open that refuses to follow links
    // fails this way on any link in the last place.
    std::string path, expected;
  } cases[] = {
      {"up/inside.txt", in},
      {"a/to-b/../../inside.txt", in},  // ".." after a link leaves the link's target
      {"inside.txt/.", in},             // the parts that do not resolve are appended by name, "." skipped
      // The longest part that resolves is the workspace; the rest is opened
      // beneath it, where links are never followed.
      {"loop/x", "Failed to read file: Too many levels of symbolic links (os error 40)"},
      {"dangling", "Failed to read file: Too many levels of symbolic links (os error 40)"},
      {"dangling/../inside.txt", kOutside},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.path), c.expected) << c.path;
}

TEST_F(Files, OverlongPathsAreRefusedBeforeAnyWalk) {
  const std::string too_long = "File name too long (os error 36)";
  std::string deep;
  // The path comes to 40,000 times 2 plus 5, or 80,005 bytes. Each part is short enough by itself,
  // so it is the total length that must be refused.
  for (int i = 0; i < 40000; ++i) deep += "a/";
  deep += "x.txt";
  // Linux allows 255 bytes for one name and 4096 for a path. The two names of 256 bytes are one
  // over the first limit while their paths stay well below the second, once relative and once
  // absolute.
  const std::string paths[] = {
      deep,                    // 80 kB of short parts
      std::string(4097, 'a'),  // one part over both limits
      "notes/" + std::string(256, 'n'),
      (workspace_ / std::string(256, 'n')).string(),
  };
  for (const auto& p : paths) {
    EXPECT_EQ(read(p), "Failed to read file: " + too_long) << p.size();
    EXPECT_EQ(write(p, "x"), "Failed to write file: " + too_long) << p.size();
    EXPECT_EQ(append(p, "x"), "Failed to open file for appending: " + too_long) << p.size();
  }
  // A write that made parent folders while walking the path would have left "a" or "notes" behind
  // before it reached the part that fails.
  EXPECT_FALSE(fs::exists(workspace_ / "a"));
  EXPECT_FALSE(fs::exists(workspace_ / "notes"));
  // At the limits the path is the system's to judge.
  EXPECT_EQ(write(std::string(255, 'n'), "x"), kWritten);
}

TEST_F(Files, WriteBringsBackADeletedWorkspace) {
  fs::remove_all(workspace_);
  EXPECT_EQ(write("notes/today.txt", "x"), kWritten);
  EXPECT_EQ(slurp(workspace_ / "notes/today.txt"), "x");
  EXPECT_FALSE(fs::exists(workspace_ / "README.md"));  // only the folders, no seeds
}

TEST_F(Files, EveryDecodedCallLogsItsLine) {
  ::testing::internal::CaptureStdout();
  // This path is refused, yet its line is expected in the log, so logging must happen before the
  // path is checked. The lines carry the path as given and not the contents, and
  // get_workspace_path adds none.
  read("../x");
  write("w.txt", "1");
  append("a.txt", "1");
  run_task(get_workspace_path(state_));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Shell] Reading file: ../x\n[Shell] Writing file: w.txt\n[Shell] Appending to file: a.txt\n");
}

TEST_F(Files, WorkspacePathIsTheStoredTextWithReplacements) {
  EXPECT_EQ(outcome(run_task(get_workspace_path(state_))), "ok:\"" + workspace_.string() + "\"");
  AppStateData data;
  // 0xff isn't valid UTF-8, so the answer holds U+FFFD in its place, the bytes ef bf bd. The test
  // never creates this folder: the command reports the stored text without looking at the disk.
  data.workspace = "/tmp/odd\xff/ostrilon-workspace";
  auto odd = std::make_shared<AppState>(std::move(data));
  EXPECT_EQ(outcome(run_task(get_workspace_path(odd))), "ok:\"/tmp/odd\xef\xbf\xbd/ostrilon-workspace\"");
}

// Runs `task` in a child process as an unprivileged user (root passes every
// permission check) on a loop of its own, and returns its outcome.
std::string as_nobody(const std::function<asio::awaitable<Answer>()>& task) {
  int status = 0;
  return in_child(
      [&] {
        // The group has to change first, because a process that has given up root may no longer
        // change its group. If either call fails, the child exits with 3 and does not run the task
        // with root's rights.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        asio::io_context ctx;
        std::string out = "no answer";
        asio::co_spawn(ctx, task(), [&](std::exception_ptr, Answer a) { out = a.is_ok() ? "ok:" + a.json : *a.error; });
        ctx.run();
        return out;
      },
      status);
}

TEST_F(Files, ReadOnlyFileRefusesTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // mkdtemp creates the home folder with mode 0700, so the unprivileged user couldn't even reach
  // the workspace unless both folders were opened up.
  fs::permissions(home_, fs::perms::all);
  fs::permissions(workspace_, fs::perms::all);
  spit(workspace_ / "locked.txt", "keep me");
  fs::permissions(workspace_ / "locked.txt", fs::perms(0444));
  auto state = state_;
  // The folder is writable by everyone, so replacing the file by a rename would succeed whatever
  // the file's own mode. The refusal therefore has to come from respecting that mode. The write to
  // open.txt below shows that the same user can create files here.
  EXPECT_EQ(as_nobody([state] { return write_file("locked.txt", "gone", state); }),
            "Failed to write file: Permission denied (os error 13)");
  EXPECT_EQ(slurp(workspace_ / "locked.txt"), "keep me");
  EXPECT_EQ(as_nobody([state] { return write_file("open.txt", "new", state); }), kWritten);
  EXPECT_EQ(slurp(workspace_ / "open.txt"), "new");
}

}  // namespace
