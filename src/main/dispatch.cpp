/*
 * Finds a call's command name in a fixed table and runs the call as a coroutine of its own on the
 * shared runtime. The table entry points to a runner, which decodes the named arguments through an
 * ArgReader and awaits the command body; run_call surrounds it with payload parsing before and the
 * resolver after. Bad JSON, a refused argument, missing state and a thrown std::exception all end
 * as an Answer with error text, which the resolver rejects with. The runners share nothing but the
 * CallContext they are handed.
 */
#include "main/dispatch.hpp"

#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "main/commands.hpp"
#include "main/memory.hpp"

#include <exception>
#include <utility>

namespace ostrilon {

namespace {

// Both members can be null: run_call takes the state from the application, so a call without an
// application has neither. It is kept in run_call's coroutine frame, so a runner's reference to it
// holds across suspensions.
struct CallContext {
  AppStateHandle state;
  fw::AppHandle* app;
};

using fw::ArgReader;
using Runner = asio::awaitable<Answer> (*)(ArgReader&, CallContext&);

constexpr const char* kStateMissing = "application state is not available";
constexpr const char* kAppMissing = "application handle is not available";

// Commands without arguments take the state alone, or the state and the application.
template <auto Command>
asio::awaitable<Answer> run_with_state(ArgReader&, CallContext& c) {
  co_return co_await Command(c.state);
}

template <auto Command>
asio::awaitable<Answer> run_with_state_and_app(ArgReader&, CallContext& c) {
  if (!c.app) co_return Answer::fail(kAppMissing);
  co_return co_await Command(c.state, *c.app);
}

// Each runner decodes its command's arguments in the command's own order and
// then hands them to the command body.
asio::awaitable<Answer> run_workspace_io(ArgReader& r, CallContext& c) {
  std::string operation;
  std::optional<std::string> path;
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<bool> recursive;
  // The chain stops at the first argument that fails, so later ones are not decoded and r.error()
  // is read straight after that failure.
  if (!r.text("operation", operation) || !r.text("path", path) || !r.bytes("bytes", bytes) ||
      !r.boolean("recursive", recursive))
    co_return Answer::fail(r.error());
  std::string file_manager = c.app ? c.app->file_manager_name() : std::string("Files");
  co_return co_await workspace_io(std::move(operation), std::move(path), std::move(bytes), recursive, c.state,
                                  std::move(file_manager));
}

asio::awaitable<Answer> run_exec_command(ArgReader& r, CallContext& c) {
  std::string cmd;
  std::optional<uint64_t> timeout;
  if (!r.text("cmd", cmd) || !r.u64("timeout", timeout)) co_return Answer::fail(r.error());
  co_return co_await exec_command(std::move(cmd), timeout, c.state);
}

asio::awaitable<Answer> run_read_file(ArgReader& r, CallContext& c) {
  std::string path;
  if (!r.text("path", path)) co_return Answer::fail(r.error());
  co_return co_await read_file(std::move(path), c.state);
}

asio::awaitable<Answer> run_write_file(ArgReader& r, CallContext& c) {
  std::string path, content;
  if (!r.text("path", path) || !r.text("content", content)) co_return Answer::fail(r.error());
  co_return co_await write_file(std::move(path), std::move(content), c.state);
}

asio::awaitable<Answer> run_append_file(ArgReader& r, CallContext& c) {
  std::string path, content;
  if (!r.text("path", path) || !r.text("content", content)) co_return Answer::fail(r.error());
  co_return co_await append_file(std::move(path), std::move(content), c.state);
}

asio::awaitable<Answer> run_export_file(ArgReader& r, CallContext& c) {
  std::string name;
  std::vector<uint8_t> bytes;
  if (!r.text("name", name) || !r.bytes("bytes", bytes)) co_return Answer::fail(r.error());
  // Checked here because the table does not ask for state for this command, so run_call lets it
  // through without an application. Coming after the decoding, it leaves a bad argument to be
  // reported first.
  if (!c.app) co_return Answer::fail(kAppMissing);
  co_return co_await export_file(std::move(name), std::move(bytes), *c.app);
}

asio::awaitable<Answer> run_send_message(ArgReader& r, CallContext& c) {
  std::string message;
  if (!r.text("message", message)) co_return Answer::fail(r.error());
  co_return co_await send_message(std::move(message), c.state);
}

asio::awaitable<Answer> run_set_server_config(ArgReader& r, CallContext& c) {
  std::string url;
  uint16_t port = 0;
  if (!r.text("url", url) || !r.u16("port", port)) co_return Answer::fail(r.error());
  co_return co_await set_server_config(std::move(url), port, c.state);
}

// With `needs_state` set, run_call answers kStateMissing before the runner starts, which is why
// runners pass c.state on unchecked.
struct CommandEntry {
  std::string_view name;
  Runner run;
  bool needs_state;
};

constexpr CommandEntry kCommands[] = {
    {"workspace_io", run_workspace_io, true},
    {"exec_command", run_exec_command, true},
    {"read_file", run_read_file, true},
    {"write_file", run_write_file, true},
    {"append_file", run_append_file, true},
    {"get_workspace_path", run_with_state<get_workspace_path>, true},
    {"export_file", run_export_file, false},
    {"reveal_workspace", run_with_state_and_app<reveal_workspace>, true},
    {"check_connection", run_with_state<check_connection>, true},
    {"send_message", run_send_message, true},
    {"start_backend", run_with_state_and_app<start_backend>, true},
    {"stop_backend", run_with_state<stop_backend>, true},
    {"set_server_config", run_set_server_config, true},
    {"get_server_config", run_with_state<get_server_config>, true},
};

// Compares length and bytes, so "Read_file" does not match "read_file". The result points into the
// static table and stays valid for as long as a task holds it.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& e : kCommands)
    if (e.name == name) return &e;
  return nullptr;
}

// Decoding, the command's work and the encoding of its answer all happen
// here, on a worker thread; the main thread only moved the call in.
asio::awaitable<void> run_call(fw::Invocation call, const CommandEntry* entry) {
  std::size_t weight = call.payload.json_text.size() + call.payload.raw.size();
  Answer answer = Answer::fail("command did not answer");
  // An exception from the parsing or from the awaited command surfaces here and becomes the
  // answer, so the resolver still gets one.
  try {
    auto args = fw::args_from_payload(call.payload);
    if (!args) {
      answer = Answer::fail("invalid JSON in the arguments of command `" + call.command + "`: " + args.error());
    } else {
      fw::ArgReader reader(call.command, *args);
      CallContext ctx{call.app ? call.app->state<AppState>() : nullptr, call.app};
      if (entry->needs_state && !ctx.state)
        answer = Answer::fail(kStateMissing);
      else
        answer = co_await entry->run(reader, ctx);
    }
  } catch (const std::exception& e) { answer = Answer::fail(e.what()); }
  // Has to come before the answer is moved into the resolver, after which its sizes mean nothing.
  // A call with 200 bytes of JSON, 3000 raw bytes and a 50-byte answer weighs 3250.
  weight += answer.json.size() + (answer.error ? answer.error->size() : 0);
  if (call.resolver) {
    if (answer.is_ok())
      call.resolver->resolve(std::move(answer.json));
    else
      call.resolver->reject(std::move(*answer.error));
  }
  // The decoded arguments went with the try block; the answer and payload are dropped here so that
  // their buffers are already freed when release_freed_memory() runs.
  if (weight >= kLargeCallBytes) {
    answer = Answer{};
    call.payload = fw::Payload{};
    release_freed_memory();
  }
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(fw::Invocation& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  // The lookup must come first, since the move empties `call`. run_call takes it by value, so the
  // task owns the call and does not depend on the caller's object.
  fw::Runtime::shared().spawn(run_call(std::move(call), entry));
  return true;
}

}  // namespace ostrilon
