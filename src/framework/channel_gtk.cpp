// Script messages from the page's bridge into the channel core, and the
// core's replies back to WebKit on the main thread.
#include "app_gtk.hpp"
#include "framework/page_scripts.hpp"  // generated from scripts/*.js

#include <deque>

namespace fw {

namespace {

using Reply = Held<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Replies of calls that carried a wrong key. WebKit settles a call whose
// reply is released, so they are held instead and the caller waits forever;
// only past this many is the oldest let go, so a flood cannot grow the host
// without bound. Main thread only.
constexpr std::size_t kHeldReplies = 4096;
std::deque<Reply> g_unanswered;

void never_answer(WebKitScriptMessageReply* reply) {
  g_unanswered.emplace_back(webkit_script_message_reply_ref(reply));
  if (g_unanswered.size() > kHeldReplies) g_unanswered.pop_front();
}

// The text property `name` of the message, or nullopt when it is absent or
// not a text.
std::optional<std::string> text_field(JSCValue* obj, const char* name) {
  GRef<JSCValue> v(jsc_value_object_get_property(obj, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  // As bytes, not a C string: a NUL inside must not cut the text short
  // ("read_file\0" is no command name, and a key with a tail is no key).
  GBytes* bytes = jsc_value_to_string_as_bytes(v.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// Answers one page call. The reply object belongs to the main thread, so the
// reply hops there; a call dropped unanswered (its task ended without an
// answer) lets WebKit settle it rather than keep it forever.
class ReplyResolver : public EnvelopeResolver {
 public:
  ReplyResolver(WebKitScriptMessageReply* reply, JSCContext* ctx, ParkedTexts& parked)
      : EnvelopeResolver(parked), reply_(webkit_script_message_reply_ref(reply)), ctx_(add_ref(ctx)) {}

  ~ReplyResolver() override {
    if (take_turn()) post(nullptr);  // release without answering
  }

 protected:
  void deliver(std::string reply) override { post(std::make_unique<std::string>(std::move(reply))); }

 private:
  struct Job {
    Reply reply;
    GRef<JSCContext> ctx;
    std::unique_ptr<std::string> text;  // null: release only
  };

  // Called once (the first answer, or the release): the references move
  // into the job, so the last of them is always dropped on the main thread.
  void post(std::unique_ptr<std::string> text) {
    auto* job = new Job{std::move(reply_), std::move(ctx_), std::move(text)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          if (j->text) {
            GRef<JSCValue> v(jsc_value_new_string(j->ctx.get(), j->text->c_str()));
            webkit_script_message_reply_return_value(j->reply.get(), v.get());
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  Reply reply_;
  GRef<JSCContext> ctx_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  PageMessage message;
  if (jsc_value_is_object(msg)) message.key = text_field(msg, "key");
  if (!app.channel().admits(message)) {
    never_answer(reply);
    return TRUE;
  }
  message.cmd = text_field(msg, "cmd");
  message.args = text_field(msg, "args");
  message.raw = text_field(msg, "raw");
  message.args_ref = text_field(msg, "argsRef");
  message.raw_ref = text_field(msg, "rawRef");
  auto resolver = std::make_shared<ReplyResolver>(reply, jsc_value_get_context(msg), app.channel().answers());
  app.channel().dispatch(std::move(message), app.showing_own_page(), std::move(resolver));
  return TRUE;
}

}  // namespace

void connect_channel(WebKitUserContentManager* ucm, GtkApp& app) {
  const ChannelNames& names = app.channel().names();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, names.message_handler.c_str(), nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + names.message_handler).c_str(),
                   G_CALLBACK(&on_message), &app);
  // The bridge and its key go into the top frame of our own origin only:
  // subframes (previews of user documents) and other origins get neither.
  std::string allow = names.origin() + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
#ifdef FW_AUTOMATION
  // End-to-end tests fail on any uncaught error of the page, so the probe
  // goes in first.
  std::string probe = call_script(page_script::page_errors, "{}");
  WebKitUserScript* probe_script =
      webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, probe_script);
  webkit_user_script_unref(probe_script);
#endif
  std::string source = app.channel().page_script();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace fw
