// Reads a 50 MiB body through the fetch bridge's commands in-process, and
// downloads the same body with plain libcurl into a callback that discards
// it; both from one loopback server, alternating, several rounds.
#include "framework/http_plugin.hpp"
#include "rounds.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times a body read through the plugin's commands against a plain curl download from the same
// in-process server. ours sends fetch, then fetch_send, then fetch_read_body until the last piece,
// each through call, which blocks on a Waiter. Both ours and reference return seconds, or -1 for a
// failed or short transfer, and main leaves those out of the medians. The buffering peak comes
// separately, from a probe shared with the plugin.
constexpr std::uint64_t kBody = 50ull << 20;

// Answers every connection with the same body, one request per connection.
class Server {
 public:
  // Listens before the thread starts, so a client may connect as soon as the constructor returns.
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // The address was bound with port 0, which lets the kernel choose; getsockname reads the
    // chosen port back for url().
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Filled before the thread starts and not changed afterwards, so the connection threads read
    // it without a lock.
    block_.assign(64 * 1024, 'a');
    thread_ = std::thread([this] { run(); });
  }
  // The shutdown makes the blocked accept fail, which ends run(); without that, join would wait
  // forever.
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }

 private:
  void run() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::thread([this, c] {
        char buf[8192];
        std::string head;
        // The request head may arrive in several pieces, so it is gathered up to the blank line.
        // Its content is not looked at.
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a client that hung up into a failed send instead of a SIGPIPE that
        // would end the benchmark.
        bool ok = ::send(c, h.data(), h.size(), MSG_NOSIGNAL) > 0;
        // The body is a whole number of blocks, 52428800 / 65536 = 800, so the bytes sent match
        // Content-Length exactly.
        for (std::uint64_t at = 0; ok && at < kBody; at += block_.size()) {
          std::size_t off = 0;
          // send may take only part of a block: after 40000 of 65536 bytes the next call offers
          // the remaining 25536.
          while (ok && off < block_.size()) {
            ssize_t n = ::send(c, block_.data() + off, block_.size() - off, MSG_NOSIGNAL);
            ok = n > 0;
            if (ok) off += static_cast<std::size_t>(n);
          }
        }
        ::close(c);
      }).detach();
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::string block_;
  std::thread thread_;
};

struct Answer {
  bool ok;
  std::string text;
};

// Good for one answer only, since a promise can be set once. A rejection is stored as a value too,
// with ok false, so get() does not throw for it.
class Waiter : public fw::Resolver {
 public:
  void resolve(std::string t) override { p_.set_value({true, std::move(t)}); }
  void reject(std::string t) override { p_.set_value({false, std::move(t)}); }
  std::promise<Answer> p_;
};

// Blocks until the resolver is called, which keeps inv and the caller's scopes alive while the
// command is being answered.
Answer call(fw::Plugin& plugin, const std::string& cmd, fw::Json args, const std::vector<const fw::UrlScope*>& scopes) {
  auto w = std::make_shared<Waiter>();
  auto f = w->p_.get_future();
  fw::Invocation inv;
  inv.command = "plugin:http|" + cmd;
  inv.payload.json = std::move(args);
  inv.resolver = w;
  plugin.handle(cmd, inv, scopes);
  return f.get();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double ours(const std::string& url, std::uint64_t& peak) {
  auto probe = std::make_shared<fw::HttpProbe>();
  auto plugin = fw::http_plugin(fw::HttpOptions{}, probe);
  // The port is a wildcard because the server's port is known only at run time.
  fw::UrlScope scope{{"http://127.0.0.1:*/**"}, {}};
  std::vector<const fw::UrlScope*> scopes{&scope};
  auto t0 = std::chrono::steady_clock::now();
  fw::Json cfg = {
      {"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", fw::Json::array()}, {"data", nullptr}}}};
  Answer rid = call(*plugin, "fetch", cfg, scopes);
  if (!rid.ok) return -1;
  Answer head = call(*plugin, "fetch_send", {{"rid", std::stoull(rid.text)}}, scopes);
  if (!head.ok) return -1;
  // The pieces are not decoded here (the page does that, not the host); a
  // body's JSON text is at least two characters per byte, which is enough to
  // tell a truncated body. The host tests check the bytes themselves.
  std::uint64_t text = 0;
  // The end is recognised by the closing characters of the answer text, so "done" has to be its
  // last key.
  const std::string kEnd = R"("done":true})";
  for (;;) {
    Answer piece = call(*plugin, "fetch_read_body", {{"rid", std::stoull(rid.text)}}, scopes);
    if (!piece.ok) return -1;
    text += piece.text.size();
    // The length is tested first because the subtraction would wrap on a shorter piece.
    if (piece.text.size() >= kEnd.size() && piece.text.compare(piece.text.size() - kEnd.size(), kEnd.size(), kEnd) == 0)
      break;
  }
  double s = seconds_since(t0);
  peak = probe->peak_buffered.load();
  return text >= 2 * kBody ? s : -1;
}

double reference(const std::string& url) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  std::uint64_t got = 0;
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &got);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void* u) -> std::size_t {
        *static_cast<std::uint64_t*>(u) += s * n;
        // Any other count would make libcurl abort the transfer with a write error.
        return s * n;
      });
  auto t0 = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(e);
  double s = seconds_since(t0);
  curl_easy_cleanup(e);
  return rc == CURLE_OK && got == kBody ? s : -1;
}

// An empty list gives 0, which main tests for before dividing.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Server server;
  std::vector<double> a, b;
  std::uint64_t peak = 0;
  for (int round = 0, rounds = bench_rounds(5); round < rounds; ++round) {
    std::uint64_t p = 0;
    double x = ours(server.url(), p);
    double y = reference(server.url());
    if (x > 0) a.push_back(x);
    if (y > 0) b.push_back(y);
    peak = std::max(peak, p);
    std::printf("round %d: bridge %.3f s, plain libcurl %.3f s, peak buffered %llu bytes\n", round, x, y,
                static_cast<unsigned long long>(p));
  }
  double ma = median(a), mb = median(b);
  const double four_chunks = 4.0 * 64 * 1024;
  // No goal bounds the time: it is shown for reading, not as a figure.
  std::printf("# fetch-stream-time %.3f ours=%.3f ref=%.3f unit=s\n", mb > 0 ? ma / mb : 0.0, ma, mb);
  std::printf("RATIO fetch-stream-peak-buffer %.3f ours=%llu ref=%.0f unit=bytes goal=1.25\n", peak / four_chunks,
              static_cast<unsigned long long>(peak), four_chunks);
  return 0;
}
