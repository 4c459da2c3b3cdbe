// The window allow list for plugin commands and the glob of window labels.
#include "framework/acl.hpp"

#include <gtest/gtest.h>

namespace {

// Runs fw::glob_match over a table of patterns and labels, then asks an fw::Acl built from five
// entries which of them cover a call. A grant counts when command, window pattern and page kind
// all fit. The answer is a list of entries whose optional scope tells them apart.
TEST(Glob, MatchesWindowLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"main", "", false},
      {"*", "", true},         {"*", "anything", true}, {"ma*", "main", true},    {"*in", "main", true},
      {"m*n", "mn", true},     {"m?in", "main", true},  {"m?in", "min", false},   {"*a*b*", "xaxxbx", true},
      {"*a*b", "ab_a", false}, {"a**b", "ab", true},    {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::glob_match(c.pattern, c.label), c.match) << c.pattern << " / " << c.label;
}

// No "b" occurs in the text, so a matcher that retried every split between the stars would need a
// huge number of steps. There is no time limit here: such a matcher shows up as a test that does
// not end.
TEST(Glob, HostilePatternStaysFast) {
  std::string text(5000, 'a');
  EXPECT_FALSE(fw::glob_match("*a*a*a*a*a*a*a*a*b", text));
}

fw::AclEntry entry(const char* cmd, std::vector<std::string> windows, std::optional<std::size_t> scope = {},
                   bool local = true) {
  return fw::AclEntry{cmd, local, std::move(windows), scope};
}

TEST(Acl, CoveringEntriesInConfiguredOrder) {
  fw::Acl acl({entry("plugin:http|fetch", {"main"}), entry("plugin:shell|open", {"main"}),
               entry("plugin:http|fetch", {"other", "ma*"}, 1), entry("plugin:http|fetch", {"settings"}, 2),
               entry("plugin:dialog|confirm", {"main"}, {}, false)});

  // The first and third entries cover "main", the latter through "ma*", while the "settings" entry
  // drops out. Their order is the configured one, so the unscoped entry comes first.
  auto fetch = acl.covering("plugin:http|fetch", "main", true);
  ASSERT_EQ(fetch.size(), 2u);
  EXPECT_FALSE(fetch[0]->scope);
  EXPECT_EQ(fetch[1]->scope, 1u);

  auto settings = acl.covering("plugin:http|fetch", "settings", true);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]->scope, 2u);

  // Not granted: another window, a remote page, an unlisted command, a name
  // that differs in case, or a grant that is not for local pages.
  EXPECT_TRUE(acl.covering("plugin:http|fetch", "popup", true).empty());
  EXPECT_TRUE(acl.covering("plugin:http|fetch", "main", false).empty());
  EXPECT_TRUE(acl.covering("plugin:shell|execute", "main", true).empty());
  EXPECT_TRUE(acl.covering("plugin:HTTP|fetch", "main", true).empty());
  EXPECT_TRUE(acl.covering("plugin:dialog|confirm", "main", true).empty());
  EXPECT_TRUE(acl.covering("plugin:dialog|confirm", "main", false).empty());
}

}  // namespace
