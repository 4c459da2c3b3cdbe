// The backend link and process against loopback servers and a stub backend.
#include "framework/runtime.hpp"
#include "main/backend/charset.hpp"
#include "main/backend/http_link.hpp"
#include "main/commands.hpp"
#include "support/fake_app.hpp"
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace ostrilon;
using namespace ostrilon::testing;
using namespace std::chrono_literals;

namespace {

// Members of a process group that are not zombies (an orphaned zombie waits
// for whoever reaps orphans here, which is not this test's business).
int living_group_members(pid_t pgid) {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t ppid, pgrp;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z') ++n;
  }
  return n;
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 that records each
// request and answers with fixed bytes; it can also stay silent, or send a
// head and then stall.
class LoopbackServer {
 public:
  enum class Mode { kAnswer, kSilent, kHeadThenStall };
  explicit LoopbackServer(std::string response, Mode mode = Mode::kAnswer)
      : response_(std::move(response)), mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::string last_request() {
    std::lock_guard<std::mutex> g(m_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Read the head, then as much body as Content-Length says.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      std::size_t head_end = req.find("\r\n\r\n");
      std::size_t want = 0;
      if (auto cl = req.find("Content-Length: "); cl != std::string::npos && cl < head_end)
        want = std::stoul(req.substr(cl + 16));
      while (head_end != std::string::npos && req.size() < head_end + 4 + want) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      {
        std::lock_guard<std::mutex> g(m_);
        request_ = req;
      }
      if (mode_ == Mode::kAnswer) {
        (void)!write(c, response_.data(), response_.size());
      } else if (mode_ == Mode::kHeadThenStall) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        (void)!write(c, head.data(), head.size());
      }
      if (mode_ != Mode::kAnswer) {
        // Hold the connection open until the client gives up.
        while (read(c, buf, sizeof buf) > 0) {}
      }
      close(c);
    }
  }
  std::string response_;
  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string request_;
  std::thread thread_;
};

std::string reply(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// A port with nothing listening: bound, then closed again.
uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

AppStateHandle make_state() {
  AppStateData data;
  data.user_id = "gui_user_00000000-0000-4000-8000-000000000000";
  data.workspace = "/nonexistent";
  return std::make_shared<AppState>(std::move(data));
}

void point_at(const AppStateHandle& state, const std::string& url, uint16_t port) {
  ASSERT_TRUE(run_task(set_server_config(url, port, state)).is_ok());
}

}  // namespace

TEST(ServerConfig, DefaultsInDeclarationOrderAndStoredUnchanged) {
  auto state = make_state();
  EXPECT_EQ(run_task(get_server_config(state)).json, R"({"server_url":"http://localhost","server_port":5550})");
  for (auto [url, port] : std::initializer_list<std::pair<const char*, uint16_t>>{
           {"http://127.0.0.1", 8080}, {"", 0}, {"http://localhost/", 65535}}) {
    EXPECT_EQ(run_task(set_server_config(url, port, state)).json, "null");
    EXPECT_EQ(run_task(get_server_config(state)).json,
              nlohmann::ordered_json({{"server_url", url}, {"server_port", port}}).dump());
  }
}

TEST(CheckConnection, SuccessStatusesOnly) {
  auto state = make_state();
  struct Case {
    const char* status;
    const char* expected;
  } cases[] = {{"204 No Content", "true"},
               {"200 OK", "true"},
               {"404 Not Found", "false"},
               {"500 Internal Server Error", "false"},
               {"302 Found", "false"}};
  for (const auto& c : cases) {
    LoopbackServer server(reply(c.status, "Location: http://127.0.0.1:1/\r\n", "body"));
    point_at(state, "http://127.0.0.1", server.port());
    EXPECT_EQ(run_task(check_connection(state)).json, c.expected) << c.status;
    EXPECT_EQ(server.last_request().substr(0, 16), "GET / HTTP/1.1\r\n");
  }
}

TEST(BackendLink, AddressesThatCannotBeReached) {
  auto state = make_state();
  uint16_t port = closed_port();
  // Nothing listening, no scheme (never guessed), empty, and schemes other
  // than http and https, which must never read a file or speak another protocol.
  for (std::string url :
       {std::string("http://127.0.0.1"), std::string("127.0.0.1"), std::string(""), std::string("localhost"),
        std::string("file:///etc/passwd#"), std::string("dict://127.0.0.1"), std::string("ftp://127.0.0.1")}) {
    point_at(state, url, port);
    EXPECT_EQ(run_task(check_connection(state)).json, "false") << url;
    Answer sent = run_task(send_message("hi", state));
    ASSERT_FALSE(sent.is_ok()) << url;
    EXPECT_EQ(sent.error->rfind("Cannot connect to Ostrilon backend: ", 0), 0u) << *sent.error;
    EXPECT_TRUE(sent.error->ends_with(" (is it running?)")) << *sent.error;
    EXPECT_EQ(sent.error->find("root:"), std::string::npos) << *sent.error;
  }
}

TEST(SendMessage, RequestBodyAndHeaders) {
  LoopbackServer server(reply("200 OK", "Content-Type: application/json\r\n", R"({"reply":"hi"})"));
  auto state = make_state();
  point_at(state, "http://127.0.0.1", server.port());
  Answer a = run_task(send_message("a\"b\\c\n", state));
  ASSERT_TRUE(a.is_ok()) << *a.error;
  // The reply is one string holding the JSON text, not the object.
  EXPECT_EQ(a.json, R"("{\"reply\":\"hi\"}")");
  std::string req = server.last_request();
  EXPECT_EQ(req.substr(0, 21), "POST /chat HTTP/1.1\r\n");
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  std::string body = req.substr(req.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, R"({"message":"a\"b\\c\n","timeout":120,"uid":"gui_user_00000000-0000-4000-8000-000000000000"})");
}

TEST(SendMessage, StatusAndBodyOutcomes) {
  struct Case {
    std::string response;
    bool ok;
    std::string expected;  // the JSON answer, or the error text
  } cases[] = {
      {reply("500 Oops", "", "details"), false, "Backend error: 500 Internal Server Error"},
      {reply("503 Busy", "", ""), false, "Backend error: 503 Service Unavailable"},
      {reply("599 Whatever", "", ""), false, "Backend error: 599 <unknown status code>"},
      {reply("302 Found", "Location: /elsewhere\r\n", ""), false, "Backend error: 302 Found"},
      {reply("200 OK", "", ""), true, R"("")"},
      {reply("200 OK", "Content-Type: text/plain; charset=ISO-8859-1\r\n", "caf\xE9"), true, "\"caf\xC3\xA9\""},
      {reply("200 OK", "", "\xEF\xBB\xBFhi"), true, R"("hi")"},
      {reply("200 OK", "",
             "a\xFF"
             "b"),
       true,
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  auto state = make_state();
  for (const auto& c : cases) {
    LoopbackServer server(c.response);
    point_at(state, "http://127.0.0.1", server.port());
    Answer a = run_task(send_message("m", state));
    if (c.ok) {
      ASSERT_TRUE(a.is_ok()) << *a.error;
      EXPECT_EQ(a.json, c.expected);
    } else {
      EXPECT_EQ(a.error.value_or(""), c.expected);
    }
  }
}

TEST(SendMessage, StallsBeforeAndAfterTheHead) {
  // The same stages as the 5 s and 180 s limits, with short ones.
  LoopbackServer silent("", LoopbackServer::Mode::kSilent);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port());
  EXPECT_EQ(run_task(backend::check_connection_at(url + "/", 300)).json, "false");
  Answer a = run_task(backend::send_message_to(url + "/chat", "{}", 300));
  EXPECT_EQ(a.error.value_or("").rfind("Cannot connect to Ostrilon backend: ", 0), 0u) << *a.error;

  LoopbackServer stalled("", LoopbackServer::Mode::kHeadThenStall);
  url = "http://127.0.0.1:" + std::to_string(stalled.port());
  Answer b = run_task(backend::send_message_to(url + "/chat", "{}", 300));
  EXPECT_EQ(b.error.value_or("").rfind("Failed to read response: ", 0), 0u) << *b.error;
}

TEST(SendMessage, ReplyLargerThanTheCapIsRefused) {
  LoopbackServer server(reply("200 OK", "", std::string(5000, 'x')));
  backend::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/chat";
  req.json_body = "{}";
  req.timeout_ms = 5000;
  req.read_body = true;
  req.body_cap = 4096;
  auto ex = backend::transfer(req);
  EXPECT_EQ(ex.stage, backend::Exchange::kBodyFailed);
  EXPECT_NE(ex.error.find("reply exceeds"), std::string::npos);
}

TEST(Charset, DeclaredEncodingAndByteOrderMarks) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body, expected;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "\xE9", "\xC3\xA9"},
      {"text/plain; charset=latin1", "\x81", "\xC2\x81"},  // latin1 is windows-1252; 0x81 unmapped
      {"text/plain; charset=iso-8859-1", "\x80\x9F", "\xE2\x82\xAC\xC5\xB8"},
      {"text/plain;charset=\"Windows-1252\"", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
      {"text/plain; charset=UTF-16BE", std::string("\0h\xD8\x3D\xDE\x00", 6), "h\xF0\x9F\x98\x80"},
      {"text/plain; charset=utf-16le",
       std::string("\x00\xD8"
                   "a\0",
                   4),
       "\xEF\xBF\xBD"
       "a"},                                                                      // lone lead
      {"text/plain; charset=utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},  // odd byte
      {std::nullopt, std::string("\xFF\xFEh\0", 4), "h"},                         // BOM, no header
      {"text/plain; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},         // BOM wins
      {"text/plain; charset=utf-8", std::string("\xFE\xFF\0h", 4), "h"},
      {std::nullopt, "a\xC3(", "a\xEF\xBF\xBD("},
      {"text/plain; charset=no-such-thing", "\xC3\xA9", "\xC3\xA9"},
      {"text/plain; charset=latin1; x=\xC3\xA9", "\xE9", "\xEF\xBF\xBD"},  // not visible ASCII: UTF-8
      {"nonsense", "\xE9", "\xEF\xBF\xBD"},
      {"text/plain; charset=koi8-r", "\xC1", "\xD0\xB0"},
      {"text/plain; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
      {"text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    auto enc = backend::charset::encoding_from_content_type(c.content_type);
    EXPECT_EQ(backend::charset::decode(c.body, enc), c.expected) << c.content_type.value_or("(none)") << " -> " << enc;
  }
}

// ---- the backend process ----

namespace {

class BackendProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/backend-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    app_.sidecar_dir = dir_.string();
    state_ = make_state();
  }
  void TearDown() override {
    run_task(stop_backend(state_));
    fs::remove_all(dir_);
  }
  void write_stub(const std::string& body) {
    fs::path p = dir_ / "ostrilon-backend";
    std::ofstream(p) << "#!/bin/sh\necho $$ >> '" << (dir_ / "pids").string() << "'\n" << body << "\n";
    chmod(p.c_str(), 0755);
  }
  std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    std::ifstream in(dir_ / "pids");
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  static bool alive(pid_t pid) { return kill(pid, 0) == 0; }
  static bool wait_until(const std::function<bool()>& cond) {
    for (int i = 0; i < 100; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return cond();
  }
  Answer start() { return run_task(start_backend(state_, app_)); }

  fs::path dir_;
  fw::testing::FakeApp app_;
  AppStateHandle state_;
};

}  // namespace

TEST_F(BackendProcessTest, StartOnceStopReallyStopsStartAgain) {
  write_stub("exec sleep 60");
  ::testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  Answer first = start();
  auto took = std::chrono::steady_clock::now() - t0;
  Answer second = start();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(first.json, "null");
  EXPECT_EQ(second.json, "null");
  EXPECT_GE(took, 500ms);
  EXPECT_EQ(log, "[Ostrilon] Backend started\n");
  ASSERT_EQ(pids().size(), 1u);
  pid_t pid = pids()[0];
  EXPECT_TRUE(alive(pid));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_task(stop_backend(state_)).json, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Ostrilon] Backend stopped\n");
  EXPECT_FALSE(alive(pid));  // ended and reaped before the answer

  EXPECT_EQ(start().json, "null");
  EXPECT_TRUE(wait_until([&] { return pids().size() == 2; }));
}

TEST_F(BackendProcessTest, StopWithoutStartStillLogs) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_task(stop_backend(state_)).json, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Ostrilon] Backend stopped\n");
}

TEST_F(BackendProcessTest, StopEscalatesWhenTermIsIgnored) {
  write_stub("trap '' TERM\nwhile :; do sleep 0.1; done");
  ASSERT_EQ(start().json, "null");
  ASSERT_EQ(pids().size(), 1u);
  pid_t pid = pids()[0];
  run_task(stop_backend(state_));
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(wait_until([&] { return living_group_members(pid) == 0; }));  // its children neither
}

TEST_F(BackendProcessTest, MissingExecutableThenFoundLater) {
  Answer a = start();
  EXPECT_EQ(a.error.value_or(""), "Failed to start backend: No such file or directory (os error 2)");
  write_stub("exec sleep 60");
  chmod((dir_ / "ostrilon-backend").c_str(), 0644);  // not executable, even for root
  EXPECT_EQ(start().error.value_or(""), "Failed to start backend: Permission denied (os error 13)");
  chmod((dir_ / "ostrilon-backend").c_str(), 0755);
  EXPECT_EQ(start().json, "null");
  EXPECT_EQ(pids().size(), 1u);
}

TEST_F(BackendProcessTest, OwnPathUnknown) {
  app_.sidecar_dir.clear();
  Answer a = start();
  EXPECT_EQ(a.error.value_or("").rfind("Failed to find backend: ", 0), 0u);
}

TEST_F(BackendProcessTest, ChattyBackendNeverBlocksAndAnExitedOneIsReaped) {
  // Far more than a pipe holds; it reaches the marker only if nothing stalls it.
  write_stub("head -c 1000000 /dev/zero >&2\ntouch '" + (dir_ / "done").string() + "'");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(start().json, "null");
  bool finished = wait_until([&] { return fs::exists(dir_ / "done"); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished);
  ASSERT_EQ(pids().size(), 1u);
  pid_t pid = pids()[0];
  // Exited on its own: reaped, so no zombie is left behind.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  // The flag stays set, as nothing watches the backend's health.
  ::testing::internal::CaptureStdout();
  start();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(BackendProcessTest, StateReadersWaitForTheStartToFinish) {
  write_stub("exec sleep 60");
  auto t0 = std::chrono::steady_clock::now();
  std::promise<Answer> started;
  auto start_done = started.get_future();
  asio::co_spawn(fw::Runtime::shared().workers(), start_backend(state_, app_),
                 [&started](std::exception_ptr, Answer a) { started.set_value(std::move(a)); });
  // Queue the read behind the writer that now holds the lock.
  while (state_->lock().waiting() == 0 && pids().empty()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  Answer config = run_task(get_server_config(state_));
  auto answered = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(config.json, R"({"server_url":"http://localhost","server_port":5550})");
  EXPECT_GE(answered, 500ms);
  EXPECT_EQ(start_done.get().json, "null");
}
