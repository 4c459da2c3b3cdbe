// workspace_io against a temporary workspace: confinement, each operation,
// the limits, and a folder swapped for a link between the checks and the act.
#include "main/workspace_io.hpp"
#include "main/commands.hpp"
#include "workspace_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test drives the code through io() and compares the one string outcome() makes of the
// answer, so a success and a rejection are checked in the same way. The home, workspace and state
// come from the base fixture.
class WorkspaceIo : public TempHome {
 protected:
  // The hook and the openat2 switch are set through free functions and outlive the test object.
  // They are put back before the base teardown, so a test that failed halfway cannot leave a hook
  // holding references to dead locals.
  void TearDown() override {
    set_workspace_io_hook(nullptr);
    set_openat2_enabled(true);
    TempHome::TearDown();
  }

  // Runs one operation to its end and returns its answer. An argument left out is passed as
  // nullopt, which differs from an empty path or empty contents; "Files" is the name that info
  // must echo.
  Answer io(const std::string& op, std::optional<std::string> path = std::nullopt,
            std::optional<Bytes> bytes = std::nullopt, std::optional<bool> recursive = std::nullopt) {
    return run_task(workspace_io(op, std::move(path), std::move(bytes), recursive, state_, "Files"));
  }

  // The rejection text, or "ok:" + the answer.
  std::string outcome(const Answer& a) { return a.is_ok() ? "ok:" + a.json : *a.error; }

  // Looks only at the direct children of `dir`, so pass the folder in which a temporary save would
  // have been made.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(kTempSavePrefix)) out.push_back(e.path().string());
    return out;
  }

  // ftruncate sets the length without writing data, which keeps files of several megabytes cheap;
  // they read back as zeros.
  void sparse_file(const fs::path& p, off_t size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
};

// "bogus" is in the list to show that path and workspace errors are answered before an unknown
// operation name is.
const char* const kAllOps[] = {"info", "list", "read", "write", "mkdir", "remove", "bogus"};

TEST_F(WorkspaceIo, InfoAnswersTheFileManagerAndTheCanonicalRoot) {
  EXPECT_EQ(outcome(io("info")), "ok:{\"fileManager\":\"Files\",\"path\":\"" + root() + "\"}");
  // info makes no use of its path, yet a bad one is still refused.
  EXPECT_EQ(outcome(io("info", "../x")), kNotRelativeText);

  // A workspace that is itself a link is followed.
  fs::path real = home_ / "real-ws";
  fs::create_directories(real);
  spit(real / "a.txt", "x");
  fs::path link = home_ / "link-ws";
  fs::create_symlink(real, link);
  // From here the state names the link, while the expected answer names the folder it points to.
  AppStateData data;
  data.workspace = link.string();
  state_ = std::make_shared<AppState>(std::move(data));
  EXPECT_EQ(outcome(io("info")), "ok:{\"fileManager\":\"Files\",\"path\":\"" + real.string() + "\"}");
  EXPECT_EQ(outcome(io("list")), "ok:[{\"name\":\"a.txt\",\"size\":1,\"type\":\"file\"}]");
}

TEST_F(WorkspaceIo, PathsThatLeaveTheWorkspaceAreRefusedForEveryOperation) {
  fs::create_directories(workspace_ / "a");
  fs::create_directories(home_ / "outside");
  fs::create_symlink(home_ / "outside", workspace_ / "docs");
  struct Case {
    const char* path;
    const char* error;
  };
  // The first offending component decides the error. "a/../b" passes the real folder "a" and fails
  // on "..", while "docs/../y" has already failed on the link "docs" before its ".." counts.
  const Case cases[] = {
      {"/etc/hosts", kNotRelativeText}, {"../x", kNotRelativeText}, {"a/../b", kNotRelativeText},
      {"../docs", kNotRelativeText},    {"docs", kSymlinkText},     {"docs/x", kSymlinkText},
      {"docs/../y", kSymlinkText},
  };
  // Contents and the recursive flag are always supplied, so no refusal can be due to a missing
  // argument, and a remove that slipped through would do visible damage below.
  for (const char* op : kAllOps)
    for (const Case& c : cases) EXPECT_EQ(outcome(io(op, c.path, Bytes{1}, true)), c.error) << op << " " << c.path;
  EXPECT_TRUE(fs::exists(home_ / "outside"));
  EXPECT_TRUE(fs::is_symlink(workspace_ / "docs"));
}

TEST_F(WorkspaceIo, OverlongPathsAreRefusedBeforeAnyWalk) {
  std::string deep;
  for (int i = 0; i < 1'600'000; ++i) deep += "a/";
  // Three ways to be too long: 3,200,000 bytes of short names, a single name of 4097 bytes, and a
  // short path whose last name has 256 bytes, one above the usual Linux limit of 255.
  const std::string paths[] = {deep, std::string(4097, 'a'), "x/" + std::string(256, 'n')};
  for (const auto& p : paths) {
    for (const char* op : kAllOps) EXPECT_EQ(outcome(io(op, p, Bytes{1})), "File name too long (os error 36)") << op;
  }
  // A deep path within the limits walks once and answers the system's text.
  std::string within;
  while (within.size() < 4000) within += "d/";
  // The path is 4001 bytes long with one-letter names, so it passes the length checks and fails
  // only because the first "d" does not exist.
  EXPECT_EQ(outcome(io("read", within + "f")), "No such file or directory (os error 2)");
  // A name of exactly 255 bytes can still be written, so the temporary file's name cannot be made
  // by adding to the target's.
  EXPECT_EQ(outcome(io("write", std::string(255, 'n'), Bytes{1})), "ok:null");
}

TEST_F(WorkspaceIo, OperationNamesAreExact) {
  for (const char* op : {"Read", "delete", "LIST", "info "}) EXPECT_EQ(outcome(io(op, "x")), kUnsupportedText) << op;
  // With both a bad path and an unknown name, the path error wins.
  EXPECT_EQ(outcome(io("delete", "../x")), kNotRelativeText);
}

TEST_F(WorkspaceIo, ListKeepsFoldersAndFilesInSystemOrder) {
  fs::path d = workspace_ / "mixed";
  fs::create_directories(d / "sub");
  spit(d / "file.txt", "12345");
  fs::create_symlink(d / "file.txt", d / "link");
  // With the folder, the file and the link, this makes four kinds of entry; the list must keep
  // only the first two.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);

  Answer a = io("list", "mixed");
  ASSERT_TRUE(a.is_ok()) << *a.error;
  auto list = nlohmann::json::parse(a.json);
  // The system promises no particular order, so the expected one is taken from a second pass over
  // the same unchanged folder instead of being written down.
  std::vector<std::string> expected_order;
  for (const auto& e : fs::directory_iterator(d)) {
    auto name = e.path().filename().string();
    if (name == "sub" || name == "file.txt") expected_order.push_back(name);
  }
  ASSERT_EQ(list.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i]["name"], expected_order[i]);
    EXPECT_EQ(list[i]["type"], expected_order[i] == "sub" ? "dir" : "file");
  }
  // Searches the raw text because parsing would hide the order of the keys and the spacing.
  EXPECT_NE(a.json.find("{\"name\":\"file.txt\",\"size\":5,\"type\":\"file\"}"), std::string::npos);

  // The root by every spelling; doubled and dotted separators.
  fs::create_directories(workspace_ / "a/b/c");
  spit(workspace_ / "a/b/c/f", "");
  std::string root_list = outcome(io("list"));
  for (const char* p : {"", ".", "./", ".//./"}) EXPECT_EQ(outcome(io("list", p)), root_list) << p;
  EXPECT_EQ(outcome(io("list", "a//b/./c/")), outcome(io("list", "a/b/c")));
  EXPECT_EQ(outcome(io("list", "a/b/c/f")), "Not a directory (os error 20)");
}

TEST_F(WorkspaceIo, ListStopsAfterTenThousandKeptEntries) {
  fs::path d = workspace_ / "many";
  fs::create_directories(d);
  int dfd = ::open(d.c_str(), O_DIRECTORY | O_RDONLY);
  for (int i = 0; i < 10000; ++i) ::close(::openat(dfd, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  // The folder now holds 10,050 entries, but the links are not kept, so the list is still within
  // its limit of 10,000.
  for (int i = 0; i < 50; ++i) ::symlinkat("f0", dfd, ("l" + std::to_string(i)).c_str());
  Answer all = io("list", "many");
  ASSERT_TRUE(all.is_ok()) << *all.error;
  EXPECT_EQ(nlohmann::json::parse(all.json).size(), 10000u);

  ::close(::openat(dfd, "one-more", O_CREAT | O_WRONLY, 0644));
  ::close(dfd);
  // The 10,001st kept entry turns the whole answer into an error; no shortened list is returned.
  EXPECT_EQ(outcome(io("list", "many")), kListTooLongText);
}

TEST_F(WorkspaceIo, ReadLimitsAndKinds) {
  spit(workspace_ / "hi.txt", "hi");
  spit(workspace_ / "empty", "");
  // 4,194,304 bytes is 4 MiB, the largest size read; the next file is one byte over.
  sparse_file(workspace_ / "exact", 4'194'304);
  sparse_file(workspace_ / "over", 4'194'305);
  ASSERT_EQ(::mkfifo((workspace_ / "fifo").c_str(), 0644), 0);

  EXPECT_EQ(outcome(io("read", "hi.txt")), "ok:[104,105]");
  EXPECT_EQ(outcome(io("read", "empty")), "ok:[]");
  EXPECT_EQ(outcome(io("read", "over")), kFileTooLargeText);
  EXPECT_EQ(outcome(io("read")), "Is a directory (os error 21)");
  EXPECT_EQ(outcome(io("read", "missing")), "No such file or directory (os error 2)");
  // The explicit length keeps the bytes after the NUL in the string. A path cut at the NUL would
  // name the existing hi.txt and be read.
  EXPECT_EQ(outcome(io("read", std::string("hi.txt\0/x", 9))), "file name contained an unexpected NUL byte");
  EXPECT_EQ(outcome(io("read", std::string("hi\0.txt", 7))), "file name contained an unexpected NUL byte");

  Answer exact = io("read", "exact");
  ASSERT_TRUE(exact.is_ok());
  // N one-digit numbers, N - 1 commas and two brackets make 2N + 1 characters, here 8,388,609.
  EXPECT_EQ(exact.json.size(), 4'194'304u * 2 + 1);  // "[0,0,...,0]"

  // A named pipe with no writer must not hold the worker.
  auto start = std::chrono::steady_clock::now();
  // A plain blocking open of a pipe for reading waits until a writer appears.
  EXPECT_EQ(outcome(io("read", "fifo")), kNotRegularText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WorkspaceIo, ReadJudgesTheSizeBeforeOpening) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // The unprivileged user must be able to pass through both folders, so that only the modes of the
  // two files can stop it.
  fs::permissions(home_, fs::perms::all);
  fs::permissions(workspace_, fs::perms::all);
  sparse_file(workspace_ / "big-locked", 5'000'000);
  spit(workspace_ / "small-locked", "x");
  fs::permissions(workspace_ / "big-locked", fs::perms::none);
  fs::permissions(workspace_ / "small-locked", fs::perms::none);
  auto state = state_;
  int status = 0;
  // Giving up root cannot be undone within a process, so the reads happen in a forked child and
  // their texts come back as its output.
  std::string out = in_child(
      [&] {
        // The group goes first, because after setuid the process may no longer change it. Exiting
        // here leaves the output empty, which fails the comparison below.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string r;
        for (const char* p : {"big-locked", "small-locked"}) {
          // A context whose run() has finished is stopped, so each read gets a new one.
          asio::io_context ctx;
          asio::co_spawn(ctx, workspace_io("read", p, std::nullopt, std::nullopt, state, "Files"),
                         [&](std::exception_ptr, Answer a) { r += (a.is_ok() ? "ok" : *a.error) + "\n"; });
          ctx.run();
        }
        return r;
      },
      status);
  // Neither file can be opened. The large one still gets the size error, so its size was judged
  // first; the small one shows that the permissions do take effect.
  EXPECT_EQ(out, std::string(kFileTooLargeText) + "\nPermission denied (os error 13)\n");
}

TEST_F(WorkspaceIo, WriteChecksInOrder) {
  fs::create_directories(workspace_ / "dir");
  const Bytes over(4'194'305, 1);
  struct Case {
    std::optional<std::string> path;
    std::optional<Bytes> bytes;
    std::string expected;
  };
  // Rows with two faults fix the order: the root without contents reports the missing contents,
  // and the root with 4,194,305 bytes reports the size, before either is refused as a folder. The
  // last row shows that a missing parent is not created.
  const Case cases[] = {
      {std::nullopt, std::nullopt, kMissingContentsText},
      {std::nullopt, over, kFileTooLargeText},
      {std::nullopt, Bytes(10, 1), kOverwriteDirText},
      {"dir", Bytes{1}, kOverwriteDirText},
      {"new/a.txt", Bytes{1}, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(io("write", c.path, c.bytes)), c.expected) << c.path.value_or("(root)");
  EXPECT_FALSE(fs::exists(workspace_ / "new"));
  EXPECT_TRUE(leftovers(workspace_).empty());
}

TEST_F(WorkspaceIo, WriteReplacesAtomicallyAndKeepsPermissions) {
  // Empty contents are valid and make an empty file, unlike absent contents, which are refused.
  EXPECT_EQ(outcome(io("write", "empty.txt", Bytes{})), "ok:null");
  EXPECT_EQ(fs::file_size(workspace_ / "empty.txt"), 0u);
  EXPECT_EQ(fs::status(workspace_ / "empty.txt").permissions(), fs::perms(0644));

  // The old text is longer than the new, so writing over it without truncation would leave a tail.
  // The mode 0755 differs from the 0644 of a new file, so a replacement that lost it would show.
  spit(workspace_ / "tool.sh", "old contents that are longer");
  fs::permissions(workspace_ / "tool.sh", fs::perms(0755));
  EXPECT_EQ(outcome(io("write", "tool.sh", Bytes{'n', 'e', 'w'})), "ok:null");
  EXPECT_EQ(slurp(workspace_ / "tool.sh"), "new");
  EXPECT_EQ(fs::status(workspace_ / "tool.sh").permissions(), fs::perms(0755));

  const Bytes max(4'194'304, 7);
  EXPECT_EQ(outcome(io("write", "max.bin", max)), "ok:null");
  EXPECT_EQ(fs::file_size(workspace_ / "max.bin"), max.size());
  EXPECT_TRUE(leftovers(workspace_).empty());
}

TEST_F(WorkspaceIo, MkdirMakesExactlyOneLevel) {
  EXPECT_EQ(outcome(io("mkdir", "made")), "ok:null");
  EXPECT_TRUE(fs::is_directory(workspace_ / "made"));
  EXPECT_EQ(fs::status(workspace_ / "made").permissions(), fs::perms(0755));
  EXPECT_EQ(outcome(io("mkdir", "made")), "File exists (os error 17)");
  EXPECT_EQ(outcome(io("mkdir", "a/b")), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(workspace_ / "a"));
}

TEST_F(WorkspaceIo, RemoveProtectsTheRootAndNeverFollowsLinks) {
  for (const char* p : {"", ".", "./"})
    EXPECT_EQ(outcome(io("remove", p, std::nullopt, true)), kRootProtectedText) << p;
  EXPECT_EQ(outcome(io("remove", std::nullopt)), kRootProtectedText);

  fs::path outside = home_ / "keep";
  fs::create_directories(outside);
  spit(outside / "precious", "x");
  fs::create_directories(workspace_ / "tree/deep/er");
  spit(workspace_ / "tree/deep/er/f", "x");
  // One link to a folder deep in the tree and one to a file near its top: recursive removal must
  // delete the links themselves and leave their targets.
  fs::create_symlink(outside, workspace_ / "tree/deep/link-to-outside");
  fs::create_symlink(outside / "precious", workspace_ / "tree/file-link");

  // Leaving the flag out means the same as false: a folder that is not empty stays.
  EXPECT_EQ(outcome(io("remove", "tree")), "Directory not empty (os error 39)");
  EXPECT_EQ(outcome(io("remove", "tree", std::nullopt, false)), "Directory not empty (os error 39)");
  EXPECT_EQ(outcome(io("remove", "tree", std::nullopt, true)), "ok:null");
  EXPECT_FALSE(fs::exists(workspace_ / "tree"));
  EXPECT_EQ(slurp(outside / "precious"), "x");

  spit(workspace_ / "f", "x");
  fs::create_directories(workspace_ / "empty-dir");
  EXPECT_EQ(outcome(io("remove", "f")), "ok:null");
  EXPECT_EQ(outcome(io("remove", "empty-dir")), "ok:null");
  EXPECT_EQ(outcome(io("remove", "f")), "No such file or directory (os error 2)");
}

TEST_F(WorkspaceIo, DeletedWorkspaceFailsEveryOperation) {
  fs::remove_all(workspace_);
  // "x" is an acceptable path and "bogus" fails in the same way, so the missing workspace is
  // noticed before the operation is chosen.
  for (const char* op : kAllOps)
    EXPECT_EQ(outcome(io(op, "x", Bytes{1})), "No such file or directory (os error 2)") << op;
}

class WorkspaceIoRace : public WorkspaceIo, public ::testing::WithParamInterface<bool> {};

// Between the path checks and the file work, a checked folder is replaced by
// a link to a folder outside the workspace.
TEST_P(WorkspaceIoRace, SwappedFolderNeverReachesOutside) {
  // True uses openat2, false the walk; both must give the same refusals.
  set_openat2_enabled(GetParam());
  fs::path outside = home_ / "secret";
  fs::create_directories(outside / "inner");
  spit(outside / "key", "s3cret");
  spit(outside / "inner" / "x", "x");

  // Arms the hook for one call. It captures `outside` by reference, so it must be cleared before
  // this test returns.
  auto swap_in_link = [&] {
    set_workspace_io_hook([&] {
      std::error_code ec;
      fs::remove_all(workspace_ / "sub", ec);
      fs::create_symlink(outside, workspace_ / "sub");
    });
  };
  struct Case {
    const char* op;
    const char* path;
    std::optional<Bytes> bytes;
  };
  // The swapped folder is both the target itself and the parent of the target. "key" and "inner"
  // exist on both sides, so following the link would succeed instead of failing on a missing name.
  const Case cases[] = {
      {"read", "sub/key", std::nullopt},          {"list", "sub", std::nullopt},
      {"list", "sub/inner", std::nullopt},        {"write", "sub/key", Bytes{'p', 'w', 'n'}},
      {"write", "sub/new", Bytes{'p', 'w', 'n'}}, {"mkdir", "sub/made", std::nullopt},
      {"remove", "sub/inner", std::nullopt},      {"remove", "sub/key", std::nullopt},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Removes the link left by the previous round, not its target. Otherwise the "inside" written
    // below would go through it and overwrite the outside key.
    fs::remove_all(workspace_ / "sub", ec);
    fs::create_directories(workspace_ / "sub" / "inner");
    spit(workspace_ / "sub" / "key", "inside");
    swap_in_link();
    // A link that appears late gets the same text as one that was there from the start.
    EXPECT_EQ(outcome(io(c.op, c.path, c.bytes, true)), kSymlinkText) << c.op << " " << c.path;
    set_workspace_io_hook(nullptr);
  }
  // Checked once after all rounds, since damage done by any of them would remain.
  EXPECT_EQ(slurp(outside / "key"), "s3cret");
  EXPECT_TRUE(fs::exists(outside / "inner" / "x"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_TRUE(leftovers(outside).empty());
}

// Runs the race test once for each way of opening and puts the way in the test's name.
INSTANTIATE_TEST_SUITE_P(OpenPaths, WorkspaceIoRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
