// Where the workspace folder lies and how it is created and seeded.
#include "main/workspace.hpp"
#include "workspace_fixture.hpp"

#include <pwd.h>
#include <sys/wait.h>

#include <cstring>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

const std::string kReadme =
    "# Ostrilon AI Workspace\n\nThis directory is your AI assistant's workspace.\n"
    "Files created by shell commands will appear here.\n\n"
    "You can also place files here for the assistant to read.\n";
const std::string kDiary =
    "# Ostrilon AI Memory\n# The assistant can write notes here that persist across conversations.\n";

class WorkspaceFolder : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Seeding happens when the folder is created, so the one made by the base SetUp would keep
    // these tests from ever seeing it.
    fs::remove_all(workspace_);  // each case decides what exists
  }
};

TEST_F(WorkspaceFolder, PathFollowsHomeDirectoryRules) {
  // The home folder from the user database is what the unset and empty HOME cases are expected to
  // fall back to.
  std::string db_home = getpwuid(getuid())->pw_dir;
  struct Case {
    const char* home;  // nullptr: unset
    std::string expected;
  };
  // A trailing slash isn't doubled, a relative HOME stays relative, and "~" is taken as a literal
  // folder name. An empty HOME counts as unset.
  const Case cases[] = {
      {"/srv/someone", "/srv/someone/ostrilon-workspace"},
      {"/srv/someone/", "/srv/someone/ostrilon-workspace"},
      {"relative/dir", "relative/dir/ostrilon-workspace"},
      {"~", "~/ostrilon-workspace"},
      {"", db_home + (db_home.back() == '/' ? "" : "/") + "ostrilon-workspace"},
      {nullptr, db_home + (db_home.back() == '/' ? "" : "/") + "ostrilon-workspace"},
  };
  for (const Case& c : cases) {
    if (c.home)
      setenv("HOME", c.home, 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(workspace_path(), c.expected) << (c.home ? c.home : "(unset)");
  }
}

TEST_F(WorkspaceFolder, FirstCreationSeedsBothFilesByteForByte) {
  // Three levels of this home are missing, so creating the workspace has to create its parents as
  // well.
  setenv("HOME", (home_ / "not" / "yet" / "there").c_str(), 1);
  auto r = ensure_workspace();
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path ws = home_ / "not/yet/there/ostrilon-workspace";
  EXPECT_EQ(*r, ws.string());
  EXPECT_TRUE(fs::is_directory(ws));
  EXPECT_EQ(slurp(ws / "README.md"), kReadme);
  EXPECT_EQ(slurp(ws / "DIARY.txt"), kDiary);
  EXPECT_EQ(fs::file_size(ws / "README.md"), 182u);
  EXPECT_EQ(fs::file_size(ws / "DIARY.txt"), 93u);
  EXPECT_EQ(fs::status(ws).permissions(), fs::perms(0755));  // 0777 less the umask
}

TEST_F(WorkspaceFolder, ExistingThingsAreNeverTouched) {
  // A later launch after the user emptied the diary and deleted the README.
  fs::create_directories(workspace_);
  // An empty diary would show any rewriting at once, because the seed text is 93 bytes long. The
  // folder exists, so the missing README must stay missing too.
  spit(workspace_ / "DIARY.txt", "");
  auto r = ensure_workspace();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(fs::exists(workspace_ / "README.md"));
  EXPECT_EQ(fs::file_size(workspace_ / "DIARY.txt"), 0u);

  // A regular file in the folder's place is success, and nothing is created.
  fs::remove_all(workspace_);
  spit(workspace_, "not a folder");
  r = ensure_workspace();
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(fs::is_regular_file(workspace_));
}

TEST_F(WorkspaceFolder, CreationFailuresGiveTheSystemText) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  // A check that follows the dangling link finds nothing there, but mkdir then fails because the
  // name is taken, which gives error 17. With HOME set to a regular file, the path runs through
  // something that isn't a folder, which gives error 20.
  const Case cases[] = {
      {"dangling link in the folder's place", [&] { fs::create_symlink(home_ / "gone", workspace_); },
       "Failed to create workspace directory: File exists (os error 17)"},
      {"home is a regular file",
       [&] {
         spit(home_ / "plain", "x");
         setenv("HOME", (home_ / "plain").c_str(), 1);
       },
       "Failed to create workspace directory: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    // Undoes the previous case, which may have changed HOME or left a link behind. fs::remove
    // deletes a link itself and not its target, and the error code is ignored because there may be
    // nothing to remove.
    setenv("HOME", home_.c_str(), 1);
    std::error_code ec;
    fs::remove(workspace_, ec);
    c.prepare();
    auto r = ensure_workspace();
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
  }
}

TEST_F(WorkspaceFolder, NoHomeAtAllUsesTheCurrentDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch to a user id without a passwd entry";
  // mkdtemp made this folder private to its owner, and the child must be able to create the
  // workspace in it under another user id.
  fs::permissions(home_, fs::perms::all);
  // A uid with no user database entry, in a child so the test process keeps
  // its own identity.
  int status = 0;
  std::string out = in_child(
      [&] {
        unsetenv("HOME");
        // Changing into the temporary home first means that the fallback "./ostrilon-workspace"
        // lands where the test can find it and TearDown removes it. The group changes before the
        // user, while the process still has the right to do so.
        if (chdir(home_.c_str()) != 0 || setgid(54321) != 0 || setuid(54321) != 0) _exit(2);
        return workspace_path() + "\n" + (ensure_workspace().ok() ? "ok" : "failed");
      },
      status);
  // Exit code 2 means that the child couldn't switch folder or identity, so its output would prove
  // nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "./ostrilon-workspace\nok");
  EXPECT_EQ(slurp(home_ / "ostrilon-workspace" / "DIARY.txt"), kDiary);
}

}  // namespace
