#include "framework/url_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fetch bridge's scope as the application configures it (site names are
// stand-ins; what matters is the shape of each entry).
fw::UrlScope app_scope() {
  return fw::UrlScope{{
                          "https://chat.example.org/**",
                          "https://canary.chat.example.org/**",
                          "https://maker.example.net/**",
                          "https://canary.maker.example.net/**",
                          "http://localhost:*/**",
                          "http://127.0.0.1:*/**",
                          "https://generativelanguage.example.com/**",
                          "https://*/*",
                          "http://*/*",
                      },
                      {}};
}

struct ScopeCase {
  const char* url;
  bool allowed;
};

TEST(UrlScope, AppScopeAdmitsLoopbackAnyPortAndOthersOnlyOnDefaultPorts) {
  const fw::CompiledScope scope(app_scope());
  const ScopeCase cases[] = {
      {"http://localhost:11434/api/tags", true},
      {"http://localhost:7890/", true},
      {"http://localhost/", true},
      {"http://localhost", true},
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:65535/x?y#z", true},
      {"http://127.0.0.1/", true},
      {"https://anything.example/deep/path?q=1&r=2#frag", true},
      {"https://anything.example", true},
      {"https://anything.example:443/x", true},  // the default port is no port
      {"http://example.com:80/", true},
      {"HTTPS://Chat.Example.ORG/api", true},
      {"https://user:pw@host.example/", true},
      // Another host on a port that is not its scheme's default.
      {"https://anything.example:8443/x", false},
      {"http://192.168.1.5:8080/", false},
      {"http://192.168.1.5:11434/api/tags", false},
      {"https://localhost:8443/", false},  // the loopback grants are plain HTTP only
      {"ftp://localhost/", false},
      {"ftp://example.com/file", false},
      {"ws://localhost:9000/", false},
      {"file:///etc/passwd", false},
      // The host and port are the URL's real ones, not look-alikes in other parts.
      {"http://127.0.0.1:80@evil.example:8443/", false},
      {"http://localhost:11434@evil.example:8443/", false},
      {"http://localhost.evil.example:81/", false},
      {"http://evil.example:81/127.0.0.1:80", false},
      {"http://evil.example:81/?http://localhost:1/", false},
      {"http://evil.example:81/#@localhost:1", false},
      {"http://127.0.0.1.evil.example:81/", false},
      // Texts that a browser would never serialize this way are not guessed at.
      {"http://a@b@localhost:81/", false},
      {"http://evil.example:81\\@localhost/", false},
      {"http://localhost:99999/", false},
      {"http://localhost:12a/", false},
      {"http://local host:81/", false},
      {"http:/localhost:81/", false},
      {"localhost:81", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(UrlScope, DenyWinsOverAllowAndAnUnreadableDenyRefusesEverything) {
  fw::UrlScope s{{"https://*/*"}, {"https://blocked.example/*"}};
  const fw::CompiledScope scope(s);
  EXPECT_TRUE(scope.allows("https://ok.example/"));
  EXPECT_FALSE(scope.allows("https://blocked.example/a"));

  fw::UrlScope broken{{"https://*/*"}, {"https://(bad/*"}};
  EXPECT_FALSE(fw::CompiledScope(broken).allows("https://ok.example/"));
}

TEST(UrlScope, SeveralScopesCombineAndNoScopeAdmitsNothing) {
  fw::UrlScope a{{"http://localhost:*/**"}, {}};
  fw::UrlScope b{{"https://*/*"}, {"https://bad.example/*"}};
  const fw::CompiledScope both(std::vector<const fw::UrlScope*>{&a, &b});
  EXPECT_TRUE(both.allows("http://localhost:5/"));
  EXPECT_TRUE(both.allows("https://good.example/"));
  EXPECT_FALSE(both.allows("https://bad.example/"));
  EXPECT_FALSE(fw::CompiledScope(std::vector<const fw::UrlScope*>{}).allows("https://good.example/"));
}

struct SplitCase {
  const char* pattern;
  // protocol, username, password, hostname, port, pathname, search, hash
  std::vector<std::string> parts;
};

TEST(UrlPattern, SplitsIntoComponentsAndFillsDefaults) {
  const SplitCase cases[] = {
      {"https://*/*", {"https", "*", "*", "*", "", "/*", "*", "*"}},
      {"http://localhost:*/**", {"http", "*", "*", "localhost", "*", "/*", "*", "*"}},
      {"https://example.com", {"https", "*", "*", "example.com", "", "*", "*", "*"}},
      {"https://example.com/", {"https", "*", "*", "example.com", "", "*", "*", "*"}},
      {"https://example.com:443/a", {"https", "*", "*", "example.com", "", "/a", "*", "*"}},
      {"https://example.com:/a", {"https", "*", "*", "example.com", "", "/a", "*", "*"}},
      {"http://u:9@h:8080/p?q#f", {"http", "u", "9", "h", "8080", "/p", "q", "f"}},
      {"http://h/p?#", {"http", "*", "*", "h", "", "/p", "*", "*"}},
      {"http://[::1]:81/", {"http", "*", "*", "[::1]", "81", "*", "*", "*"}},
      {"HTTP://EXAMPLE.com/A", {"http", "*", "*", "example.com", "", "/A", "*", "*"}},
      {"https://*?x", {"https", "*", "*", "*x", "", "*", "*", "*"}},  // "?" after "*" modifies it
      {"https://h/a\\*b", {"https", "*", "*", "h", "", "/a\\*b", "*", "*"}},
  };
  for (const auto& c : cases) {
    auto p = fw::UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    std::vector<std::string> got;
    for (int i = 0; i < fw::UrlPattern::kCount; ++i) got.push_back(p->component(fw::UrlPattern::Component(i)));
    EXPECT_EQ(got, c.parts) << c.pattern;
  }
}

TEST(UrlPattern, RefusesSyntaxItDoesNotUnderstand) {
  for (const char* text : {"", "/relative/*", ":x", "https://:name/*", "https://h/(\\d+)", "https://h/{a}?",
                           "https://[::1/", "https://h/a+", "https://h/a\\", "ht^tp://h/"})
    EXPECT_FALSE(fw::UrlPattern::compile(text)) << text;
}

TEST(UrlPattern, WildcardsMatchAnyRunIncludingSlashes) {
  auto p = fw::UrlPattern::compile("https://*.example.com/api/*/items*");
  ASSERT_TRUE(p);
  const ScopeCase cases[] = {
      {"https://a.example.com/api/v1/items", true}, {"https://a.b.example.com/api/v1/v2/items/7", true},
      {"https://example.com/api/v1/items", false},  {"https://a.example.com/api/items", false},
      {"https://a.example.com/api//items", true},
  };
  for (const auto& c : cases) {
    auto u = fw::parse_url(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(p->matches(*u), c.allowed) << c.url;
  }
  // An escaped star is a literal star.
  auto lit = fw::UrlPattern::compile("https://h/a\\*b");
  ASSERT_TRUE(lit);
  EXPECT_TRUE(lit->matches(*fw::parse_url("https://h/a*b")));
  EXPECT_FALSE(lit->matches(*fw::parse_url("https://h/axb")));
}

TEST(ParseUrl, NormalizesSchemeHostAndDefaultPort) {
  auto u = fw::parse_url("HTTPS://Us:Pw@WWW.Example.COM:0443/A/b?Q=1#F");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->protocol, "https");
  EXPECT_EQ(u->username, "Us");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->hostname, "www.example.com");
  EXPECT_EQ(u->port, "");
  EXPECT_EQ(u->pathname, "/A/b");
  EXPECT_EQ(u->search, "Q=1");
  EXPECT_EQ(u->hash, "F");

  auto v = fw::parse_url("http://h:0081#a?b");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->port, "81");
  EXPECT_EQ(v->pathname, "/");
  EXPECT_EQ(v->search, "");
  EXPECT_EQ(v->hash, "a?b");
}

}  // namespace
