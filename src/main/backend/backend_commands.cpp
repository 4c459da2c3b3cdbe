// The backend commands: the HTTP link (check_connection, send_message), the
// backend process (start_backend, stop_backend) and its address
// (set_server_config, get_server_config).
#include "main/backend/backend_process.hpp"
#include "main/backend/http_link.hpp"
#include "main/commands.hpp"
#include "main/log.hpp"
#include "main/os_error.hpp"

#include "framework/blocking.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>

namespace ostrilon {

namespace {
// How long start_backend waits between launching the process and reporting success.
constexpr auto kStartSettle = std::chrono::milliseconds(500);
constexpr const char* kUnknownOwnPath = "the application's own executable could not be located";
}  // namespace

asio::awaitable<Answer> check_connection(AppStateHandle state) {
  std::string url;
  {
    // The read lock covers only building the address and is released before the request. Held
    // across the network wait, it would keep writers such as set_server_config queued until the
    // reply or the timeout.
    auto s = co_await state->read();
    url = backend::backend_address(s->server_config.server_url, s->server_config.server_port, "/");
  }
  auto checking = backend::check_connection_at(std::move(url), backend::kCheckTimeoutMs);
  co_return co_await std::move(checking);
}

asio::awaitable<Answer> send_message(std::string message, AppStateHandle state) {
  std::string url, uid;
  {
    // Address and user id are copied under one lock, so both come from the same state.
    auto s = co_await state->read();
    url = backend::backend_address(s->server_config.server_url, s->server_config.server_port, "/chat");
    uid = s->user_id;
  }
  auto sending = backend::send_message_to(std::move(url), backend::chat_body(message, uid), backend::kMessageTimeoutMs);
  co_return co_await std::move(sending);
}

asio::awaitable<Answer> start_backend(AppStateHandle state, fw::AppHandle& app) {
  // Held from the flag test to the end, so overlapping starts launch one
  // backend and every other state user waits out the settle time.
  auto s = co_await state->write();
  if (s->backend_running) co_return Answer::null();

  std::string path = app.sidecar_path(backend::kBackendName);
  if (path.empty()) co_return Answer::fail(std::string("Failed to find backend: ") + kUnknownOwnPath);

  auto job = [path] { return backend::start_process(path); };
  auto starting = fw::on_blocking_pool(job);
  backend::Started started = co_await std::move(starting);
  if (!started.process) co_return Answer::fail("Failed to start backend: " + fw::os_error_text(started.error));

  asio::steady_timer settle(co_await asio::this_coro::executor, kStartSettle);
  co_await settle.async_wait(asio::use_awaitable);

  ::close(started.stdin_writer);  // the backend reads end of input from here on
  backend::watch(started.process);
  s->backend_process = std::move(started.process);
  s->backend_running = true;
  log_line("[Ostrilon] Backend started");
  co_return Answer::null();
}

asio::awaitable<Answer> stop_backend(AppStateHandle state) {
  auto s = co_await state->write();
  // With no stored process the stop is skipped, yet the flag is still cleared and the call
  // succeeds.
  if (auto process = std::move(s->backend_process)) {
    s->backend_process.reset();
    // The job captures its own shared pointer, which keeps the process object alive on the worker
    // thread. The write lock is held until it finishes, so a new start waits for the old backend
    // to be dealt with.
    auto job = [process] { backend::stop_process(*process, backend::kStopGraceMs); };
    auto stopping = fw::on_blocking_pool(job);
    co_await std::move(stopping);
  }
  s->backend_running = false;
  log_line("[Ostrilon] Backend stopped");
  co_return Answer::null();
}

asio::awaitable<Answer> set_server_config(std::string url, uint16_t port, AppStateHandle state) {
  auto s = co_await state->write();
  // Changes only the stored address; the next check_connection or send_message picks it up, and a
  // running backend is not restarted.
  s->server_config = ServerConfig{std::move(url), port};
  co_return Answer::null();
}

asio::awaitable<Answer> get_server_config(AppStateHandle state) {
  ServerConfig copy;
  {
    auto s = co_await state->read();
    copy = s->server_config;
  }
  nlohmann::ordered_json j;  // declaration order: server_url, then server_port
  j["server_url"] = copy.server_url;
  j["server_port"] = copy.server_port;
  co_return Answer::ok(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace ostrilon
