// The start-up state, the user id and the application context values.
#include "main/startup.hpp"
#include "main/config.hpp"
#include "main/uuid.hpp"
#include "main/workspace.hpp"
#include "workspace_fixture.hpp"

#include <fstream>
#include <regex>
#include <sstream>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

TEST(Uuid, VersionAndVariantBitsAreForced) {
  std::array<uint8_t, 16> zeros{}, ones{};
  ones.fill(0xff);
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, with the other
  // bits kept. So 00 turns into 40 and 80, and ff into 4f and bf.
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> seq{};
  // Multiplying by 17 repeats a hex digit, so the bytes run 00, 11, 22 up to ff. Byte 6 changes
  // from 66 to 46, while byte 8 is 88 and already has the right top bits.
  for (int i = 0; i < 16; ++i) seq[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(format_uuid_v4(seq), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, UserIdsAreFreshAndWellFormed) {
  const std::regex form("gui_user_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = new_user_id(), b = new_user_id();
  ASSERT_TRUE(a && b) << (a ? b : a).error();
  // 9 characters for "gui_user_" and 36 for the UUID.
  EXPECT_EQ(a->size(), 45u);
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_TRUE(std::regex_match(*b, form)) << *b;
  EXPECT_NE(*a, *b);
}

class Startup : public TempHome {};

TEST_F(Startup, InitialStateHoldsTheDefaults) {
  auto state = initial_state();
  ASSERT_TRUE(state) << state.error();
  // The handle is passed as a parameter, so the coroutine's own frame holds it. A captured one
  // would live in the lambda object, which the coroutine doesn't keep alive.
  auto st = run_task([](AppStateHandle s) -> asio::awaitable<Answer> {
    auto r = co_await s->read();
    // The first 9 characters of the id are the fixed prefix. The rest is random and couldn't be
    // compared with a constant.
    co_return Answer::ok(r->server_config.server_url + " " + std::to_string(r->server_config.server_port) + " " +
                         r->workspace + " " + (r->backend_running ? "running" : "stopped") + " " +
                         r->user_id.substr(0, 9));
  }(*state));
  EXPECT_EQ(st.json, "http://localhost 5550 " + workspace_path() + " stopped gui_user_");
}

TEST(AppContext, WindowScopeAndGrants) {
  fw::AppContext ctx = build_app_context(nullptr);
  EXPECT_EQ(ctx.identity.product_name, "Ostrilon AI");
  EXPECT_EQ(ctx.identity.parsed_version.minor, 1u);
  EXPECT_TRUE(ctx.identity.identifier.ends_with(".desktop"));
  EXPECT_EQ(ctx.package.package_name, "ostrilon-gui");
  // The page reaches the host under the app's own names (the e2e tests and
  // the page's bridge use them).
  EXPECT_EQ(ctx.names.origin(), "ostrilon://localhost");
  EXPECT_EQ(ctx.names.message_handler, "ostrilonIpc");
  EXPECT_EQ(ctx.names.key_header, "X-Ostrilon-Key");
  EXPECT_EQ(ctx.names.bridge_object, "__OSTRILON_IPC__");
  EXPECT_EQ(ctx.names.api_object, "__OSTRILON__");

  ASSERT_EQ(ctx.windows.size(), 1u);
  const fw::WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Ostrilon AI");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(900, 700));
  EXPECT_EQ(w.min_width, 500);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.resizable && w.maximizable);
  EXPECT_FALSE(ctx.csp.has_value());
  EXPECT_TRUE(ctx.global_api);
  EXPECT_EQ(ctx.default_icon.width, 32);
  EXPECT_NE(ctx.default_icon.rgba, nullptr);

  ASSERT_EQ(ctx.scopes.size(), 1u);
  // Comparing whole vectors makes the order count as well as the contents, so adding or moving a
  // pattern means changing this list too.
  EXPECT_EQ(ctx.scopes[0].allow, (std::vector<std::string>{
                                     "https://ostrilon.ai/**",
                                     "https://canary.ostrilon.ai/**",
                                     "https://ostrilon.com/**",
                                     "https://canary.ostrilon.com/**",
                                     "http://localhost:*/**",
                                     "http://127.0.0.1:*/**",
                                     "https://generativelanguage.googleapis.com/**",
                                     "https://*/*",
                                     "http://*/*",
                                 }));
  EXPECT_TRUE(ctx.scopes[0].deny.empty());

  // Every grant is for local pages of the window "main"; only the second
  // fetch entry carries the scope.
  int scoped = 0;
  for (const auto& e : ctx.acl) {
    EXPECT_TRUE(e.local) << e.command;
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << e.command;
    if (e.scope) {
      ++scoped;
      EXPECT_EQ(e.command, "plugin:http|fetch");
    }
  }
  EXPECT_EQ(scoped, 1);
}

}  // namespace

namespace {
// Writes to stdout when destroyed, so a destructor that runs at exit shows up in the output the
// parent collects.
struct Noisy {
  ~Noisy() { std::fputs("destroyed", stdout); }
};
}  // namespace

TEST(EndProcess, FlushesOutputButDestroysNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // From here on the child's stdout is the pipe, and the parent can read exactly what the child
    // managed to flush.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    static Noisy noisy;  // a static a worker thread might still be using
    (void)noisy;
    // A normal exit would run this handler and the destructor of the static above, and add both
    // texts to the output.
    std::atexit([] { std::fputs("exit handler", stdout); });
    // There is no newline, so the text waits in the stdio buffer. It reaches the pipe only if
    // end_process flushes before it ends the process.
    std::fputs("buffered", stdout);
    // This call must not return, or the child would go on into the parent's half of the test.
    end_process(7);
  }
  // The parent has to close its own write end, or the read loop would never see the end of the
  // data. Reading until then and waiting afterwards also means the child can't get stuck on a full
  // pipe.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(out, "buffered");
  // The exit code has a meaning only if the process ended normally and not by a signal, so this is
  // asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

namespace {

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(OSTRILON_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fallback list of the first var(PROPERTY, ...) in a style text (the
// lists hold no parentheses).
std::optional<std::string> fallback_of(const std::string& css, const std::string& property) {
  std::smatch m;
  if (!std::regex_search(css, m, std::regex("var\\(\\s*" + property + "\\s*,([^)]*)\\)"))) return std::nullopt;
  return m[1].str();
}

}  // namespace

// The window hands the page narrowed copies of these lists; where a font of
// each family exists the page must look the same, so the host's lists are
// exactly the ones the style sheets fall back on.
TEST(AppContext, FontStacksAreThePagesOwn) {
  const std::string main_css = source_file("frontend/foundation/main.css");
  const std::string shell = source_file("frontend/index.html");
  ASSERT_FALSE(main_css.empty());
  ASSERT_FALSE(shell.empty());
  std::vector<fw::FontStack> stacks = build_app_context(nullptr).font_stacks;
  ASSERT_EQ(stacks.size(), 3u);
  for (const fw::FontStack& stack : stacks) {
    auto fallback = fallback_of(main_css, stack.property);
    ASSERT_TRUE(fallback) << stack.property << " is not read by main.css";
    EXPECT_EQ(fw::split_font_families(*fallback), fw::split_font_families(stack.families)) << stack.property;
  }
  auto body = fallback_of(shell, "--system-font-stack");
  ASSERT_TRUE(body) << "the page shell's own style does not read --system-font-stack";
  EXPECT_EQ(fw::split_font_families(*body), fw::split_font_families(stacks[0].families));
}
