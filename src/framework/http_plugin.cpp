/*
 * Checks the page's fetch requests and hands the accepted ones to a transfer engine that knows
 * them by number. A call enters through the plugin's handler, moves to a worker thread, and is
 * decoded there. The command "fetch" turns its arguments into a plan, which is either a refusal or
 * a request the engine registers under an id. The page must have that id before it can send, read
 * or cancel, since those commands carry nothing else. Jobs share two things, the engine and a
 * cache of compiled scopes, and calls may run side by side on the workers.
 */
#include "http_plugin.hpp"

#include "args.hpp"
#include "framework/page_scripts.hpp"  // generated from scripts/*.js
#include "http_transfer.hpp"
#include "runtime.hpp"
#include "url_pattern.hpp"
#include "text/text.hpp"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace fw {

namespace {

// The texts ending in a colon and a space are prefixes: plan_fetch appends the offending URL,
// scheme, header name or method, so an ftp URL that the scope allows is refused with "url scheme
// not supported by the fetch bridge: ftp".
constexpr const char* kScopeRefused = "url not allowed on the configured scope: ";
constexpr const char* kSchemeRefused = "url scheme not supported by the fetch bridge: ";
constexpr const char* kForbiddenHeader = "forbidden request header: ";
constexpr const char* kInvalidHeader = "invalid request header: ";
constexpr const char* kForbiddenMethod = "forbidden request method: ";
constexpr const char* kInvalidMethod = "invalid request method: ";
constexpr const char* kBodyWithGet = "a GET or HEAD request cannot have a body";

// ---------------------------------------------------------------------------
// Argument decoding, with the framework's invalid-arguments wording.

struct ArgError {
  // The complete reject message. The decoding helpers throw it from any depth, and run() catches
  // it and passes it to the resolver unchanged.
  std::string text;
};

// The arguments of a plugin call arrive parsed, so decoding them cannot fail
// as text; the reader then words every failure as the app's commands do.
ArgMap plugin_args(const Payload& p) {
  auto args = args_from_payload(p);
  if (!args) throw ArgError{args.error()};
  return std::move(*args);
}

// Parsed JSON keeps positive numbers unsigned, but a value built in code
// may hold them signed; both mean the same number.
std::optional<std::uint64_t> as_u64(const Json& v) {
  // The unsigned test comes first because the JSON library also counts unsigned numbers as
  // integers, and one above the signed 64-bit maximum would come out negative if read as signed.
  // Negative numbers, fractions and non-numbers give nullopt.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Used for every command but "fetch". The command name goes to the reader so that its error can
// name the call that failed.
std::uint64_t decode_rid(const Payload& p, const std::string& command) {
  ArgMap args = plugin_args(p);
  ArgReader r(command, args);
  std::uint64_t rid = 0;
  if (!r.u64("rid", rid)) throw ArgError{r.error()};
  return rid;
}

// Plain ranges instead of isalnum, so the answer depends on no locale and a byte above 127 is
// simply not a token character.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token, which is how an empty method or header name comes to be refused.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// Compares without regard to case, so "Trace" is caught too. It serves both the request's own
// method and the methods named inside override headers.
bool is_forbidden_method(std::string_view m) {
  std::string l = text::ascii_lower(m);
  return l == "connect" || l == "trace" || l == "track";
}

// The Fetch standard's forbidden request headers, less Origin: the page sets
// Origin on purpose so that the chat service sees the application's own.
bool is_forbidden_header(std::string_view name, std::string_view value) {
  static const char* const kNames[] = {"accept-charset",
                                       "accept-encoding",
                                       "access-control-request-headers",
                                       "access-control-request-method",
                                       "access-control-request-private-network",
                                       "connection",
                                       "content-length",
                                       "cookie",
                                       "cookie2",
                                       "date",
                                       "dnt",
                                       "expect",
                                       "host",
                                       "keep-alive",
                                       "referer",
                                       "set-cookie",
                                       "te",
                                       "trailer",
                                       "transfer-encoding",
                                       "upgrade",
                                       "via"};
  // The names in the table must stay lower case, because only the lowered name is compared with
  // them.
  std::string l = text::ascii_lower(name);
  for (const char* n : kNames)
    if (l == n) return true;
  // rfind at position 0 is a starts-with test: "proxy-authorization" and "sec-fetch-mode" match,
  // "x-sec-a" does not.
  if (l.rfind("proxy-", 0) == 0 || l.rfind("sec-", 0) == 0) return true;
  if (l == "x-http-method" || l == "x-http-method-override" || l == "x-method-override") {
    // These smuggle a method past the method check; refuse them only when
    // they name a forbidden one.
    std::size_t start = 0;
    // Walks a comma-separated list. For "GET, trace" the comma is at 3, so the first item is
    // "GET"; the next starts at 4 and trims to "trace", which is forbidden. With a trailing comma,
    // start equals the size, which substr still accepts, and the last item is empty.
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      std::string_view item = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (is_forbidden_method(item)) return true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Scopes are compiled once per distinct list of patterns.

class ScopeCache {
 public:
  // The key spells out the patterns in order, so allow a and b with deny c gives "+a", "+b" and
  // "-c", each ended by a newline, then a NUL to close the scope. The signs keep an allowed
  // pattern apart from the same one denied. The same patterns in another order make another entry.
  std::shared_ptr<const CompiledScope> get(const std::vector<UrlScope>& scopes) {
    std::string key;
    for (const UrlScope& s : scopes) {
      for (const auto& a : s.allow) key += "+" + a + '\n';
      for (const auto& d : s.deny) key += "-" + d + '\n';
      key += '\0';
    }
    // Held through compiling as well, so two workers asking for the same new list cannot both
    // build it. The shared pointer returned is used after the lock is gone.
    std::lock_guard lk(mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    std::vector<const UrlScope*> ptrs;
    for (const UrlScope& s : scopes) ptrs.push_back(&s);
    auto compiled = std::make_shared<const CompiledScope>(ptrs);
    cache_.emplace(std::move(key), compiled);
    return compiled;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CompiledScope>> cache_;
};

// The host and port libcurl would connect to must be the ones the scope
// judged; a URL the two parsers read differently is not sent.
bool curl_agrees(CURLU* u, const ParsedUrl& ours) {
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string s(text);
    curl_free(text);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // With this flag libcurl reports no port when the URL gives none or gives the scheme's default.
  // So https with :443 must meet an empty port on our side, while :8443 must meet "8443".
  auto port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  if (!scheme || !host) return false;
  if (text::ascii_lower(*scheme) != ours.protocol || text::ascii_lower(*host) != ours.hostname) return false;
  if (port) {
    std::string p = *port;
    while (p.size() > 1 && p[0] == '0') p.erase(0, 1);
    return p == ours.port;
  }
  return ours.port.empty();
}

// When refusal is set, spec may be only partly filled in and must not reach the engine.
struct FetchPlan {
  RequestSpec spec;
  std::string refusal;  // non-empty: answer this and send nothing
};

// Fails in two ways: arguments of the wrong shape throw ArgError, while a well-formed request that
// is not permitted returns a plan with a refusal. All the arguments are decoded before the first
// policy check, so a malformed header is reported even for a URL outside the scope.
FetchPlan plan_fetch(const Payload& payload, const CompiledScope& scope) {
  const char* cmd = "fetch";
  ArgMap args = plugin_args(payload);
  ArgReader reader(cmd, args);
  const Json* config_value = nullptr;
  if (!reader.object("clientConfig", "struct ClientConfig", config_value)) throw ArgError{reader.error()};
  const Json& config = *config_value;
  auto bad = [&](const std::string& reason) { return ArgError{invalid_args(cmd, "clientConfig", reason)}; };

  // A null counts as absent, so a null method falls back to GET and a null url is reported as
  // missing.
  auto field = [&](const char* key) -> const Json* {
    auto it = config.find(key);
    return it == config.end() || it->is_null() ? nullptr : &*it;
  };
  auto string_field = [&](const char* key) -> std::optional<std::string> {
    const Json* v = field(key);
    if (!v) return std::nullopt;
    if (!v->is_string())
      throw bad("invalid type: " + describe_unexpected(*v) + ", expected a string for `" + key + "`");
    return v->get<std::string>();
  };
  auto unsigned_field = [&](const char* key) -> std::optional<std::uint64_t> {
    const Json* v = field(key);
    if (!v) return std::nullopt;
    auto n = as_u64(*v);
    if (!n) throw bad("invalid type: " + describe_unexpected(*v) + ", expected u64 for `" + key + "`");
    return n;
  };

  FetchPlan plan;
  RequestSpec& spec = plan.spec;
  auto url = string_field("url");
  if (!url) throw bad("missing field `url`");
  spec.url = *url;
  spec.method = string_field("method").value_or("GET");

  if (const Json* h = field("headers")) {
    if (!h->is_array()) throw bad("invalid type: " + describe_unexpected(*h) + ", expected a sequence for `headers`");
    for (const Json& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        throw bad("invalid value: expected [name, value] pairs of strings in `headers`");
      spec.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (const Json* d = field("data")) {
    if (!d->is_array()) throw bad("invalid type: " + describe_unexpected(*d) + ", expected a sequence for `data`");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(d->size());
    for (const Json& b : *d) {
      // Each element must be a whole number from 0 to 255; 256, -1 or 1.5 fails the call instead
      // of being cut down to a byte.
      auto n = as_u64(b);
      if (!n || *n > 255) throw bad("invalid value: " + describe_unexpected(b) + ", expected u8 in `data`");
      bytes.push_back(static_cast<std::uint8_t>(*n));
    }
    spec.body = std::move(bytes);
  }
  // Capped before the cast so that the number fits even a 32-bit long: 100,000,000 becomes
  // 86,400,000.
  if (auto t = unsigned_field("connectTimeout"))
    spec.connect_timeout_ms = static_cast<long>(std::min<std::uint64_t>(*t, 86'400'000));
  (void)unsigned_field("maxRedirections");  // checked for its type; the bridge follows no redirects at all

  // The scope first, so nothing about a refused URL is looked at further.
  auto parsed = parse_url(spec.url);
  if (!parsed || !scope.allows(*parsed)) {
    plan.refusal = kScopeRefused + spec.url;
    return plan;
  }
  // A scope pattern may allow other schemes, so passing the scope is not enough to get here with
  // http or https.
  if (parsed->protocol != "http" && parsed->protocol != "https") {
    plan.refusal = kSchemeRefused + parsed->protocol;
    return plan;
  }
  // The handle stays in the spec and travels with it to the engine. A URL libcurl cannot parse is
  // answered in the same words as one outside the scope.
  spec.parsed.reset(curl_url());
  if (!spec.parsed || curl_url_set(spec.parsed.get(), CURLUPART_URL, spec.url.c_str(), 0) != CURLUE_OK ||
      !curl_agrees(spec.parsed.get(), *parsed)) {
    plan.refusal = kScopeRefused + spec.url;
    return plan;
  }

  if (!is_token(spec.method)) {
    plan.refusal = kInvalidMethod + spec.method;
    return plan;
  }
  if (is_forbidden_method(spec.method)) {
    plan.refusal = kForbiddenMethod + spec.method;
    return plan;
  }
  // Only these six are put in upper case; any other method keeps the caller's spelling, so "patch"
  // stays "patch". This has to precede the body check, which compares exactly and would miss
  // "get".
  for (const char* m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
    if (text::ascii_lower(spec.method) == text::ascii_lower(m)) spec.method = m;
  // Tests whether a body was given, not its length, so an empty `data` array on a GET is refused
  // too.
  if ((spec.method == "GET" || spec.method == "HEAD") && spec.body) {
    plan.refusal = kBodyWithGet;
    return plan;
  }

  for (auto& [name, value] : spec.headers) {
    // Trims in place, so the trimmed value is the one sent. A line break at the end disappears
    // here, while one in the middle stays and is refused below. The explicit length 3 there keeps
    // the NUL in the searched set.
    value = std::string(text::trim(value, " \t\r\n"));
    // A line break in a value would start a header of the caller's choosing.
    if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      plan.refusal = kInvalidHeader + name;
      return plan;
    }
    if (is_forbidden_header(name, value)) {
      plan.refusal = kForbiddenHeader + name;
      return plan;
    }
  }
  return plan;
}

// ---------------------------------------------------------------------------

class HttpPlugin final : public Plugin {
 public:
  HttpPlugin(HttpOptions options, std::shared_ptr<HttpProbe> probe)
      : engine_(std::make_shared<HttpEngine>(options, std::move(probe))), scopes_(std::make_shared<ScopeCache>()) {}

  std::string name() const override { return "http"; }
  std::vector<std::string> global_api_scripts() const override { return {http_fetch_script()}; }

  // Returns false for a command it does not know and leaves the call untouched. True means the
  // call was taken over and its answer comes later through the resolver.
  bool handle(const std::string& command, Invocation& call, const std::vector<const UrlScope*>& scopes) override {
    static const char* const kCommands[] = {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel",
                                            "fetch_cancel_body"};
    bool known = false;
    for (const char* c : kCommands) known = known || command == c;
    if (!known) return false;

    // Copied by value because the job runs after this returns and must not depend on the caller's
    // pointers. Null entries are skipped.
    std::vector<UrlScope> scope_values;
    for (const UrlScope* s : scopes)
      if (s) scope_values.push_back(*s);
    // Decoding a body of many numbers takes time; none of it happens on the
    // calling (main) thread.
    asio::post(Runtime::shared().workers(),
               [engine = engine_, cache = scopes_, command, payload = std::move(call.payload), resolver = call.resolver,
                scope_values = std::move(scope_values)]() mutable {
                 run(*engine, *cache, command, payload, resolver, scope_values);
               });
    return true;
  }

 private:
  static void run(HttpEngine& engine, ScopeCache& cache, const std::string& command, const Payload& payload,
                  const std::shared_ptr<Resolver>& resolver, const std::vector<UrlScope>& scopes) {
    // ArgError does not derive from std::exception, so it needs a handler of its own. Both
    // handlers turn the failure into a rejection, so the page still gets an answer.
    try {
      if (command == "fetch") {
        FetchPlan plan = plan_fetch(payload, *cache.get(scopes));
        if (!plan.refusal.empty()) return resolver->reject(plan.refusal);
        std::uint64_t rid = engine.create(std::move(plan.spec));
        // The id in decimal is also valid JSON, and the page passes it back as `rid`.
        return resolver->resolve(std::to_string(rid));
      }
      std::uint64_t rid = decode_rid(payload, command);
      // Sending and reading hand the resolver to the engine, so nothing is resolved here for them.
      if (command == "fetch_send") return engine.send(rid, resolver);
      if (command == "fetch_read_body") return engine.read(rid, resolver);
      engine.cancel(rid);  // fetch_cancel and fetch_cancel_body: both drop the request
      resolver->resolve("null");
    } catch (const ArgError& e) { resolver->reject(e.text); } catch (const std::exception& e) {
      resolver->reject(e.what());
    }
  }

  // Shared pointers because each posted job holds its own copies, so a job still queued or running
  // keeps both alive after the plugin is destroyed.
  std::shared_ptr<HttpEngine> engine_;
  std::shared_ptr<ScopeCache> scopes_;
};

}  // namespace

// Built on the first call, which is thread-safe for a local static, and the reference stays valid
// until the program exits.
const std::string& http_fetch_script() {
  static const std::string script(page_script::http_fetch);
  return script;
}

std::unique_ptr<Plugin> http_plugin(HttpOptions options, std::shared_ptr<HttpProbe> probe) {
  return std::make_unique<HttpPlugin>(options, std::move(probe));
}

std::unique_ptr<Plugin> http_plugin() { return http_plugin(HttpOptions{}); }

}  // namespace fw
