/*
 * Runs every fetch transfer on one loop thread around a curl multi handle, and lets command tasks
 * start, read and cancel transfers from other threads. Those tasks change a request under its own
 * mutex and queue a command wherever curl itself must act; the loop runs the commands, then curl,
 * whose callbacks parse the head and either hand body data to a waiting reader or store it. The
 * request, map and queue mutexes are never held together, so they need no lock order. A request
 * must be created, then sent, and its head delivered, before its body can be read.
 */
#include "http_transfer.hpp"

#include "curl_support.hpp"
#include "runtime.hpp"
#include "text/text.hpp"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace fw {

namespace {

constexpr const char* kUnknownRequest = "unknown fetch request id: ";
constexpr const char* kAlreadySent = "the request was already sent";
constexpr const char* kNoHeadYet = "the response head has not arrived yet";
constexpr const char* kCancelled = "the request was cancelled";
constexpr const char* kStopped = "the fetch bridge has stopped";
constexpr const char* kSendFailed = "error sending request for url (";
constexpr const char* kBodyTooLong = "the response body exceeds the limit of ";
constexpr const char* kBodyEnd = R"({"data":[],"done":true})";

// These statuses carry no body, so deliver_head drops the request once the head is out and
// on_write swallows whatever might still arrive.
bool is_null_body_status(int status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// The reserve is an upper bound: a byte takes at most three digits and a comma, and the fixed text
// with its brackets takes 24 characters. Bytes 1 and 255 become {"data":[1,255],"done":false}.
std::string encode_piece(const std::vector<std::uint8_t>& piece) {
  std::string out;
  out.reserve(piece.size() * 4 + 24);
  out += R"({"data":)";
  text::append_json_bytes(out, piece.data(), piece.size());
  out += R"(,"done":false})";
  return out;
}

}  // namespace

// Defined here because the header only forward-declares CURLU and does not include curl.
void CurluFree::operator()(CURLU* u) const { curl_url_cleanup(u); }

// One fetch from create() to its end. requests_ keeps it reachable by id, while active_ keeps it
// alive as long as curl holds raw pointers into it (the callback argument, the error buffer, the
// body bytes), so it must not be freed before abort() has removed the handle.
struct HttpEngine::Request {
  std::uint64_t rid = 0;
  RequestSpec spec;
  HttpEngine* engine = nullptr;

  // Loop thread only.
  CURL* easy = nullptr;
  // curl uses this list without copying it, so it is freed only after the easy handle is cleaned
  // up.
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  int status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> response_headers;
  // Set by deliver_head and read by the callbacks without the lock; head_delivered is its
  // counterpart for the command tasks.
  bool head_seen = false;

  // Shared with the command tasks, under `m`.
  std::mutex m;
  bool sent = false;
  bool head_delivered = false;
  bool no_body = false;
  bool finished = false;
  bool cancelled = false;
  // True from the moment on_write refuses data until read() has made room; clearing it in read()
  // means each pause is answered by one resume command.
  bool paused = false;
  std::string error;
  std::shared_ptr<Resolver> head_waiter;
  // Pieces and readers are never both non-empty: read() queues a reader only when no piece is
  // stored, and on_write serves a waiting reader before it stores anything.
  std::deque<std::vector<std::uint8_t>> pieces;
  // The sum of the sizes in pieces; data handed straight to a waiting reader is not counted here,
  // though it does count in received.
  std::size_t buffered = 0;
  std::uint64_t received = 0;
  std::deque<std::shared_ptr<Resolver>> readers;
};

// The thread starts last because loop() uses multi_ at once; thread_ is also the last member, so
// the others are already constructed.
HttpEngine::HttpEngine(HttpOptions options, std::shared_ptr<HttpProbe> probe)
    : options_(options), probe_(std::move(probe)) {
  init_curl_once();
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { loop(); });
}

// The order matters: the flag is set before the wakeup so the loop sees it, and the join lets the
// loop detach its remaining transfers before the multi handle goes.
HttpEngine::~HttpEngine() {
  {
    std::lock_guard lk(queue_mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Ids start at 1 and only count up, so a late command for a finished request finds nothing rather
// than a newer request.
std::uint64_t HttpEngine::create(RequestSpec spec) {
  auto r = std::make_shared<Request>();
  r->spec = std::move(spec);
  r->engine = this;
  std::lock_guard lk(map_mutex_);
  r->rid = next_rid_++;
  requests_[r->rid] = r;
  return r->rid;
}

std::shared_ptr<HttpEngine::Request> HttpEngine::find(std::uint64_t rid) {
  std::lock_guard lk(map_mutex_);
  auto it = requests_.find(rid);
  return it == requests_.end() ? nullptr : it->second;
}

void HttpEngine::forget(std::uint64_t rid) {
  std::lock_guard lk(map_mutex_);
  requests_.erase(rid);
}

std::size_t HttpEngine::live_requests() {
  std::lock_guard lk(map_mutex_);
  return requests_.size();
}

// Once stopping_ is set the command is dropped, since the loop will run no more of them; its
// shutdown pass answers the requests it still holds. curl_multi_wakeup may be called from any
// thread and cuts the loop's poll short.
void HttpEngine::post(Command c) {
  {
    std::lock_guard lk(queue_mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(c));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// A negative delta wraps when cast to unsigned, and the addition wraps back: 100 plus (2^64 - 40)
// gives 60. A failed exchange reloads peak, so the loop ends once the peak is at least now.
void HttpEngine::note_buffered(std::int64_t delta) {
  if (!probe_) return;
  std::uint64_t now = probe_->buffered.fetch_add(static_cast<std::uint64_t>(delta)) + static_cast<std::uint64_t>(delta);
  std::uint64_t peak = probe_->peak_buffered.load();
  while (now > peak && !probe_->peak_buffered.compare_exchange_weak(peak, now)) {}
}

// The resolver is stored before the start command is queued, so the loop thread finds it however
// quickly the transfer answers or fails.
void HttpEngine::send(std::uint64_t rid, std::shared_ptr<Resolver> done) {
  auto r = find(rid);
  if (!r) return done->reject(kUnknownRequest + std::to_string(rid));
  {
    std::lock_guard lk(r->m);
    if (r->sent) return done->reject(kAlreadySent);
    r->sent = true;
    r->head_waiter = std::move(done);
  }
  post({Command::kStart, r});
}

// Stored pieces go out first, so a transfer that failed midway still yields what it had received
// before its error is reported. The read that reports the end or the error also forgets the id,
// and a further read is then rejected as unknown.
void HttpEngine::read(std::uint64_t rid, std::shared_ptr<Resolver> done) {
  auto r = find(rid);
  if (!r) return done->reject(kUnknownRequest + std::to_string(rid));
  std::unique_lock lk(r->m);
  if (!r->head_delivered) return done->reject(kNoHeadYet);
  if (!r->pieces.empty()) {
    std::vector<std::uint8_t> piece = std::move(r->pieces.front());
    r->pieces.pop_front();
    r->buffered -= piece.size();
    // With 64 KiB chunks and four of them, the limit is 262144 bytes: a paused transfer with
    // exactly that much unread resumes after a 65536-byte piece leaves, as 196608 is below it.
    bool resume = r->paused && r->buffered < options_.chunk_bytes * options_.max_buffered_chunks;
    if (resume) r->paused = false;
    // Counted under the request's lock, so the probe never sees a piece
    // leave before it was counted in.
    note_buffered(-static_cast<std::int64_t>(piece.size()));
    lk.unlock();
    if (resume) post({Command::kResume, r});
    return done->resolve(encode_piece(piece));
  }
  if (r->finished || r->no_body) {
    std::string error = r->error;
    bool over = r->finished;
    lk.unlock();
    if (over) forget(rid);
    if (!error.empty()) return done->reject(error);
    return done->resolve(kBodyEnd);
  }
  // Nothing is stored and the transfer is still running, so on_write answers this reader with the
  // next data, or finish() with the end or the error.
  r->readers.push_back(std::move(done));
}

// Takes the waiters and the unread data out under the lock and answers after releasing it. An
// unknown id is ignored, so cancelling twice does no harm.
void HttpEngine::cancel(std::uint64_t rid) {
  auto r = find(rid);
  if (!r) return;
  forget(rid);
  std::shared_ptr<Resolver> waiter;
  std::deque<std::shared_ptr<Resolver>> readers;
  std::size_t dropped = 0;
  bool sent;
  {
    std::lock_guard lk(r->m);
    r->cancelled = true;
    waiter = std::move(r->head_waiter);
    readers.swap(r->readers);
    dropped = r->buffered;
    r->pieces.clear();
    r->buffered = 0;
    sent = r->sent;
    note_buffered(-static_cast<std::int64_t>(dropped));
  }
  if (waiter) waiter->reject(kCancelled);
  for (auto& reader : readers) reader->reject(kCancelled);
  // Only the loop thread may detach the handle. The command's reference keeps the request alive
  // until then; if the start is still queued ahead of it, start() sees cancelled and creates no
  // handle.
  if (sent) post({Command::kAbort, r});
}

// ---------------------------------------------------------------------------
// Loop thread.

void HttpEngine::loop() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::deque<Command> commands;
    {
      std::lock_guard lk(queue_mutex_);
      if (stopping_) break;
      // Taking the whole queue at once keeps the mutex free while curl runs its callbacks, so
      // other threads can go on posting.
      commands.swap(queue_);
    }
    for (Command& c : commands) {
      switch (c.kind) {
        case Command::kStart: start(c.request); break;
        case Command::kResume:
          // Resuming hands curl's held-back data to on_write right here.
          if (c.request->easy) curl_easy_pause(c.request->easy, CURLPAUSE_CONT);
          break;
        case Command::kAbort: abort(*c.request); break;
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      // This copy keeps the request alive, because finish() erases it from active_.
      std::shared_ptr<Request> r = it->second;
      finish(*r, msg->data.result);
    }
    // A wakeup sent before this call is not lost: it makes the next poll return at once, so a
    // command posted during the perform does not wait out the 1000 ms.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Shutting down: nothing waits forever on a bridge that is gone.
  std::vector<std::shared_ptr<Request>> all;
  // Copied first because abort() erases from active_. A request that is also in requests_ appears
  // twice; its second turn finds no handle and no waiters.
  for (auto& [easy, r] : active_) all.push_back(r);
  {
    std::lock_guard lk(map_mutex_);
    for (auto& [rid, r] : requests_) all.push_back(r);
    requests_.clear();
  }
  for (auto& r : all) {
    abort(*r);
    std::shared_ptr<Resolver> waiter;
    std::deque<std::shared_ptr<Resolver>> readers;
    {
      std::lock_guard lk(r->m);
      r->cancelled = true;
      waiter = std::move(r->head_waiter);
      readers.swap(r->readers);
    }
    if (waiter) waiter->reject(kStopped);
    for (auto& reader : readers) reader->reject(kStopped);
  }
}

void HttpEngine::start(const std::shared_ptr<Request>& rp) {
  Request& r = *rp;
  {
    std::lock_guard lk(r.m);
    if (r.cancelled) return;
  }
  CURL* e = curl_easy_init();
  if (!e) {
    r.easy = nullptr;
    finish(r, CURLE_FAILED_INIT);
    return;
  }
  r.easy = e;
  // curl works from this handle during the transfer rather than a copy, so the spec must keep it
  // alive until the handle is cleaned up.
  curl_easy_setopt(e, CURLOPT_CURLU, r.spec.parsed.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   r.spec.connect_timeout_ms > 0 ? r.spec.connect_timeout_ms : options_.connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(options_.chunk_bytes));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // decode what we can, like a browser
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpEngine::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpEngine::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);

  const std::string& method = r.spec.method;
  const bool has_body = r.spec.body.has_value();
  bool has_content_type = false;
  for (const auto& [name, value] : r.spec.headers) {
    if (strcasecmp(name.c_str(), "content-type") == 0) has_content_type = true;
    // curl drops a header given as "Name:"; "Name;" is how it sends an empty one.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    r.header_list = curl_slist_append(r.header_list, line.c_str());
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies and a
  // form content type to every body; the page asked for neither.
  r.header_list = curl_slist_append(r.header_list, "Expect:");
  if (!has_content_type) r.header_list = curl_slist_append(r.header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.header_list);

  static const char kEmpty[] = "";
  // curl does not copy the body, so the bytes must stay in the spec for the whole transfer. An
  // empty body points at kEmpty because a null pointer would make curl ask a read callback for
  // data.
  auto set_body = [&](const std::vector<std::uint8_t>* bytes) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes ? bytes->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     bytes && !bytes->empty() ? reinterpret_cast<const char*>(bytes->data()) : kEmpty);
  };
  if (method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !has_body) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // A POST or PUT without a body still says "Content-Length: 0", as a
    // browser's does; other methods without a body send no length at all.
    if (has_body)
      set_body(&*r.spec.body);
    else if (method == "POST" || method == "PUT")
      set_body(nullptr);
    // Setting the post fields turns the request into a POST, so any other method needs its own
    // name put back. A PUT with a body is sent as a POST named PUT, while a DELETE without one is
    // a plain request with only the name changed.
    if (method != "POST" || !has_body) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  }

  // Registered before curl gets the handle, so that finish() can undo both if adding it fails.
  active_[e] = rp;
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) finish(r, CURLE_FAILED_INIT);
}

// The caller keeps its own reference: dropping the transfer from `active_`
// may release the last other one.
void HttpEngine::abort(Request& r) {
  if (!r.easy) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), r.easy);
  curl_easy_cleanup(r.easy);
  active_.erase(r.easy);
  r.easy = nullptr;
  curl_slist_free_all(r.header_list);
  r.header_list = nullptr;
}

// Ends a transfer on the loop thread, whether it succeeded, failed or never got a handle.
// Detaching it first means no callback can run while the result is handed out.
void HttpEngine::finish(Request& r, int code) {
  abort(r);
  bool deliver = false;
  {
    std::lock_guard lk(r.m);
    // An error already set, such as the body limit from on_write, is kept, because curl would
    // report that stop only as a write error.
    if (code != CURLE_OK && r.error.empty() && !r.cancelled) {
      std::string detail = r.errbuf[0] ? std::string(r.errbuf) : curl_easy_strerror(static_cast<CURLcode>(code));
      r.error = kSendFailed + r.spec.url + "): " + detail;
    }
    // A response without a blank line after its head (or none at all) still
    // answers the page once the transfer is over.
    deliver = code == CURLE_OK && !r.head_delivered && !r.cancelled;
  }
  if (deliver) deliver_head(r);

  std::shared_ptr<Resolver> waiter;
  std::deque<std::shared_ptr<Resolver>> readers;
  std::string error;
  bool drop = false;
  {
    std::lock_guard lk(r.m);
    r.finished = true;
    error = r.error;
    if (!r.head_delivered) waiter = std::move(r.head_waiter);
    readers.swap(r.readers);
    // Forget the request only if nobody has to come back for it: whoever was waiting gets the
    // outcome now. Otherwise it stays known so that later reads can fetch the remaining pieces and
    // then the end or the error.
    drop = waiter != nullptr || !readers.empty() || r.no_body || r.cancelled;
  }
  if (drop) forget(r.rid);
  if (waiter) waiter->reject(error.empty() ? kCancelled : error);
  for (auto& reader : readers) {
    if (!error.empty())
      reader->reject(error);
    else
      reader->resolve(kBodyEnd);
  }
}

// Runs on the loop thread and answers send() with the head. It is reached from the blank line
// after the headers, from the first body data, or from finish() when neither came.
void HttpEngine::deliver_head(Request& r) {
  if (r.status == 0 && r.easy) {
    long code = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
    r.status = static_cast<int>(code);
  }
  r.head_seen = true;
  Json headers = Json::array();
  for (const auto& [name, value] : r.response_headers) headers.push_back(Json::array({name, value}));
  Json head = {{"headers", std::move(headers)},
               {"rid", r.rid},
               {"status", r.status},
               {"statusText", r.status_text},
               {"url", r.spec.url}};
  std::shared_ptr<Resolver> waiter;
  {
    std::lock_guard lk(r.m);
    // Set before the waiter is answered, so a read issued as soon as the page has the head is not
    // rejected as too early.
    r.head_delivered = true;
    r.no_body = is_null_body_status(r.status) || r.spec.method == "HEAD";
    waiter = std::move(r.head_waiter);
  }
  // The page reads no body for these, so the bridge holds nothing for them
  // from here on; the transfer itself ends on its own.
  if (r.no_body) forget(r.rid);
  // Header values need not be valid UTF-8, and a strict dump would throw on them; the replace
  // handler substitutes the bad bytes instead.
  if (waiter) waiter->resolve(head.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// curl calls this once per header line. Returning anything but the full length would make curl
// fail the transfer.
std::size_t HttpEngine::on_header(char* data, std::size_t size, std::size_t n, void* user) {
  Request& r = *static_cast<Request*>(user);
  const std::size_t len = size * n;
  if (r.head_seen) return len;  // trailers come this way too; the page never sees them
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    // A new head begins (after an interim 1xx answer, the final one).
    r.response_headers.clear();
    r.status = 0;
    r.status_text.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      std::size_t k = 0;
      // At most three digits are read: "HTTP/1.1 404 Not Found" gives 404 and the text "Not
      // Found", while "HTTP/2 200" gives 200 and leaves the text empty.
      for (; k < rest.size() && k < 3 && rest[k] >= '0' && rest[k] <= '9'; ++k) code = code * 10 + (rest[k] - '0');
      r.status = code;
      if (k < rest.size()) r.status_text = std::string(trim_header(rest.substr(k)));
    }
  } else if (line.empty()) {
    // An interim answer such as 100 or 103 is followed by another head, so its blank line delivers
    // nothing. 101 is final, as no further HTTP head comes after it.
    bool interim = r.status >= 100 && r.status < 200 && r.status != 101;
    if (!interim) r.engine->deliver_head(r);
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!r.response_headers.empty()) {
      r.response_headers.back().second += ' ';
      r.response_headers.back().second += trim_header(line);
    }
  } else {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
      r.response_headers.emplace_back(std::string(trim_header(line.substr(0, colon))),
                                      std::string(trim_header(line.substr(colon + 1))));
  }
  return len;
}

// Body data arrives here on the loop thread, already decoded by curl. Returning 0 makes curl end
// the transfer with an error, which then reaches finish().
std::size_t HttpEngine::on_write(char* data, std::size_t size, std::size_t n, void* user) {
  Request& r = *static_cast<Request*>(user);
  HttpEngine& engine = *r.engine;
  const std::size_t len = size * n;
  if (!r.head_seen) engine.deliver_head(r);

  std::unique_lock lk(r.m);
  if (r.cancelled) return 0;
  if (r.no_body) return len;
  if (r.received + len > engine.options_.max_body_bytes) {
    r.error = kBodyTooLong + std::to_string(engine.options_.max_body_bytes) + " bytes";
    return 0;
  }
  if (r.pieces.empty() && !r.readers.empty()) {
    // Someone is already waiting: hand the data straight over. The encoding
    // runs on a worker so this thread goes back to the network at once.
    std::shared_ptr<Resolver> reader = std::move(r.readers.front());
    r.readers.pop_front();
    r.received += len;
    lk.unlock();
    std::vector<std::uint8_t> piece(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + len);
    asio::post(Runtime::shared().workers(),
               [reader = std::move(reader), piece = std::move(piece)] { reader->resolve(encode_piece(piece)); });
    return len;
  }
  // Checked before the new data is added, so the stored amount can pass the limit by up to one
  // write. Nothing has been counted yet, so data offered again after a pause is not counted twice.
  if (r.buffered >= engine.options_.chunk_bytes * engine.options_.max_buffered_chunks) {
    // curl keeps this data and offers it again once the page has read.
    r.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  // Small writes are merged while the piece stays within chunk_bytes: with 65536, a piece of 40000
  // takes 16000 more, but one of 50000 does not and a new piece begins.
  if (!r.pieces.empty() && r.pieces.back().size() + len <= engine.options_.chunk_bytes) {
    r.pieces.back().insert(r.pieces.back().end(), bytes, bytes + len);
  } else {
    r.pieces.emplace_back(bytes, bytes + len);
  }
  r.buffered += len;
  r.received += len;
  engine.note_buffered(static_cast<std::int64_t>(len));
  lk.unlock();
  return len;
}

}  // namespace fw
