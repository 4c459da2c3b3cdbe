#include "framework/font_stack.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using fw::FontStack;

fw::FontAvailable only(std::set<std::string> installed) {
  return [installed](const std::string& family) { return installed.count(family) > 0; };
}

TEST(FontStack, SplitsCssFamilyLists) {
  struct Case {
    const char* list;
    std::vector<std::string> families;
  };
  const Case cases[] = {
      {"-apple-system, \"Segoe UI\", sans-serif", {"-apple-system", "Segoe UI", "sans-serif"}},
      {"'Fira Sans',Roboto", {"Fira Sans", "Roboto"}},
      // Unquoted names of several words keep one blank between them.
      {"  Droid \n  Sans ,\tmonospace  ", {"Droid Sans", "monospace"}},
      // Blanks inside quotes and escaped quotes are part of the name.
      {"\"  Odd \\\" Name\", serif", {"  Odd \" Name", "serif"}},
      {"", {}},
      {" , ,Menlo,", {"Menlo"}},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::split_font_families(c.list), c.families) << c.list;
}

TEST(FontStack, NarrowsToAvailableFamiliesInOrder) {
  const std::string stack = "-apple-system, \"Segoe UI\", Ubuntu, Cantarell, sans-serif";
  struct Case {
    std::set<std::string> installed;
    std::string narrowed;
  };
  const Case cases[] = {
      {{}, "sans-serif"},
      {{"Cantarell"}, "\"Cantarell\", sans-serif"},
      // Order comes from the list, not from what is installed.
      {{"Cantarell", "Ubuntu"}, "\"Ubuntu\", \"Cantarell\", sans-serif"},
      {{"Segoe UI", "-apple-system", "Ubuntu", "Cantarell"},
       "\"-apple-system\", \"Segoe UI\", \"Ubuntu\", \"Cantarell\", sans-serif"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::narrowed_font_stack(stack, only(c.installed)), c.narrowed);
}

TEST(FontStack, GenericFamiliesStayWithoutALookup) {
  std::vector<std::string> asked;
  auto refuse = [&asked](const std::string& family) {
    asked.push_back(family);
    return false;
  };
  EXPECT_EQ(fw::narrowed_font_stack("Menlo, MONOSPACE, -webkit-body, serif", refuse), "MONOSPACE, -webkit-body, serif");
  EXPECT_EQ(asked, std::vector<std::string>{"Menlo"});
  // Nothing left: the caller keeps the page's own list.
  EXPECT_EQ(fw::narrowed_font_stack("Menlo, Monaco", refuse), "");
}

TEST(FontStack, StyleSetsOnlyTheListsThatChange) {
  const std::vector<FontStack> stacks = {
      {"--ui", "Roboto, Cantarell, sans-serif"},
      {"--code", "Menlo, monospace"},
      {"--installed", "Cantarell, sans-serif"},
      {"--none", "Roboto, Menlo"},
  };
  EXPECT_EQ(fw::font_stack_style(stacks, only({"Cantarell"})),
            ":root {--ui: \"Cantarell\", sans-serif;--code: monospace;}");
  // Every family installed: nothing to narrow.
  EXPECT_EQ(fw::font_stack_style(stacks, [](const std::string&) { return true; }), "");
  EXPECT_EQ(fw::font_stack_style({}, only({})), "");
}

// The font configuration's own answer, from a private configuration: the
// DejaVu fonts (installed with fontconfig on Debian) and one alias.
TEST(FontStack, InstalledFontsFollowTheFontConfiguration) {
  const std::filesystem::path fonts = "/usr/share/fonts/truetype/dejavu";
  if (!std::filesystem::exists(fonts / "DejaVuSans.ttf") || !std::filesystem::exists(fonts / "DejaVuSerif.ttf"))
    GTEST_SKIP() << "the DejaVu fonts are not installed";
  auto dir = std::filesystem::temp_directory_path() / ("font-stack-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                    << "  <dir>" << fonts.string() << "</dir>\n"
                                    << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
                                    << "  <alias binding=\"same\"><family>Probe Alias</family>"
                                    << "<prefer><family>DejaVu Serif</family></prefer></alias>\n"
                                    << "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
                                    << "</prefer></alias>\n"
                                    << "</fontconfig>\n";
  ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
  fw::FontAvailable available = fw::installed_fonts();
  EXPECT_TRUE(available("DejaVu Sans"));
  EXPECT_TRUE(available("dejavu serif"));
  EXPECT_TRUE(available("Probe Alias"));
  EXPECT_FALSE(available("Segoe UI"));
  EXPECT_FALSE(available("-apple-system"));
  ::unsetenv("FONTCONFIG_FILE");
  std::filesystem::remove_all(dir);
}

}  // namespace
