/*
 * Carries out one HTTP exchange with libcurl and turns its outcome into the answer of a command.
 * transfer validates the URL, runs the request and records in Exchange how far it got, while two
 * callbacks collect the head and body in a shared Transfer. The two coroutines run transfer on the
 * blocking pool and map the stage to a result or an error text. Because a callback can end the
 * exchange on purpose, the flags in Transfer have to be read before curl's own result code.
 */
#include "main/backend/http_link.hpp"

#include "text/text.hpp"

#include "framework/blocking.hpp"
#include "framework/curl_support.hpp"
#include "main/backend/charset.hpp"
#include "main/backend/status_phrase.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <mutex>

namespace ostrilon::backend {

namespace {

using fw::init_curl_once;
using fw::trim_header;

// What the curl callbacks learn during one exchange. A callback that returns 0 makes curl fail
// with a write error, so the two stop flags are what tells a deliberate end from a real failure.
struct Transfer {
  const Request* request = nullptr;
  long status = 0;
  std::optional<std::string> content_type;
  bool head_done = false;
  bool stopped_after_head = false;
  bool too_large = false;
  std::string body;
};

// Called by curl for each line of the head, including the status line and the blank line that
// closes it. Returning less than the size given aborts the exchange.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (text::ascii_istarts_with(line, "HTTP/")) {
    // A new head (after a 100 Continue, say): only the final one counts.
    t->content_type.reset();
    // Takes the three characters after the first space, so "HTTP/1.1 200 OK" gives 200. A status
    // line without a space gives 0, which later counts as not successful.
    auto sp = line.find(' ');
    t->status =
        sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * n;
  }
  if (trim_header(line).empty()) {
    // The blank line closes an interim 1xx head, and the real one is still to come.
    if (t->status >= 100 && t->status < 200) return size * n;
    t->head_done = true;
    bool ok = t->status >= 200 && t->status <= 299;
    if (!t->request->read_body || !ok) {
      // Set before the abort so that transfer reports kHead instead of curl's write error.
      // Redirects end here too, since a 3xx is outside the 2xx range.
      t->stopped_after_head = true;
      return 0;  // the body is not wanted: end the exchange here
    }
    return size * n;
  }
  // The first Content-Type of a head wins. 13 is the length of "content-type:".
  if (!t->content_type && text::ascii_istarts_with(line, "content-type:"))
    t->content_type = std::string(trim_header(line.substr(13)));
  return size * n;
}

// Checks the cap before appending, so the stored body cannot grow past it. A body of exactly
// body_cap bytes is still accepted.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * n > t->request->body_cap) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

// Prefers curl's detailed message for this exchange and falls back to the general text for the
// code when curl left the buffer empty.
std::string describe(CURLcode rc, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(rc);
}

}  // namespace

std::string backend_address(const std::string& server_url, unsigned port, const char* path) {
  return server_url + ":" + std::to_string(port) + path;
}

// The ordered JSON type keeps the members in the order they are added. Invalid UTF-8 in the
// strings is replaced on output, where the default handler would throw.
std::string chat_body(const std::string& message, const std::string& uid) {
  nlohmann::ordered_json j;
  j["message"] = message;
  j["timeout"] = 120;
  j["uid"] = uid;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sets the stage ahead of each risky step, so an early return already carries the right one. The
// local state handed to curl must stay alive until curl_easy_perform returns.
Exchange transfer(const Request& request) {
  init_curl_once();
  Exchange ex;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    ex.error = "the HTTP client could not be initialised";
    return ex;
  }
  // From here on a bad address counts as a failed send, which check_connection_at answers with
  // "false" and not with an error.
  ex.stage = Exchange::kSendFailed;
  // The URL is passed on as a C string, which would silently end at the NUL.
  if (request.url.find('\0') != std::string::npos) {
    ex.error = "URL contained an unexpected NUL byte";
    return ex;
  }
  // Parsed strictly: no scheme is guessed for "localhost:5550/", and only
  // http and https may be spoken, so an address set by the page can neither
  // read local files (file://) nor talk other protocols to other services.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) {
    ex.stage = Exchange::kClientFailed;
    ex.error = "out of memory";
    return ex;
  }
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK) {
    ex.error = std::string("invalid URL: ") + curl_url_strerror(uc);
    return ex;
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    ex.error = "invalid URL: no scheme";
    return ex;
  }
  // Copied because the string belongs to curl and is released on the next line.
  std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    ex.error = "URL scheme is not allowed: " + scheme_text;
    return ex;
  }

  Transfer t;
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which matters because transfers run on pool
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Loopback hosts are contacted directly even when the environment names a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // curl keeps a pointer to this list without copying it, so it is owned here until the exchange
  // is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (request.json_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // An explicit size lets the body contain NUL bytes. Setting the fields makes this a POST, and
    // curl reads them straight from the request.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
  }

  CURLcode rc = curl_easy_perform(h);
  ex.status = t.status;
  ex.content_type = t.content_type;
  // The order of these tests matters: a deliberate stop also leaves an error in rc, so rc is
  // consulted last for the body.
  if (!t.head_done) {
    ex.stage = Exchange::kSendFailed;
    ex.error = describe(rc, errbuf);
    return ex;
  }
  if (t.stopped_after_head) {
    ex.stage = Exchange::kHead;
    return ex;
  }
  if (t.too_large) {
    ex.stage = Exchange::kBodyFailed;
    // Bytes to MiB: the default cap of 67108864 shifted right by 20 gives 64.
    ex.error = "reply exceeds " + std::to_string(request.body_cap >> 20) + " MiB";
    return ex;
  }
  if (rc != CURLE_OK) {
    ex.stage = Exchange::kBodyFailed;
    ex.error = describe(rc, errbuf);
    return ex;
  }
  ex.stage = Exchange::kDone;
  ex.body = std::move(t.body);
  return ex;
}

// A refused connection, a timeout or a status outside 2xx is a plain "false". Only a client that
// could not be set up is an error. The URL is taken by value because the coroutine outlives the
// call that started it.
asio::awaitable<Answer> check_connection_at(std::string url, long timeout_ms) {
  Request req;
  req.url = std::move(url);
  req.timeout_ms = timeout_ms;
  req.read_body = false;
  auto job = [req] { return transfer(req); };
  auto running = fw::on_blocking_pool(job);
  Exchange ex = co_await std::move(running);
  if (ex.stage == Exchange::kClientFailed) co_return Answer::fail("Client error: " + ex.error);
  bool up = ex.stage != Exchange::kSendFailed && ex.status >= 200 && ex.status <= 299;
  co_return Answer::ok(up ? "true" : "false");
}

// Only a fully read 2xx reply becomes a success. Its text is decoded by its declared charset and
// returned as a JSON string literal, quotes and escapes included.
asio::awaitable<Answer> send_message_to(std::string url, std::string json_body, long timeout_ms) {
  Request req;
  req.url = std::move(url);
  req.json_body = std::move(json_body);
  req.timeout_ms = timeout_ms;
  req.read_body = true;
  auto job = [req = std::move(req)] { return transfer(req); };
  auto running = fw::on_blocking_pool(job);
  Exchange ex = co_await std::move(running);
  switch (ex.stage) {
    case Exchange::kClientFailed: co_return Answer::fail("Failed to create HTTP client: " + ex.error);
    case Exchange::kSendFailed:
      co_return Answer::fail("Cannot connect to Ostrilon backend: " + ex.error + " (is it running?)");
    case Exchange::kHead:
      co_return Answer::fail("Backend error: " + std::to_string(ex.status) + " " +
                             std::string(status_phrase(ex.status)));
    case Exchange::kBodyFailed: co_return Answer::fail("Failed to read response: " + ex.error);
    case Exchange::kDone: break;
  }
  std::string text = charset::decode(ex.body, charset::encoding_from_content_type(ex.content_type));
  co_return Answer::ok(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace ostrilon::backend
