// Host side of workspace_io, from the request text to the answer text, beside
// a plain read(2)/write(2)/readdir of the same data plus the least JSON text
// the wire format needs.
#include "main/app_state.hpp"
#include "main/dispatch.hpp"
#include "rounds.hpp"
#include "support/fake_app.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times reading, writing and listing through workspace_io against direct system calls on the same
// temporary folder. call passes a request's text to dispatch_command and blocks on a WaitResolver,
// whose rejections arrive as text starting with "ERR " instead of as exceptions. report runs each
// host call beside its baseline and prints the ratio of the medians. main must set g_app and
// create the files before the first call.
class WaitResolver : public fw::Resolver {
 public:
  void resolve(std::string t) override { p_.set_value(std::move(t)); }
  void reject(std::string m) override { p_.set_value("ERR " + m); }
  std::future<std::string> f() { return p_.get_future(); }

 private:
  std::promise<std::string> p_;
};

fw::testing::FakeApp* g_app;

// The future is taken before dispatching, and inv stays in scope until the answer has arrived.
std::string call(const std::string& args) {
  fw::Invocation inv;
  inv.command = "workspace_io";
  inv.payload.json_text = args;
  auto r = std::make_shared<WaitResolver>();
  auto f = r->f();
  inv.resolver = r;
  inv.app = g_app;
  ostrilon::dispatch_command(inv);
  return f.get();
}

// The least wire text for bytes: numbers joined by commas, each rendered
// once into a table.
void append_numbers(std::string& out, const unsigned char* p, std::size_t n) {
  // Four bytes hold up to three digits and the terminator snprintf writes.
  static char text[256][4];
  static unsigned char len[256];
  // The table is filled on the first call, which main makes while building write_args, so no timed
  // round pays for it.
  static bool ready = [] {
    for (int v = 0; v < 256; ++v) len[v] = static_cast<unsigned char>(std::snprintf(text[v], 4, "%d", v));
    return true;
  }();
  (void)ready;
  std::size_t at = out.size();
  // Room for the worst case, three digits and a comma per byte plus two brackets; the surplus is
  // cut off at the end.
  out.resize(at + n * 4 + 2);
  char* w = out.data() + at;
  *w++ = '[';
  for (std::size_t i = 0; i < n; ++i) {
    // Copying a fixed four bytes avoids a variable-length copy. Only the digits count: for 7 the
    // pointer moves by one and the comma lands on the terminator.
    std::memcpy(w, text[p[i]], 4);
    w += len[p[i]];
    *w++ = ',';
  }
  // Steps back so the bracket replaces the last comma: 7, 0, 255 gives [7,0,255], and no bytes
  // give [].
  if (n) --w;
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

double ms_of(const std::function<void()>& f) {
  auto t = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* name, const std::function<void()>& ours, const std::function<void()>& ref, const char* goal) {
  ours();
  ref();  // warm both
  std::vector<double> a, b;
  for (int round = 0, rounds = bench_rounds(9); round < rounds; ++round) {
    a.push_back(ms_of(ours));
    b.push_back(ms_of(ref));
  }
  double o = median(a), r = median(b);
  std::printf("RATIO %s %.2f ours=%.2f ref=%.2f unit=ms goal=%s\n", name, o / r, o, r, goal);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ostrilon-bench-XXXXXX";
  fs::path ws = mkdtemp(tmpl);
  ostrilon::AppStateData data;
  data.workspace = ws.string();
  auto state = std::make_shared<ostrilon::AppState>(std::move(data));
  fw::testing::FakeApp app(state);
  g_app = &app;

  const std::size_t size = 4 * 1024 * 1024;
  std::vector<unsigned char> bytes(size);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  {
    int fd = ::open((ws / "r.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, bytes.data(), size);
    ::close(fd);
  }
  fs::create_directories(ws / "many");
  int dfd = ::open((ws / "many").c_str(), O_DIRECTORY | O_RDONLY);
  for (int i = 0; i < 10000; ++i)
    ::close(::openat(dfd, ("file-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  ::close(dfd);

  std::string write_args = "{\"operation\":\"write\",\"path\":\"w.bin\",\"bytes\":";
  append_numbers(write_args, bytes.data(), size);
  write_args += '}';

  if (call("{\"operation\":\"read\",\"path\":\"r.bin\"}").rfind("ERR", 0) == 0 || call(write_args) != "null") {
    std::fprintf(stderr, "workspace_io did not answer as expected\n");
  }

  report(
      "workspace-io-read", [] { std::string a = call("{\"operation\":\"read\",\"path\":\"r.bin\"}"); },
      [&] {
        std::vector<unsigned char> buf(size);
        int fd = ::open((ws / "r.bin").c_str(), O_RDONLY);
        std::size_t got = 0;
        ssize_t n;
        while ((n = ::read(fd, buf.data() + got, size - got)) > 0) got += static_cast<std::size_t>(n);
        ::close(fd);
        std::string out;
        append_numbers(out, buf.data(), got);
      },
      "60ms");

  report(
      "workspace-io-write", [&] { std::string a = call(write_args); },
      [&] {
        // Parse the numbers back, then write them.
        std::vector<unsigned char> buf;
        buf.reserve(size);
        const char* p = write_args.data() + write_args.find('[') + 1;
        unsigned v = 0;
        for (; *p != ']'; ++p) {
          if (*p == ',') {
            buf.push_back(static_cast<unsigned char>(v));
            v = 0;
          } else
            v = v * 10 + unsigned(*p - '0');
        }
        buf.push_back(static_cast<unsigned char>(v));
        int fd = ::open((ws / "w-ref.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, buf.data(), buf.size());
        ::close(fd);
      },
      "100ms");

  report(
      "workspace-io-list", [] { std::string a = call("{\"operation\":\"list\",\"path\":\"many\"}"); },
      [&] {
        DIR* d = ::opendir((ws / "many").c_str());
        std::string out = "[";
        while (dirent* e = ::readdir(d)) {
          if (e->d_name[0] == '.') continue;
          struct stat st;
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
          if (out.size() > 1) out += ',';
          out += "{\"name\":\"";
          out += e->d_name;
          out += "\",\"size\":";
          out += std::to_string(st.st_size);
          out += ",\"type\":\"file\"}";
        }
        out += ']';
        ::closedir(d);
      },
      "40ms");

  std::error_code ec;
  fs::remove_all(ws, ec);
  std::fflush(stdout);
  std::_Exit(0);  // the runtime's threads are never joined
}
