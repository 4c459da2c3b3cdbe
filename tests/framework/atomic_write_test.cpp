// Replacing a file atomically, on real files in a temporary folder: what is
// refused, a folder that may not be written, a write that runs out of room,
// and what the replacement keeps of the old file.
#include "framework/atomic_write.hpp"
#include "support/in_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fw::testing::in_child;

namespace {

constexpr uid_t kNobody = 65534;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/atomic-write-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Open to the unprivileged user the read-only case runs as.
    fs::permissions(dir_, fs::perms(0755));
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(dir_);
  }

  static void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Everything in the folder, hidden files included.
  static std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The error's number, as text for the child to hand back.
  static std::string code(std::error_code e) { return std::to_string(e.value()); }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicWrite, RefusesWhatItCannotReplaceAndLeavesNothing) {
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "to-folder");
  put(dir_ / "plain", "plain");
  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {
      {(dir_ / "folder").string(), EISDIR},
      {(dir_ / "to-folder").string(), EISDIR},
      {(dir_ / "missing" / "x.txt").string(), ENOENT},
      {(dir_ / "plain" / "x.txt").string(), ENOTDIR},
      {"", ENOENT},
      // Cut at the NUL, this would name "plain" and replace it.
      {(dir_ / "plain").string() + std::string("\0.txt", 5), EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::write_file_atomically(c.target, "new").value(), c.error) << c.target;
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"folder", "plain", "to-folder"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(read(dir_ / "plain"), "plain");
}

TEST_F(AtomicWrite, ReadOnlyFolderRewritesAWritableFileInPlaceAndCreatesNothing) {
  fs::path ro = dir_ / "ro";
  fs::create_directory(ro);
  put(ro / "open.txt", "old", 0666);
  put(ro / "locked.txt", "keep", 0444);
  fs::permissions(ro, fs::perms(0555));
  int status = 0;
  std::string out = in_child(
      [&] {
        // Root writes anywhere; the folder's rule holds for anyone else.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
        std::string r;
        r += code(fw::write_file_atomically((ro / "new.txt").string(), "new")) + " ";
        r += code(fw::write_file_atomically((ro / "locked.txt").string(), "new")) + " ";
        r += code(fw::write_file_atomically((ro / "open.txt").string(), "fresh")) + " ";
        // In place there is no old copy to fall back on: a write that runs
        // out of room stops where it stopped, and says so.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        r += code(fw::write_file_atomically((ro / "open.txt").string(), std::string(5000, 'x')));
        return r;
      },
      status);
  fs::permissions(ro, fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, std::to_string(EACCES) + " " + std::to_string(EACCES) + " 0 " + std::to_string(EFBIG));
  EXPECT_EQ(entries(ro), (std::vector<std::string>{"locked.txt", "open.txt"}));
  EXPECT_EQ(read(ro / "locked.txt"), "keep");
  EXPECT_EQ(read(ro / "open.txt"), std::string(1000, 'x'));
  EXPECT_EQ(fs::status(ro / "open.txt").permissions(), fs::perms(0666));
}

TEST_F(AtomicWrite, AWriteThatRunsOutOfRoomKeepsTheOldFile) {
  put(dir_ / "room.txt", "old");
  put(dir_ / "staged", std::string(5000, 's'));
  int status = 0;
  std::string out = in_child(
      [&] {
        // A file size limit makes the kernel take the first 1000 bytes and
        // then refuse, as a full disk does.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string r;
        r += code(fw::write_file_atomically((dir_ / "room.txt").string(), std::string(5000, 'n'))) + " ";
        int source = open((dir_ / "staged").c_str(), O_RDONLY);
        r += code(fw::copy_file_atomically((dir_ / "room.txt").string(), source)) + " ";
        close(source);
        r += code(fw::write_file_atomically((dir_ / "fresh.txt").string(), std::string(5000, 'n')));
        return r;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string efbig = std::to_string(EFBIG);
  EXPECT_EQ(out, efbig + " " + efbig + " " + efbig);
  EXPECT_EQ(read(dir_ / "room.txt"), "old");
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"room.txt", "staged"}));
}

TEST_F(AtomicWrite, AReplacementKeepsPermissionsAndOwnerButNoSetId) {
  put(dir_ / "tool", "#!/bin/sh\n");
  if (geteuid() == 0) { ASSERT_EQ(chown((dir_ / "tool").c_str(), kNobody, kNobody), 0); }
  ASSERT_EQ(chmod((dir_ / "tool").c_str(), 04750), 0);  // after chown, which clears set-ID bits
  EXPECT_FALSE(fw::write_file_atomically((dir_ / "tool").string(), "#!/bin/sh\necho new\n"));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
  EXPECT_EQ(read(dir_ / "tool"), "#!/bin/sh\necho new\n");

  EXPECT_FALSE(fw::write_file_atomically((dir_ / "new.txt").string(), ""));
  EXPECT_EQ(fs::status(dir_ / "new.txt").permissions(), fs::perms(0644));  // 0666 less the umask
  EXPECT_EQ(fs::file_size(dir_ / "new.txt"), 0u);
}

}  // namespace
