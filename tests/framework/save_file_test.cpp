// Saving a page's download: the proposed name and the atomic write, on real
// files in a temporary folder.
#include "framework/save_file.hpp"
#include "framework/navigation.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(CleanFileName, MakesOneVisibleFileName) {
  // The rows show the rules working together. In "../../etc/passwd" each slash becomes an
  // underscore and the leading dots go, which gives "_.._etc_passwd"; the inner dots stay because
  // an underscore now precedes them. Control characters vanish, invalid UTF-8 becomes U+FFFD, and
  // a name with nothing left becomes "download". The row with a NUL passes its length, 10, because
  // a plain literal would end at the NUL.
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"room_ab12_2026-12-26.txt", "room_ab12_2026-12-26.txt"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b.txt", "a_b.txt"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {". .x", "x"},
      {"  name.txt  ", "name.txt"},
      {"bell\a\ttab\r\nnl.txt", "belltabnl.txt"},
      {std::string("nul\0in.txt", 10), "nulin.txt"},
      {"del\x7F.txt", "del.txt"},
      {"c1\xC2\x85.txt", "c1.txt"},                                      // U+0085, a C1 control
      {"caf\xC3\xA9 \xE2\x9C\x93.txt", "caf\xC3\xA9 \xE2\x9C\x93.txt"},  // é ✓ stay
      {"bad\xFFutf8.txt", "bad\xEF\xBF\xBDutf8.txt"},                    // U+FFFD
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"\x01\x02", "download"},
      {" . ", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::clean_file_name(c.in), c.out) << c.in;
  // The second argument takes the place of "download" when nothing of the name is left.
  EXPECT_EQ(fw::clean_file_name("...", "transcript.txt"), "transcript.txt");
}

TEST(CleanFileName, LongNameKeepsItsExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // 400 bytes of é
  std::string name = fw::clean_file_name(stem + ".txt");
  EXPECT_LE(name.size(), fw::kMaxFileNameBytes);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  // The limit of 255 less 4 for the extension leaves 251 bytes, an odd number, so the last
  // two-byte character that would cross it is left out whole.
  EXPECT_EQ(name.size(), 254u);  // 125 é (250 bytes) + ".txt": no half é
  // No short extension: the name is simply cut.
  EXPECT_EQ(fw::clean_file_name(std::string(300, 'x')), std::string(255, 'x'));
}

TEST(PageDownload, OnlyDataAndTheOwnOriginsBlobs) {
  struct Case {
    const char* uri;
    bool ok;
  };
  // The scheme is matched without regard to case, but a blob must name the own origin followed by
  // a slash. A bare prefix test would wrongly accept the "localhost.evil" row. The origin's
  // ordinary pages are no downloads either.
  const Case cases[] = {
      {"blob:demo://localhost/6f1c", true},
      {"BLOB:demo://localhost/6f1c", true},
      {"data:text/plain,hi", true},
      {"blob:null/6f1c", false},  // a sandboxed frame's
      {"blob:demo://localhost.evil/6f1c", false},
      {"blob:demo://localhost", false},
      {"blob:https://example.com/6f1c", false},
      {"https://example.com/file.txt", false},
      {"demo://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::is_page_download(c.uri, "demo://localhost"), c.ok) << c.uri;
}

// Each test gets a fresh folder. The staged source lies beside "out", not in it, so a listing of
// "out" shows just what the save left there.
class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/save-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    source_ = dir_ / "staged";
    write(source_, "new bytes");
    fs::create_directory(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next step reads it.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What the folder holds besides the files named, hidden ones included.
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_, source_;
};

TEST_F(SaveFile, WritesANewFileAndLeavesNothingElse) {
  fs::path target = dir_ / "out" / "room.txt";
  EXPECT_TRUE(fw::save_file_atomically(target, source_).ok());
  EXPECT_EQ(read(target), "new bytes");
  EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"room.txt"});
}

TEST_F(SaveFile, ReplacesAnExistingFileKeepingItsMode) {
  fs::path target = dir_ / "out" / "room.txt";
  write(target, "old bytes that were longer");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  EXPECT_TRUE(fw::save_file_atomically(target, source_).ok());
  EXPECT_EQ(read(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"room.txt"});
}

TEST_F(SaveFile, WritesThroughALinkAndReplacesADanglingOne) {
  fs::path real = dir_ / "out" / "real.txt";
  write(real, "old");
  fs::path link = dir_ / "out" / "link.txt";
  fs::create_symlink(real, link);
  EXPECT_TRUE(fw::save_file_atomically(link, source_).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "new bytes");

  fs::path dangling = dir_ / "out" / "dangling.txt";
  fs::create_symlink(dir_ / "nowhere" / "x", dangling);
  EXPECT_TRUE(fw::save_file_atomically(dangling, source_).ok());
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_EQ(read(dangling), "new bytes");
}

TEST_F(SaveFile, FailuresLeaveTheTargetAndTheFolderAsTheyWere) {
  fs::path target = dir_ / "out" / "room.txt";
  write(target, "old");
  // The staged file is gone: nothing is written.
  EXPECT_FALSE(fw::save_file_atomically(target, dir_ / "missing").ok());
  EXPECT_EQ(read(target), "old");
  // A folder where the file should go.
  fs::create_directory(dir_ / "out" / "folder");
  EXPECT_FALSE(fw::save_file_atomically(dir_ / "out" / "folder", source_).ok());
  // A folder that does not exist.
  auto missing_folder = fw::save_file_atomically(dir_ / "nowhere" / "room.txt", source_);
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "No such file or directory");
  EXPECT_FALSE(fw::save_file_atomically("", source_).ok());
  EXPECT_EQ(entries(dir_ / "out"), (std::vector<std::string>{"folder", "room.txt"}));
}

}  // namespace
