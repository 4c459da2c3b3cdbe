// The host's entry: prepare the workspace, create the shared state, register
// the plugins and the command handler, build the application context on a
// thread with a large stack, then hand the main thread to the event loop.
#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "main/config.hpp"
#include "main/dispatch.hpp"
#include "main/log.hpp"
#include "main/memory.hpp"
#include "main/os_error.hpp"
#include "main/save_sweep.hpp"
#include "main/startup.hpp"
#include "main/workspace.hpp"
#include "packed_assets.hpp"  // written by the asset packer at build time

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  ostrilon::log_error_line(message);
  std::_Exit(kFatalStatus);
}

struct ContextJob {
  std::optional<fw::AppContext> context;
  std::string error;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    auto assets = std::make_shared<fw::EmbeddedAssets>(packed_assets, packed_asset_count, packed_asset_data);
    job->context = ostrilon::build_app_context(std::move(assets));
  } catch (const std::exception& e) { job->error = e.what(); } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

fw::AppContext context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + fw::os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during creation: " + job.error);
  return std::move(*job.context);
}

}  // namespace

int main() {
  ostrilon::tune_allocator();
  // A log line to a closed standard output, or a child's pipe closed early,
  // must fail that one write rather than end the application.
  ::signal(SIGPIPE, SIG_IGN);

  if (auto ws = ostrilon::ensure_workspace(); !ws)
    ostrilon::log_error_line(std::string(ostrilon::kWorkspaceWarning) + ws.error());

  auto state = ostrilon::initial_state();
  if (!state) fatal(state.error());
  // In the background: start-up never waits for it.
  ostrilon::start_save_sweep(ostrilon::workspace_path());

  std::optional<fw::Builder> builder;
  try {
    builder.emplace();
  } catch (const std::exception& e) { fatal(std::string("failed to prepare the application: ") + e.what()); }

  builder->plugin(fw::shell_plugin());
  builder->plugin(fw::http_plugin());
  builder->plugin(fw::dialog_plugin());
  builder->plugin(fw::clipboard_plugin());
  builder->manage<ostrilon::AppState>(*state);
  builder->invoke_handler(ostrilon::dispatch_command);

  fw::AppContext context = context_on_large_stack();

  std::string failure;
  try {
    failure = builder->run(std::move(context));
  } catch (const std::exception& e) { failure = e.what(); }
  if (!failure.empty()) fatal("error while running the application: " + failure);
  ostrilon::end_process(0);
}
