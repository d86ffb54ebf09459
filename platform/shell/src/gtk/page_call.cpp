#include "page_call.h"

#include <gtk/gtk.h>

#include "answer_parts.h"
#include "ascii_answer.h"
#include "gtk_backend.h"
#include "orvane_utils/log.h"
#include "shell/context.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kPageCallTarget = "shell::gtk";

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(
      jsc_value_object_get_property(object, name), &g_object_unref);
  if (value == nullptr || !jsc_value_is_string(value.get())) return std::nullopt;
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), &g_free);
  if (text == nullptr) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

bool is_local_url(std::string_view url) {
  const std::string base(kAppOrigin);
  return url == base || url.starts_with(base + "/") || url.starts_with(base + "?") ||
         url.starts_with(base + "#");
}

bool same_document(std::string_view url, std::string_view shown) {
  const auto before_fragment = [](std::string_view u) { return u.substr(0, u.find('#')); };
  return !shown.empty() && before_fragment(url) == before_fragment(shown);
}

std::optional<PageMessage> read_message(JSCValue* value) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  auto token = string_property(value, "token");
  auto command = string_property(value, "cmd");
  if (!token || !command) return std::nullopt;
  PageMessage message{std::move(*token), std::move(*command), "{}"};
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> args(
      jsc_value_object_get_property(value, "args"), &g_object_unref);
  if (args != nullptr && !jsc_value_is_undefined(args.get())) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(args.get(), 0), &g_free);
    if (text == nullptr) return std::nullopt;
    message.args = text.get();
  }
  return message;
}

PendingReply::PendingReply(WebKitScriptMessageReply* r, JSCContext* c, WebKitWebView* v,
                           std::weak_ptr<HeldAnswers> h)
    : reply(webkit_script_message_reply_ref(r)),
      context(JSC_CONTEXT(g_object_ref(c))),
      view(WEBKIT_WEB_VIEW(g_object_ref(v))),
      held(std::move(h)) {}

PendingReply::~PendingReply() {
  if (g_main_context_is_owner(g_main_context_default())) {
    release(reply, context, view);
    return;
  }
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    WebKitWebView* view;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Held> kept(static_cast<Held*>(data));
        release(kept->reply, kept->context, kept->view);
        return G_SOURCE_REMOVE;
      },
      new Held{reply, context, view});
}

void PendingReply::release(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view) {
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
  g_object_unref(view);
}

bool PendingReply::fetched(const std::string& text) const {
  return (text.size() >= HeldAnswers::kFromBytes || is_bytes_answer(text)) && !held.expired();
}

void PendingReply::answer(CommandResult result, bool ascii, std::string parts,
                          std::shared_ptr<const PageBytesFile> file) {
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    return;
  }
  const bool raw = is_bytes_answer(*result);
  if (raw && file && !held.expired() && is_local_url(view_uri())) {
    send_bytes(std::move(*result), std::move(file));
    return;
  }
  if (fetched(*result)) {
    if (const auto answers = held.lock()) {
      if (raw) result->erase(0, kBytesAnswer.size());
      const std::string at = std::string(kAppOrigin) +
                             answers->hold({.text = std::move(*result), .parts = std::move(parts), .bytes = raw});
      return_place("answerAt", at, raw);
      return;
    }
  }
  // Bytes cross only by a fetch; as a string they would arrive cut at
  // their first NUL.
  if (raw) {
    webkit_script_message_reply_return_error_message(reply, "the page cannot receive a byte answer");
    return;
  }
  const std::string_view text =
      result->empty() ? std::string_view("null") : std::string_view(*result);
  JSCValue* value = nullptr;
  if (ascii) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {
    value = jsc_value_new_string(context, text.data());
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

std::string PendingReply::view_uri() const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

void PendingReply::return_place(const char* name, const std::string& place, bool bytes) {
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* where = jsc_value_new_string(context, place.c_str());
  jsc_value_object_set_property(value, name, where);
  if (bytes) {
    JSCValue* marked = jsc_value_new_boolean(context, TRUE);
    jsc_value_object_set_property(value, "bytes", marked);
    g_object_unref(marked);
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(where);
  g_object_unref(value);
}

void PendingReply::send_bytes(std::string answer, std::shared_ptr<const PageBytesFile> file) {
  auto kept = std::make_shared<const std::string>(std::move(answer));
  const std::string id = random_token();
  send_page_bytes(view, id, *file, [self = shared_from_this(), kept, id](bool taken) {
    if (taken) {
      self->return_place("bytesIn", id, true);
      return;
    }
    orvane_utils::log::warn(kPageCallTarget, "[Bridge] {} took no byte answer in one message: it fetches it",
                            self->view_uri());
    const auto answers = self->held.lock();
    if (!answers) {
      webkit_script_message_reply_return_error_message(self->reply, "the page cannot receive a byte answer");
      return;
    }
    const std::string at = std::string(kAppOrigin) +
                           answers->hold({.text = kept->substr(kBytesAnswer.size()), .bytes = true});
    self->return_place("answerAt", at, true);
  });
}

void serve_page_message(JSCValue* value, WebKitScriptMessageReply* reply, const MessageSource& from,
                        const std::shared_ptr<BackendLink>& link) {
  auto pending = std::make_shared<PendingReply>(
      reply, jsc_value_get_context(value), from.view,
      from.origin.local ? std::weak_ptr<HeldAnswers>(from.answers) : std::weak_ptr<HeldAnswers>());
  auto message = read_message(value);
  if (!message || message->token != from.token) {
    orvane_utils::log::warn(kPageCallTarget, "[Bridge] dropped a message without the page's token in {}",
                            from.label);
    pending->answer(std::unexpected(std::string("not allowed")));
    return;
  }
  // The host moves the command off the main loop before it runs; only the
  // answer comes back here, made ASCII where it ran unless it is fetched,
  // and a long list that is fetched cut into parts there.
  link->page_call(from.origin, message->command, message->args, [pending, link](CommandResult result) {
    const bool fetched = result.has_value() && pending->fetched(*result);
    const bool ascii = result.has_value() && !fetched && make_ascii_json(*result);
    const bool raw = fetched && is_bytes_answer(*result);
    // Bytes are no list: looking for one copied them whole first.
    std::string parts = fetched && !raw ? list_parts(*result) : std::string();
    std::shared_ptr<const PageBytesFile> file =
        raw ? std::make_shared<const PageBytesFile>(std::string_view(*result).substr(kBytesAnswer.size())) : nullptr;
    link->post([pending, result = std::move(result), ascii, parts = std::move(parts), file]() mutable {
      pending->answer(std::move(result), ascii, std::move(parts), std::move(file));
    });
  });
}

}  // namespace shell::gtk
