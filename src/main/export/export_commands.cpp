// export_file and reveal_workspace: a file saved where the user picks it,
// and the workspace folder shown in the desktop's file manager.
#include "main/commands.hpp"
#include "main/export/export_writer.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <variant>

namespace ostrilon {

namespace {

constexpr const char* kInvalidExportName = "Invalid export filename";
constexpr const char* kExportTooLarge = "Export exceeds 4 MB";
constexpr const char* kChannelClosed = "channel closed";
constexpr const char* kExportTitle = "Export file";

// What the dialog's completion hands back to the waiting command.
using ExportOutcome = std::variant<bool, std::string>;  // saved/cancelled, or the error text

// The sending end of a one-shot channel. Whoever holds the last reference
// to it either sent a value or, by dropping it, closes the channel, which
// the waiting side sees as "channel closed".
class OutcomeSender {
 public:
  explicit OutcomeSender(std::function<void(ExportOutcome)> deliver) : deliver_(std::move(deliver)) {}
  ~OutcomeSender() { send(std::string(kChannelClosed)); }
  void send(ExportOutcome outcome) {
    std::function<void(ExportOutcome)> d;
    {
      std::lock_guard<std::mutex> g(m_);
      d = std::move(deliver_);
      deliver_ = nullptr;
    }
    if (d) d(std::move(outcome));
  }

 private:
  std::mutex m_;
  std::function<void(ExportOutcome)> deliver_;
};

struct ExportRequest {
  fw::AppHandle* app;
  std::string name;
  std::vector<uint8_t> bytes;
};

// The request travels as a plain pointer: g++ 12 copies an initiation that
// use_awaitable hands to a coroutine bit for bit, which a captured string or
// vector does not survive.
asio::awaitable<ExportOutcome> ask_and_write(ExportRequest* request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(ExportOutcome)>(
      [request](auto handler) {
        std::unique_ptr<ExportRequest> req(request);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto sender = std::make_shared<OutcomeSender>([h](ExportOutcome outcome) {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, outcome = std::move(outcome)]() mutable { (*h)(std::move(outcome)); });
        });
        auto content = std::make_shared<std::vector<uint8_t>>(std::move(req->bytes));
        // Runs on the facility's own thread, never the main thread or a
        // runtime worker, so the write may block.
        req->app->save_dialog(kExportTitle, req->name, [sender, content](std::string chosen) {
          if (chosen.empty()) {
            sender->send(false);
            return;
          }
          if (auto written = exporting::write_export(chosen, *content); !written) {
            sender->send(written.take_error());
          } else {
            sender->send(true);
          }
        });
      },
      asio::use_awaitable);
}

struct RevealRequest {
  fw::AppHandle* app;
  std::string path;
};

// A plain pointer again, for the same g++ 12 reason as ask_and_write.
asio::awaitable<std::string> start_reveal(RevealRequest* request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::string)>(
      [request](auto handler) {
        std::unique_ptr<RevealRequest> req(request);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // The first answer wins; one never given closes the channel.
        auto sender = std::make_shared<OutcomeSender>([h](ExportOutcome outcome) {
          std::string failure = std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : "";
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, failure = std::move(failure)]() mutable { (*h)(std::move(failure)); });
        });
        req->app->reveal_in_file_manager(req->path, [sender](std::string failure) {
          if (failure.empty())
            sender->send(true);
          else
            sender->send(std::move(failure));
        });
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<Answer> export_file(std::string name, std::vector<uint8_t> bytes, fw::AppHandle& app) {
  if (!exporting::valid_export_name(name)) co_return Answer::fail(kInvalidExportName);
  if (bytes.size() > exporting::kExportLimit) co_return Answer::fail(kExportTooLarge);
  auto asking = ask_and_write(new ExportRequest{&app, std::move(name), std::move(bytes)});
  ExportOutcome outcome = co_await std::move(asking);
  if (auto* saved = std::get_if<bool>(&outcome)) co_return Answer::ok(*saved ? "true" : "false");
  co_return Answer::fail(std::get<std::string>(outcome));
}

asio::awaitable<Answer> reveal_workspace(AppStateHandle state, fw::AppHandle& app) {
  std::string workspace;
  {
    auto s = co_await state->read();
    workspace = s->workspace;
  }
  // Waits without holding a thread: the reveal answers from the main loop.
  auto starting = start_reveal(new RevealRequest{&app, std::move(workspace)});
  std::string failure = co_await std::move(starting);
  if (!failure.empty()) co_return Answer::fail(failure);
  co_return Answer::null();
}

}  // namespace ostrilon
