/*
 * Decides whether a request URL falls inside a scope by reducing both sides to the same eight
 * components. Patterns are tokenized, cut into component ranges and stored as globs once, when a
 * CompiledScope is built; each later test runs those globs against the parsed URL. Compiling and
 * parsing must agree on normal forms, such as lower-case hosts and an empty string for a default
 * port, because the matcher compares plain characters. Text that cannot be read gives nullopt: a
 * URL is then refused, an allow pattern is dropped, and a deny pattern closes the whole scope.
 */
#include "url_pattern.hpp"

#include "text/text.hpp"

#include <cctype>

namespace fw {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---------------------------------------------------------------------------
// Pattern tokens. Only the part of the URL-pattern syntax that scopes use is
// understood: literal characters, "\" escapes and the "*" wildcard (with an
// optional "?", "+" or "*" after it, which changes nothing about what a full
// wildcard matches). Named groups, regular-expression groups and braces are
// refused rather than read as literals, so a pattern never silently means
// something narrower or wider than it says.

enum class Tok { kChar, kEscaped, kStar, kModifier };

// Keeps how a character was written as well as which one it is, so an escaped ":" or "/" stays a
// literal and is not taken for a component separator.
struct Token {
  Tok type;
  char c;
};

bool is_name_start(char c) { return is_alpha(c) || c == '_' || c == '$'; }

std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '*': out.push_back({Tok::kStar, c}); break;
      case '\\':
        // A backslash at the very end has nothing to escape, so the whole pattern is refused.
        if (i + 1 >= text.size()) return std::nullopt;
        out.push_back({Tok::kEscaped, text[++i]});
        break;
      case '?':
      case '+': out.push_back({Tok::kModifier, c}); break;
      case '{':
      case '}':
      case '(':
      case ')': return std::nullopt;
      case ':':
        if (i + 1 < text.size() && is_name_start(text[i + 1])) return std::nullopt;
        out.push_back({Tok::kChar, c});
        break;
      default: out.push_back({Tok::kChar, c});
    }
  }
  return out;
}

// Gives false past the end, so callers can look ahead without their own bounds check.
bool is_char(const std::vector<Token>& t, std::size_t i, char c) {
  return i < t.size() && t[i].type == Tok::kChar && t[i].c == c;
}

// "?" starts the search component unless it modifies the wildcard before it.
bool is_search_prefix(const std::vector<Token>& t, std::size_t i) {
  if (i >= t.size() || t[i].c != '?') return false;
  if (t[i].type == Tok::kChar) return true;
  if (t[i].type != Tok::kModifier) return false;
  return i == 0 || t[i - 1].type != Tok::kStar;
}

using detail::Glob;

// Turns a token range into a glob; a modifier that follows no wildcard is
// pattern syntax we do not support.
std::optional<Glob> to_glob(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  Glob g;
  for (std::size_t i = from; i < to; ++i) {
    switch (t[i].type) {
      case Tok::kStar:
        if (!g.star.empty() && g.star.back() && i > from && t[i - 1].type == Tok::kStar) break;
        g.text.push_back('*');
        g.star.push_back(true);
        break;
      case Tok::kModifier:
        if (i == from || t[i - 1].type != Tok::kStar) return std::nullopt;
        break;
      case Tok::kChar:
      case Tok::kEscaped:
        g.text.push_back(t[i].c);
        g.star.push_back(false);
        break;
    }
  }
  return g;
}

// Writes the glob back as pattern text, escaping literal "*" and "\" so that they stay distinct
// from wildcards.
std::string glob_text(const Glob& g) {
  std::string s;
  for (std::size_t i = 0; i < g.text.size(); ++i) {
    if (!g.star[i] && (g.text[i] == '*' || g.text[i] == '\\')) s.push_back('\\');
    s.push_back(g.text[i]);
  }
  return s;
}

Glob star_glob() { return Glob{"*", {true}}; }

bool is_literal(const Glob& g) {
  for (bool s : g.star)
    if (s) return false;
  return true;
}

// Classic wildcard match with one backtrack point: linear in practice and
// never exponential, whatever the pattern.
bool glob_match(const Glob& g, std::string_view s) {
  // star_p is the last wildcard seen and star_i the input position where its run currently ends.
  // On a mismatch the run grows by one character and matching resumes just after the wildcard. For
  // "*ab" on "aab", "b" fails against the second "a", star_i goes from 0 to 1, and "ab" then
  // matches to the end. Earlier wildcards need no retry, as the latest one can absorb whatever
  // they would have.
  std::size_t p = 0, i = 0, star_p = std::string::npos, star_i = 0;
  while (i < s.size()) {
    if (p < g.text.size() && g.star[p]) {
      star_p = p++;
      star_i = i;
    } else if (p < g.text.size() && g.text[p] == s[i]) {
      ++p;
      ++i;
    } else if (star_p != std::string::npos) {
      p = star_p + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (p < g.text.size() && g.star[p]) ++p;
  return p == g.text.size();
}

}  // namespace

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// ---------------------------------------------------------------------------
// Request URLs.

std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Only printable ASCII without spaces gets through. Backslash is refused too, because browsers
  // read it as "/" in http URLs, which would move the end of the host.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;

  ParsedUrl out;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out.protocol.push_back(text::ascii_lower(c));
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  std::size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // A serialized URL escapes "@" inside its user info, so a second "@" means
  // the text is ambiguous about where the host begins.
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    std::string_view info = authority.substr(0, at);
    std::size_t pc = info.find(':');
    out.username = std::string(info.substr(0, pc));
    if (pc != std::string_view::npos) out.password = std::string(info.substr(pc + 1));
    authority.remove_prefix(at + 1);
  }

  std::string_view host, port;
  // An IPv6 literal contains colons of its own, so its host runs to the closing bracket and only a
  // ":" directly after that starts a port.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon; with "a:1:2" the port text is "1:2", which the digit check below
    // refuses.
    std::size_t pc = authority.find(':');
    host = authority.substr(0, pc);
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    for (char c : host)
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
  }
  if (host.empty() && out.protocol != "file") return std::nullopt;
  for (char c : host) out.hostname.push_back(text::ascii_lower(c));

  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checking after each digit keeps the value small, so a long run of digits cannot overflow
      // it.
      if (value > 65535) return std::nullopt;
    }
    if (static_cast<int>(value) != default_port(out.protocol)) out.port = std::to_string(value);
  }

  std::size_t q = tail.find('?');
  std::size_t h = tail.find('#');
  // A "?" after "#" belongs to the hash, so it does not start a search.
  if (h != std::string_view::npos && q != std::string_view::npos && q > h) q = std::string_view::npos;
  // npos is the largest size_t, so the minimum also works when either mark is absent. For
  // "/x?q=1#t", q is 2 and h is 6, giving path "/x", search "q=1" and hash "t".
  std::size_t path_end = std::min(q, h);
  out.pathname = std::string(tail.substr(0, path_end));
  if (out.pathname.empty() && is_special_scheme(out.protocol)) out.pathname.push_back('/');
  if (q != std::string_view::npos)
    out.search = std::string(tail.substr(q + 1, h == std::string_view::npos ? h : h - q - 1));
  if (h != std::string_view::npos) out.hash = std::string(tail.substr(h + 1));
  return out;
}

// ---------------------------------------------------------------------------
// Patterns.

std::optional<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  // Works in two passes: separators are located on the tokens, where escapes are still visible,
  // and only then is each range turned into a glob.
  auto tokens_opt = tokenize(pattern);
  if (!tokens_opt) return std::nullopt;
  const std::vector<Token>& t = *tokens_opt;
  const std::size_t n = t.size();

  // Component ranges over the tokens; `present` is false for a component the
  // text never reached.
  std::array<std::pair<std::size_t, std::size_t>, kCount> range{};
  std::array<bool, kCount> present{};
  auto set = [&](Component c, std::size_t from, std::size_t to) {
    range[c] = {from, to};
    present[c] = true;
  };

  // Protocol: everything before the first plain ":".
  std::size_t i = 0;
  while (i < n && !is_char(t, i, ':')) ++i;
  if (i == n || i == 0) return std::nullopt;  // a relative pattern needs a base we do not have
  set(kProtocol, 0, i);
  auto proto = to_glob(t, 0, i);
  if (!proto) return std::nullopt;
  for (std::size_t k = 0; k < proto->text.size(); ++k) {
    char c = proto->text[k];
    if (!proto->star[k] && !is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  bool special = false;
  // The scheme may hold wildcards, so it is matched against each known name instead of compared:
  // "http*" counts as special because it matches "http" and "https".
  for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    Glob lowered = *proto;
    for (char& c : lowered.text) c = text::ascii_lower(c);
    if (glob_match(lowered, s)) special = true;
  }
  ++i;

  // A special scheme gets an authority even without "//"; for other schemes the slashes are
  // required, otherwise the rest is read as a path.
  bool authority = false;
  if (is_char(t, i, '/') && is_char(t, i + 1, '/')) {
    authority = true;
    i += 2;
  } else if (special) {
    authority = true;
  }

  std::size_t path_from = i;
  if (authority) {
    // User info ends at the first "@" that comes before the path, search or hash.
    std::size_t j = i;
    std::size_t at = std::string::npos;
    for (; j < n; ++j) {
      if (is_char(t, j, '@')) {
        at = j;
        break;
      }
      if (is_char(t, j, '/') || is_char(t, j, '#') || is_search_prefix(t, j)) break;
    }
    if (at != std::string::npos) {
      std::size_t colon = i;
      while (colon < at && !is_char(t, colon, ':')) ++colon;
      set(kUsername, i, colon);
      if (colon < at) set(kPassword, colon + 1, at);
      i = at + 1;
    }
    // Hostname, then an optional port.
    std::size_t host_from = i;
    // Inside brackets the separators are ignored, so the colons of "[::1]" do not start a port. A
    // bracket left open fails the pattern.
    int depth = 0;
    for (; i < n; ++i) {
      if (is_char(t, i, '['))
        ++depth;
      else if (is_char(t, i, ']'))
        --depth;
      else if (depth == 0 && (is_char(t, i, ':') || is_char(t, i, '/') || is_char(t, i, '#') || is_search_prefix(t, i)))
        break;
    }
    if (depth != 0) return std::nullopt;
    set(kHostname, host_from, i);
    // A port counts as present even when nothing follows the colon; its empty glob then matches
    // only an empty port.
    if (is_char(t, i, ':')) {
      std::size_t port_from = ++i;
      while (i < n && !is_char(t, i, '/') && !is_char(t, i, '#') && !is_search_prefix(t, i)) ++i;
      set(kPort, port_from, i);
    }
    path_from = i;
  }

  std::size_t j = path_from;
  while (j < n && !is_char(t, j, '#') && !is_search_prefix(t, j)) ++j;
  if (j > path_from) set(kPathname, path_from, j);
  if (is_search_prefix(t, j)) {
    std::size_t from = ++j;
    while (j < n && !is_char(t, j, '#')) ++j;
    set(kSearch, from, j);
  }
  if (is_char(t, j, '#')) set(kHash, j + 1, n);

  UrlPattern p;
  for (int c = 0; c < kCount; ++c) {
    if (!present[c]) continue;
    auto g = to_glob(t, range[c].first, range[c].second);
    if (!g) return std::nullopt;
    p.globs_[c] = std::move(*g);
  }
  // Scheme and host names compare without regard to case, as URLs do.
  for (Component c : {kProtocol, kHostname})
    for (char& ch : p.globs_[c].text) ch = text::ascii_lower(ch);

  // A pattern that names a host but no port asks for the scheme's default
  // port, which a parsed URL shows as an empty port; a literal default port
  // is the same thing.
  if (present[kHostname] && !present[kPort]) present[kPort] = true;
  if (present[kPort] && is_literal(p.globs_[kPort]) && is_literal(p.globs_[kProtocol])) {
    const std::string& digits = p.globs_[kPort].text;
    // At most five digits, which keeps std::stoi within range.
    bool numeric = !digits.empty() && digits.size() <= 5;
    for (char c : digits) numeric = numeric && is_digit(c);
    if (numeric && std::stoi(digits) == default_port(p.globs_[kProtocol].text)) p.globs_[kPort] = Glob{};
  }
  if (!present[kSearch] || p.globs_[kSearch].text.empty()) p.globs_[kSearch] = star_glob();
  if (!present[kHash] || p.globs_[kHash].text.empty()) p.globs_[kHash] = star_glob();
  if (!present[kPathname] || p.globs_[kPathname].text.empty() ||
      (is_literal(p.globs_[kPathname]) && p.globs_[kPathname].text == "/"))
    p.globs_[kPathname] = star_glob();
  // Components still absent match anything, so a pattern without user info accepts any username
  // and password. The port was marked present above when a host is named, which keeps it out of
  // this default.
  for (int c = 0; c < kCount; ++c) {
    if (!present[c]) p.globs_[c] = star_glob();
    p.parts_[c] = glob_text(p.globs_[c]);
  }
  return p;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  // The order must follow the Component enum, since one index selects both the glob and the value
  // it tests.
  const std::string* values[kCount] = {&url.protocol, &url.username, &url.password, &url.hostname,
                                       &url.port,     &url.pathname, &url.search,   &url.hash};
  for (int c = 0; c < kCount; ++c)
    if (!glob_match(globs_[c], *values[c])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Scopes.

CompiledScope::CompiledScope(const UrlScope& scope) { add(scope); }

// Pools several scopes into one: a deny entry from any of them overrules an allow entry from
// another. Null pointers are skipped.
CompiledScope::CompiledScope(const std::vector<const UrlScope*>& scopes) {
  for (const UrlScope* s : scopes)
    if (s) add(*s);
}

void CompiledScope::add(const UrlScope& scope) {
  // A dropped allow pattern can only shrink what is admitted, so it needs no flag, unlike a deny
  // pattern below.
  for (const std::string& text : scope.allow)
    if (auto p = UrlPattern::compile(text)) allow_.push_back(std::move(*p));
  for (const std::string& text : scope.deny) {
    if (auto p = UrlPattern::compile(text))
      deny_.push_back(std::move(*p));
    else
      broken_deny_ = true;
  }
}

bool CompiledScope::allows(const ParsedUrl& url) const {
  // Once set, the flag is never cleared, so it outranks even an allow entry that matches.
  if (broken_deny_) return false;
  for (const UrlPattern& p : deny_)
    if (p.matches(url)) return false;
  for (const UrlPattern& p : allow_)
    if (p.matches(url)) return true;
  // With no matching allow entry the answer is no, so an empty scope admits nothing.
  return false;
}

bool CompiledScope::allows(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && allows(*parsed);
}

}  // namespace fw
