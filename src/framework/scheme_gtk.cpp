// The app's URL scheme: the embedded assets, and the core's side channel for
// large texts (parked answers out, uploaded arguments in).
#include "app_gtk.hpp"
#include "assets.hpp"
#include "runtime.hpp"

#include <asio/post.hpp>

#include <deque>

namespace fw {

namespace {

using SchemeRequest = GRef<WebKitURISchemeRequest>;

// Uploads that carried a wrong key are held unanswered: the page learns
// nothing, and only past this many is the oldest let go, so a flood cannot
// grow the host without bound. Main thread only.
constexpr std::size_t kHeldUploads = 4096;
std::deque<SchemeRequest> g_unanswered_uploads;

void never_answer(WebKitURISchemeRequest* req) {
  g_unanswered_uploads.push_back(add_ref(req));
  if (g_unanswered_uploads.size() > kHeldUploads) g_unanswered_uploads.pop_front();
}

void finish(WebKitURISchemeRequest* req, GBytes* bytes, const char* type, bool no_store) {
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_content_type(resp.get(), type);
  webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
  // Also as a header, so the page's fetch sees the type on the Response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// Answers a scheme request with `text`, which the stream reads in place.
// Giving megabytes back to the allocator can take milliseconds, so a large
// text is freed on the blocking pool once WebKit lets go of it.
void finish_with_text(WebKitURISchemeRequest* req, std::unique_ptr<std::string> text, const char* type) {
  auto* owned = text.release();
  GBytes* b = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer v) {
        auto* t = static_cast<std::string*>(v);
        if (t->size() <= kParkAbove) {
          delete t;
          return;
        }
        asio::post(Runtime::shared().blocking(), [t]() { delete t; });
      },
      owned);
  finish(req, b, type, true);
  g_bytes_unref(b);
}

void finish_not_found(WebKitURISchemeRequest* req) {
  GRef<GInputStream> stream(g_memory_input_stream_new());
  GRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), 0));
  webkit_uri_scheme_response_set_status(resp.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(resp.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::optional<std::string_view> header(WebKitURISchemeRequest* req, const std::string& name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* v = headers ? soup_message_headers_get_one(headers, name.c_str()) : nullptr;
  if (!v) return std::nullopt;
  return std::string_view(v);
}

void on_side_channel(GtkApp& app, WebKitURISchemeRequest* req, std::string_view id) {
  ChannelCore& core = app.channel();
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  const char* page = app.view() ? webkit_web_view_get_uri(app.view()) : nullptr;
  SideRequest request;
  request.method = method ? method : "GET";
  request.id = id;
  request.key = header(req, core.names().key_header);
  request.own_page = core.own_page_request(webkit_uri_scheme_request_get_web_view(req) == app.view(), page ? page : "",
                                           header(req, "Origin"));
  SideDecision decision = core.side_request(request);
  switch (decision.action) {
    case SideAction::kNotFound: finish_not_found(req); return;
    case SideAction::kHold: never_answer(req); return;
    case SideAction::kServe: finish_with_text(req, std::move(decision.text), "application/octet-stream"); return;
    case SideAction::kReadUpload: break;
  }
  GRef<GInputStream> body;
  if (GInputStream* b = webkit_uri_scheme_request_get_http_body(req)) body = GRef<GInputStream>(b);
  // The body is read off the main loop; only the short answer comes back.
  asio::post(Runtime::shared().blocking(),
             [&core, req = add_ref(req), body = std::make_shared<GRef<GInputStream>>(std::move(body)),
              id = std::string(id)]() mutable {
               std::string piece;
               bool ok = true;
               if (*body) {
                 char buf[1 << 16];
                 for (;;) {
                   gssize n = g_input_stream_read(body->get(), buf, sizeof buf, nullptr, nullptr);
                   if (n < 0) ok = false;
                   if (n <= 0) break;
                   piece.append(buf, static_cast<std::size_t>(n));
                 }
                 body->reset();
               }
               std::shared_ptr<std::string> answer = core.finish_upload(id, std::move(piece), ok);
               auto held = std::make_shared<SchemeRequest>(std::move(req));
               run_on_main([held, answer]() {
                 if (answer)
                   finish_with_text(held->get(), std::make_unique<std::string>(std::move(*answer)), "text/plain");
                 else
                   finish_not_found(held->get());
                 held->reset();
               });
             });
}

void on_scheme(WebKitURISchemeRequest* req, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  const char* path_c = webkit_uri_scheme_request_get_path(req);
  std::string_view path = path_c ? path_c : "";
  if (auto id = ChannelCore::side_path(path)) {
    on_side_channel(app, req, *id);
    return;
  }
  AssetLookup found;
  if (app.context().assets) {
    found = lookup_asset(*app.context().assets, path);
  } else {
    found.error = "asset not found: " + std::string(path);
  }
  if (!found.found) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, found.error.c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  auto* bytes = new std::vector<uint8_t>(std::move(found.bytes));
  GBytes* b = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer v) { delete static_cast<std::vector<uint8_t>*>(v); }, bytes);
  finish(req, b, content_type_for(found.key).c_str(), false);
  g_bytes_unref(b);
}

}  // namespace

void register_scheme(WebKitWebContext* web, GtkApp& app) {
  const std::string& scheme = app.channel().names().scheme;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Secure, so the page gets Web Crypto and other secure-context APIs; CORS
  // enabled, so module scripts and fetches of our own origin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &on_scheme, &app, nullptr);
}

}  // namespace fw
