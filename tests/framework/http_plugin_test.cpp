#include "framework/http_plugin.hpp"
#include "support/recording_resolver.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using fw::Json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// A small HTTP/1.1 server on 127.0.0.1: one thread per connection, one
// request per connection, answers chosen by path.

struct SeenRequest {
  // head is the request line and the header lines, each with its line end, but without the blank
  // line that follows them.
  std::string method, target, head, body;
  // A header sent twice keeps only its last value here; head still shows both.
  std::map<std::string, std::string> headers;  // lower-case names
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // connection into an error return; otherwise SIGPIPE would end the whole test process when a
    // test drops a transfer midway.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Blocks until the peer closes the connection (or a deadline passes).
bool wait_for_close(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<long>(limit.count()), 0};
  // The limit applies to each recv and not to the whole wait, so arriving data starts it anew.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    // A client that closes with unread data in its socket causes a reset instead of an orderly
    // end, so that counts as closed. A timeout gives another errno and returns false.
    if (n < 0) return errno == ECONNRESET;
  }
}

// The handler runs on the thread of its connection, so several may run at once. The destructor
// joins them all, which keeps the server alive for as long as a handler can use it.
class TestServer {
 public:
  using Handler = std::function<void(int fd, const SeenRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below. Test runs side
    // by side thus do not collide.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the constructor's body, because the loop uses the mutex and the vectors.
    // These are declared after accept_thread_ and would not exist yet if the thread began in the
    // initializer list.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // shutdown makes the blocked accept return with an error, which ends the accept loop.
  ~TestServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Joined before the connections are collected, so that no new connection thread can be added
    // afterwards.
    accept_thread_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lk(mutex_);
      // The threads are moved out under the lock but joined without it: serve and note_closed take
      // the same mutex, and joining while holding it would deadlock.
      conns.swap(connections_);
    }
    for (auto& t : conns) t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Counts accepted connections, even those that never sent a complete request; requests() holds
  // only complete ones.
  int connections() {
    std::lock_guard lk(mutex_);
    return accepted_;
  }
  // Returns a copy, so the test can look through it while connection threads go on recording.
  std::vector<SeenRequest> requests() {
    std::lock_guard lk(mutex_);
    return seen_;
  }
  // Handlers call this to report that the client went away.
  void note_closed() {
    std::lock_guard lk(mutex_);
    ++closed_;
    cv_.notify_all();
  }
  // count is the total since the server started, not the number of new closes. A test that has
  // waited for 1 waits for 2 next.
  bool wait_closed(int count, std::chrono::milliseconds limit) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return closed_ >= count; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // The new thread may start at once, but it cannot record its request until this lock is
      // released.
      std::lock_guard lk(mutex_);
      ++accepted_;
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads until the blank line, however the data is split up. A client that leaves before its
  // request is complete is neither recorded nor answered.
  void serve(int fd) {
    std::string data;
    char buf[65536];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    // end + 2 keeps the line end of the last header, so the loop below finds one for every line
    // and stops exactly at the end of head.
    req.head = data.substr(0, end + 2);
    std::size_t line_end = req.head.find("\r\n");
    std::string line = req.head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /hello HTTP/1.1" gives "/hello".
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (std::size_t at = line_end + 2; at < req.head.size();) {
      std::size_t next = req.head.find("\r\n", at);
      std::string h = req.head.substr(at, next - at);
      std::size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        // tolower is undefined for negative values, which a plain char can hold, hence the cast
        // through unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = h.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      at = next + 2;
    }
    req.body = data.substr(end + 4);
    // Part of the body may have arrived together with the head, so only the rest is read. Without
    // a Content-Length nothing more is awaited.
    std::size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lk(mutex_);
      // Recorded before the handler runs. A client that has an answer can therefore count on its
      // request being in requests(), and a request to /hang shows up there although it is never
      // answered.
      seen_.push_back(req);
    }
    handler_(fd, req);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  // Guards connections_, seen_, accepted_ and closed_. The handler and the port are set before the
  // accept thread starts and do not change afterwards, so they are read without it.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::thread> connections_;
  std::vector<SeenRequest> seen_;
  int accepted_ = 0;
  int closed_ = 0;
};

// i * 7 alone repeats every 256 bytes, so a lost 64 KiB block would go unnoticed. i / 251 grows by
// 261 or 262 over such a block, which shifts the values by 5 or 6 modulo 256. For i = 251 the sum
// is 1757 + 1 = 1758, giving 222.
std::uint8_t pattern_byte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff); }

// headers must be whole lines, each ending in "\r\n", because Content-Length follows directly
// after them.
std::string plain(int status, const std::string& reason, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The answers the tests ask for, by path.
void app_routes(TestServer* self, int fd, const SeenRequest& req) {
  const std::string& t = req.target;
  if (t == "/hello") {
    send_all(fd, plain(200, "OK", "Content-Type: text/plain\r\nX-Multi: a\r\nX-Multi: b\r\n", "hello"));
  } else if (t == "/interim") {
    // Both heads go out in one send, so the client may find the interim and the final one in the
    // same read.
    send_all(fd,
             "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + plain(201, "Created", "X-Final: yes\r\n", "ok"));
  } else if (t == "/redirect") {
    send_all(fd, plain(302, "Found", "Location: /hello\r\n", ""));
  } else if (t == "/empty") {
    send_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  } else if (t == "/echo") {
    send_all(fd, plain(200, "OK", "", req.method + "\n" + req.head + "\n" + req.body));
  } else if (t.rfind("/big?bytes=", 0) == 0) {
    // The prefix "/big?bytes=" is 11 characters long; the rest is the number.
    std::uint64_t total = std::stoull(t.substr(11));
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\nConnection: close\r\n\r\n");
    std::string block;
    for (std::uint64_t at = 0; at < total;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, total - at));
      block.resize(n);
      // Each value depends on its position in the whole body, not in the block, so the reader can
      // check it however the body is cut up.
      for (std::size_t k = 0; k < n; ++k) block[k] = static_cast<char>(pattern_byte(at + k));
      // Blocks while the client is not reading, which is how a paused transfer holds the server
      // back. It fails once the client has gone, and the loop ends.
      if (!send_all(fd, block)) break;
      at += n;
    }
  } else if (t == "/stall") {
    // A long body of which only the start ever comes.
    send_all(fd,
             "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n" + std::string(100000, 'x'));
    // Holds the connection open so that only the client can end it. A timeout is not reported, so
    // wait_closed counts real hang-ups only.
    if (wait_for_close(fd, 10s)) self->note_closed();
  } else if (t == "/hang") {
    if (wait_for_close(fd, 10s)) self->note_closed();
  } else {
    send_all(fd, plain(404, "Not Found", "", ""));
  }
}

// ---------------------------------------------------------------------------
// Calling the plugin as the framework does.

using Answer = fw::testing::Outcome;
using TestResolver = fw::testing::RecordingResolver;

// Only plain http on the two loopback names is given with any port. The last two patterns name no
// port, and the scope test expects an https address with a port of its own to be refused.
const fw::UrlScope kScope{{"http://localhost:*/**", "http://127.0.0.1:*/**", "https://*/*", "http://*/*"}, {}};

class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // curl takes proxies from these variables, and a proxy would draw the requests away from the
    // test server. HTTP_PROXY is not listed because curl reads that one only in lower case.
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(v);
  }

  // Must run before any call, since it creates the plugin. The probe is shared with the plugin so
  // that tests can read its counters.
  void make(fw::HttpOptions options = {}) {
    probe = std::make_shared<fw::HttpProbe>();
    plugin = fw::http_plugin(options, probe);
  }

  // Returns without waiting, so a test can keep one call pending while it makes another. The
  // scopes are passed as pointers, and the default one lives as long as the program.
  std::future<Answer> start(const std::string& cmd, Json args, std::vector<const fw::UrlScope*> scopes = {&kScope}) {
    auto resolver = std::make_shared<TestResolver>();
    auto fut = resolver->future();
    fw::Invocation call;
    call.command = "plugin:http|" + cmd;
    call.payload.json = std::move(args);
    call.window_label = "main";
    call.resolver = resolver;
    // True means that the plugin knows the command, not that it succeeded; the result comes
    // through the resolver.
    EXPECT_TRUE(plugin->handle(cmd, call, scopes)) << cmd;
    return fut;
  }

  Answer call(const std::string& cmd, Json args, std::vector<const fw::UrlScope*> scopes = {&kScope}) {
    auto fut = start(cmd, std::move(args), std::move(scopes));
    if (fut.wait_for(20s) != std::future_status::ready) return Answer{.ok = false, .text = "<no answer>", .thread = {}};
    return fut.get();
  }

  static Json config(const std::string& url, Json extra = Json::object()) {
    Json c = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
    // Keys in extra replace the defaults: {"method": "HEAD"} overrides GET and leaves the rest as
    // it is.
    c.update(extra);
    return {{"clientConfig", c}};
  }

  // fetch + fetch_send; returns the head (or fails the test).
  Json open(const std::string& url, Json extra = Json::object()) {
    Answer rid = call("fetch", config(url, extra));
    EXPECT_TRUE(rid.ok) << rid.text;
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value. A
    // failed step therefore ends here with a null head.
    if (!rid.ok) return Json();
    Answer head = call("fetch_send", {{"rid", rid.json()}});
    EXPECT_TRUE(head.ok) << head.text;
    return head.ok ? head.json() : Json();
  }

  // Takes the id from the head. The end comes as a piece of its own without data, so a piece
  // marked done is not searched for bytes.
  std::string read_all(std::uint64_t rid) {
    std::string body;
    for (;;) {
      Answer piece = call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(piece.ok) << piece.text;
      if (!piece.ok) return body;
      Json j = piece.json();
      if (j["done"].get<bool>()) return body;
      for (auto& b : j["data"]) body.push_back(static_cast<char>(b.get<int>()));
    }
  }

  std::shared_ptr<fw::HttpProbe> probe;
  std::unique_ptr<fw::Plugin> plugin;
};

TEST_F(HttpPluginTest, RefusesUrlsOutsideTheScopeWithoutConnecting) {
  // The handler refers to the server being constructed. That works because it runs only once a
  // connection has arrived.
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  make();
  const std::string port = std::to_string(server.port());
  for (const std::string& url : std::vector<std::string>{
           "http://192.168.1.5:8080/", "https://127.0.0.1:" + port + "/hello",
           "http://127.0.0.1:80@evil.example:" + port + "/", "ftp://127.0.0.1:" + port + "/", "not a url"}) {
    Answer a = call("fetch", config(url));
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.text, "url not allowed on the configured scope: " + url);
  }
  // No scope at all admits nothing.
  Answer none = call("fetch", config(server.url("/hello")), {});
  EXPECT_EQ(none.text, "url not allowed on the configured scope: " + server.url("/hello"));
  // Every refusal has to happen before a socket is opened, so not even an unused connection may
  // show up.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpPluginTest, AnswersStatusHeadersAndBody) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  make();
  Json head = open(server.url("/hello"));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], server.url("/hello"));
  std::vector<std::string> multi;
  for (auto& pair : head["headers"])
    if (pair[0] == "X-Multi") multi.push_back(pair[1]);
  // Repeated headers stay separate pairs in the order they were sent and are not joined into one
  // value.
  EXPECT_EQ(multi, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_all(head["rid"]), "hello");
  // The finished request is gone.
  Answer again = call("fetch_read_body", {{"rid", head["rid"]}});
  EXPECT_FALSE(again.ok);

  // An interim 1xx head is skipped; the final head is the answer.
  Json fin = open(server.url("/interim"));
  EXPECT_EQ(fin["status"], 201);
  EXPECT_EQ(fin["statusText"], "Created");
  // The whole list is compared, so the Link header of the interim head would be noticed if it
  // leaked in.
  EXPECT_EQ(fin["headers"], Json::parse(R"([["X-Final","yes"],["Content-Length","2"],["Connection","close"]])"));
  EXPECT_EQ(read_all(fin["rid"]), "ok");
}

TEST_F(HttpPluginTest, RedirectIsAnsweredNotFollowedAndNullBodyStatusesEndAtOnce) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  make();
  Json head = open(server.url("/redirect"), {{"maxRedirections", 5}});
  EXPECT_EQ(head["status"], 302);
  bool location = false;
  for (auto& pair : head["headers"]) location = location || (pair[0] == "Location" && pair[1] == "/hello");
  EXPECT_TRUE(location);
  EXPECT_EQ(read_all(head["rid"]), "");
  // A single request shows that /hello was never fetched, although maxRedirections was 5.
  EXPECT_EQ(server.requests().size(), 1u);

  // A response that has no body by its status or method leaves nothing to read.
  for (auto [path, method, status] : {std::tuple{"/empty", "GET", 204}, std::tuple{"/hello", "HEAD", 200}}) {
    Json h = open(server.url(path), {{"method", method}});
    EXPECT_EQ(h["status"], status);
    // The id is already unknown to the first read: with no body to come, the request ends with its
    // head.
    EXPECT_EQ(call("fetch_read_body", {{"rid", h["rid"]}}).text, "unknown fetch request id: " + h["rid"].dump());
  }
}

TEST_F(HttpPluginTest, SendsMethodBodyAndHeadersAsGiven) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  make();
  std::string payload(3000, 'p');  // large enough that curl would otherwise ask "Expect: 100-continue"
  Json data = Json::array();
  // Goes through unsigned char because a plain char may be negative, and only 0 to 255 are valid
  // bytes.
  for (char c : payload) data.push_back(static_cast<unsigned char>(c));
  Json head = open(server.url("/echo"), {{"method", "post"},
                                         {"headers", Json::parse(R"([["Origin","app://localhost"],["X-Empty",""]])")},
                                         {"data", data}});
  read_all(head["rid"]);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The method was given as "post" and goes out in upper case.
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, payload);
  EXPECT_EQ(seen[0].headers["origin"], "app://localhost");
  // curl drops a header with nothing after its colon unless it is given in a special form, so this
  // shows that the empty value really was sent.
  EXPECT_EQ(seen[0].headers.count("x-empty"), 1u);
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);  // no form type the page did not ask for
  EXPECT_EQ(seen[0].headers["content-length"], "3000");
}

TEST_F(HttpPluginTest, RefusesForbiddenHeadersAndMethodsAndMalformedCalls) {
  make();
  struct Case {
    Json extra;
    std::string error;
  };
  // No server is needed, because the cases are refused by fetch itself. The address fits the
  // scope, so each refusal comes from the field under test.
  const std::string url = "http://127.0.0.1:9/";
  // Header names are refused in any letter case, and the error repeats the name or method as the
  // page wrote it. A line break in a value is refused because it would start a header of its own.
  const Case cases[] = {
      {{{"headers", Json::parse(R"([["Host","evil.example"]])")}}, "forbidden request header: Host"},
      {{{"headers", Json::parse(R"([["content-length","1"]])")}}, "forbidden request header: content-length"},
      {{{"headers", Json::parse(R"([["Transfer-Encoding","chunked"]])")}},
       "forbidden request header: Transfer-Encoding"},
      {{{"headers", Json::parse(R"([["Connection","close"]])")}}, "forbidden request header: Connection"},
      {{{"headers", Json::parse(R"([["Cookie","a=b"]])")}}, "forbidden request header: Cookie"},
      {{{"headers", Json::parse(R"([["Sec-Fetch-Site","none"]])")}}, "forbidden request header: Sec-Fetch-Site"},
      {{{"headers", Json::parse(R"([["Proxy-Authorization","x"]])")}}, "forbidden request header: Proxy-Authorization"},
      {{{"headers", Json::parse(R"([["X-HTTP-Method-Override","GET, TRACE"]])")}},
       "forbidden request header: X-HTTP-Method-Override"},
      {{{"headers", Json::parse(R"([["X-A","1\r\nHost: evil.example"]])")}}, "invalid request header: X-A"},
      {{{"headers", Json::parse(R"([["Bad Name","1"]])")}}, "invalid request header: Bad Name"},
      {{{"method", "TRACE"}}, "forbidden request method: TRACE"},
      {{{"method", "connect"}}, "forbidden request method: connect"},
      {{{"method", "GE T"}}, "invalid request method: GE T"},
      {{{"method", "GET"}, {"data", Json::array({1})}}, "a GET or HEAD request cannot have a body"},
      {{{"data", Json::array({1, 256})}},
       "invalid args `clientConfig` for command `fetch`: invalid value: integer `256`, expected u8 in `data`"},
      {{{"url", 5}},
       "invalid args `clientConfig` for command `fetch`: invalid type: integer `5`, expected a string for `url`"},
      {{{"connectTimeout", -1}},
       "invalid args `clientConfig` for command `fetch`: invalid type: integer `-1`, expected u64 for `connectTimeout`"},
  };
  for (const auto& c : cases) {
    Json extra = c.extra;
    // With the default GET, the case with data [1, 256] could fail for having a body at all; POST
    // leaves 256, one above the largest byte, as the only fault.
    if (!extra.contains("method")) extra["method"] = "POST";
    Answer a = call("fetch", config(url, extra));
    EXPECT_FALSE(a.ok) << c.error;
    EXPECT_EQ(a.text, c.error);
  }

  EXPECT_EQ(call("fetch", Json::object()).text,
            "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig");
  // A number in quotes is not converted.
  EXPECT_EQ(call("fetch_send", {{"rid", "1"}}).text,
            "invalid args `rid` for command `fetch_send`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(call("fetch_send", {{"rid", 999}}).text, "unknown fetch request id: 999");
  EXPECT_EQ(call("fetch_cancel", {{"rid", 999}}).text, "null");  // cancelling what is gone is no error

  fw::Invocation raw;
  // Built by hand because start only sends JSON. A bytes payload has no keys, so rid cannot be
  // found in it.
  raw.payload.is_raw = true;
  auto r = std::make_shared<TestResolver>();
  auto fut = r->future();
  raw.resolver = r;
  plugin->handle("fetch_read_body", raw, {});
  EXPECT_EQ(fut.get().text,
            "invalid args `rid` for command `fetch_read_body`: command fetch_read_body expected a value for key rid "
            "but the IPC call used a bytes payload");

  fw::Invocation other;
  // An unknown command is turned down by the return value alone; no resolver is set up to receive
  // an answer.
  EXPECT_FALSE(plugin->handle("fetch_everything", other, {}));
}

TEST_F(HttpPluginTest, ConnectionFailureRejectsTheSend) {
  make();
  // A port nobody listens on: bind one, then close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  Answer rid = call("fetch", config(url));
  // fetch succeeds because it does not connect; the refused connection shows only in fetch_send.
  ASSERT_TRUE(rid.ok);
  Answer head = call("fetch_send", {{"rid", rid.json()}});
  EXPECT_FALSE(head.ok);
  // Compares only the beginning, as the reason after the colon may be worded differently from
  // system to system.
  EXPECT_EQ(head.text.rfind("error sending request for url (" + url + "): ", 0), 0u) << head.text;
}

TEST_F(HttpPluginTest, CancelAbortsTheTransferBeforeTheHeadAndDuringTheBody) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  make();

  Answer rid = call("fetch", config(server.url("/hang")));
  ASSERT_TRUE(rid.ok);
  // Uses start because /hang never answers: the send has to stay pending while the cancel is made.
  auto pending = start("fetch_send", {{"rid", rid.json()}});
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid.json()}}).text, "null");
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().text, "the request was cancelled");
  // The server must see the connection close; an answer to the page alone would not show that the
  // transfer had stopped.
  EXPECT_TRUE(server.wait_closed(1, 5s));

  Json head = open(server.url("/stall"));
  Answer piece = call("fetch_read_body", {{"rid", head["rid"]}});
  ASSERT_TRUE(piece.ok);
  EXPECT_FALSE(piece.json()["done"].get<bool>());
  auto waiting = start("fetch_read_body", {{"rid", head["rid"]}});  // may park until data or cancel
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", head["rid"]}}).text, "null");
  EXPECT_TRUE(server.wait_closed(2, 5s));
  // Only an answer is required, not a particular one: the read may get data that had already
  // arrived or be ended by the cancel, depending on timing.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  Answer after = call("fetch_read_body", {{"rid", head["rid"]}});
  EXPECT_FALSE(after.ok);
  // Bytes that were received but never read must leave the count when the body is cancelled.
  EXPECT_EQ(probe->buffered.load(), 0u);
}

TEST_F(HttpPluginTest, StreamsALargeBodyHoldingOnlyAFewChunks) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  fw::HttpOptions options;
  make(options);
  const std::uint64_t total = 50ull << 20;
  Json head = open(server.url("/big?bytes=" + std::to_string(total)));
  ASSERT_EQ(head["status"], 200);
  // A slow start lets the transfer run into its limit and pause.
  std::this_thread::sleep_for(300ms);
  std::uint64_t at = 0;
  bool intact = true;
  std::size_t largest = 0;
  for (;;) {
    Answer piece = call("fetch_read_body", {{"rid", head["rid"]}});
    ASSERT_TRUE(piece.ok) << piece.text;
    // Pieces are read without a JSON tree: 50 MiB of numbers would make the
    // test slow for no gain.
    const std::string& t = piece.text;
    const std::string kStart = R"({"data":[)";
    ASSERT_EQ(t.compare(0, kStart.size(), kStart), 0) << t.substr(0, 40);
    // The end is a piece without data. Any other piece must close with the 15 characters checked
    // below.
    if (t == R"({"data":[],"done":true})") break;
    ASSERT_EQ(t.substr(t.size() - 15), R"(],"done":false})");
    std::size_t count = 0;
    unsigned value = 0;
    // Stops just after the closing bracket, which ends the last number as a comma ends the others.
    // In {"data":[7,12],"done":false} the loop covers positions 9 to 13, "7,12]", and finds 7 and
    // 12.
    for (std::size_t k = kStart.size(); k < t.size() - 14; ++k) {
      char c = t[k];
      if (c == ',' || c == ']') {
        // Collected in one flag, because a check for each of the 52,428,800 bytes would be slow
        // and could flood the output.
        intact = intact && value == pattern_byte(at++);
        ++count;
        value = 0;
      } else {
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
    }
    largest = std::max(largest, count);
  }
  EXPECT_LE(largest, options.chunk_bytes);
  EXPECT_EQ(at, total);
  EXPECT_TRUE(intact);
  const std::uint64_t limit = options.chunk_bytes * options.max_buffered_chunks;
  EXPECT_GE(probe->peak_buffered.load(), limit);                        // the buffer did fill up ...
  EXPECT_LE(probe->peak_buffered.load(), limit + options.chunk_bytes);  // ... and never beyond one more piece
  // Everything has been handed out by now, so each byte added to the count must have been taken
  // off again.
  EXPECT_EQ(probe->buffered.load(), 0u);
}

TEST_F(HttpPluginTest, ABodyOverTheCapFails) {
  TestServer server([&](int fd, const SeenRequest& r) { app_routes(&server, fd, r); });
  fw::HttpOptions options;
  options.max_body_bytes = 1 << 20;
  make(options);
  // The body is 2 MiB against a cap of 1 MiB. The head is still delivered, and the failure comes
  // from a later read.
  Json head = open(server.url("/big?bytes=" + std::to_string(2 << 20)));
  std::uint64_t got = 0;
  std::string error;
  for (;;) {
    Answer piece = call("fetch_read_body", {{"rid", head["rid"]}});
    if (!piece.ok) {
      error = piece.text;
      break;
    }
    Json j = piece.json();
    // A regular end would mean the cap was not applied; stopping here also keeps the loop from
    // going on after the body has ended.
    ASSERT_FALSE(j["done"].get<bool>()) << "body ended without the cap";
    got += j["data"].size();
  }
  EXPECT_EQ(error, "the response body exceeds the limit of 1048576 bytes");
  // Pieces may be delivered before the error, but together they never exceed the cap.
  EXPECT_LE(got, 1u << 20);
}

TEST(HttpJsonBytes, EncodesBytesAsNumbers) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* json;
  };
  const Case cases[] = {{{}, "[]"}, {{0}, "[0]"}, {{0, 9, 10, 99, 100, 199, 255}, "[0,9,10,99,100,199,255]"}};
  for (const auto& c : cases) {
    // Starts with some text to show that the function appends and does not overwrite.
    std::string out = "x";
    text::append_json_bytes(out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out, std::string("x") + c.json);
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string out;
  text::append_json_bytes(out, all.data(), all.size());
  // Sends all 256 byte values through a JSON parser, which covers every number of one, two and
  // three digits that can occur.
  EXPECT_EQ(Json::parse(out).get<std::vector<int>>(), std::vector<int>(all.begin(), all.end()));
}

}  // namespace
