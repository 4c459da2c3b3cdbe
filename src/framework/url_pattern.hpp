// URL patterns for the fetch bridge's scopes, and the strict URL parser that
// the scope test runs on. A pattern is a URL-pattern constructor string such
// as "http://localhost:*/**" or "https://*/*": it is split into the eight URL
// components, and in each component "*" stands for any run of characters
// ("/" included). A request URL is admitted by a scope when no deny pattern
// matches it and at least one allow pattern does.
//
// The parser is deliberately narrower than a browser's: it reads the
// serialized form a browser produces (what the page sends) and refuses
// anything whose host or port could be read two ways, so that the host the
// scope judges is the host the transfer connects to.
#pragma once

#include "app.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A URL split into the components a pattern tests. `port` is empty when the
// URL names none or names its scheme's default port.
struct ParsedUrl {
  std::string protocol;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string hostname;  // lower case; IPv6 literals keep their brackets
  std::string port;      // decimal without leading zeros, or empty
  std::string pathname;  // "/" at least for hierarchical URLs
  std::string search;    // without "?"
  std::string hash;      // without "#"
  bool has_port() const { return !port.empty(); }
};

// nullopt when `url` is not an absolute URL with an authority ("scheme://")
// that this parser can read unambiguously.
std::optional<ParsedUrl> parse_url(std::string_view url);

// The default port of a scheme, or 0 when it has none.
int default_port(std::string_view scheme);

namespace detail {
// A component pattern as text plus a flag per character: only flagged
// characters are wildcards, so an escaped "\*" stays a literal.
struct Glob {
  std::string text;
  std::vector<bool> star;
};
}  // namespace detail

class UrlPattern {
 public:
  enum Component { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kCount };

  // nullopt when the text is not a pattern we understand (no protocol, an
  // unbalanced bracket, or pattern syntax we do not support such as named
  // groups, regular-expression groups or braces).
  static std::optional<UrlPattern> compile(std::string_view pattern);

  bool matches(const ParsedUrl& url) const;
  // The component pattern after defaults were applied ("*" for missing ones).
  const std::string& component(Component c) const { return parts_[c]; }

 private:
  std::array<std::string, kCount> parts_;
  std::array<detail::Glob, kCount> globs_;
};

// A scope made ready for repeated tests: patterns compiled once. A pattern
// that does not compile matches nothing (an unreadable deny pattern would
// otherwise fail open, so it refuses every URL instead).
class CompiledScope {
 public:
  explicit CompiledScope(const UrlScope& scope);
  CompiledScope(const std::vector<const UrlScope*>& scopes);

  // Deny entries first, then the allow entries in order.
  bool allows(const ParsedUrl& url) const;
  bool allows(std::string_view url) const;

 private:
  void add(const UrlScope& scope);
  std::vector<UrlPattern> allow_;
  std::vector<UrlPattern> deny_;
  bool broken_deny_ = false;
};

}  // namespace fw
