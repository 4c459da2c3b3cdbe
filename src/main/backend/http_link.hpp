// One HTTP exchange with the backend, as its commands need it: the stage at
// which it failed (client, sending up to the response head, reading the
// body) tells their error texts apart.
#pragma once

#include "main/answer.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace ostrilon::backend {

constexpr long kCheckTimeoutMs = 5000;
constexpr long kMessageTimeoutMs = 180000;
// A reply larger than this is refused rather than held in memory.
constexpr std::size_t kReplyCap = 64u << 20;

struct Request {
  std::string url;
  std::optional<std::string> json_body;  // POSTed with Content-Type: application/json
  long timeout_ms = 0;                   // the whole exchange, body included
  bool read_body = false;                // false: stop once the head has arrived
  std::size_t body_cap = kReplyCap;
};

struct Exchange {
  enum Stage { kClientFailed, kSendFailed, kHead, kBodyFailed, kDone } stage = kClientFailed;
  long status = 0;
  std::optional<std::string> content_type;
  std::string body;
  std::string error;  // the client's description, for the failed stages
};

// Blocking; run it off the worker threads.
Exchange transfer(const Request& request);

// The command bodies with their time limits as parameters, so the stalls
// can be tested in well under the real limits.
asio::awaitable<Answer> check_connection_at(std::string url, long timeout_ms);
asio::awaitable<Answer> send_message_to(std::string url, std::string json_body, long timeout_ms);

// `server_url` + ":" + port + path, exactly as stored.
std::string backend_address(const std::string& server_url, unsigned port, const char* path);

// The chat request body: {"message":…,"timeout":120,"uid":…}, compact.
std::string chat_body(const std::string& message, const std::string& uid);

}  // namespace ostrilon::backend
