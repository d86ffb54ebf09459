#pragma once

// The native side of a page's call: the message the bridge script posts,
// and the answer kept until the command that serves it is done.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answer_parts.h"
#include "held_answers.h"
#include "shell/backend.h"

namespace shell::gtk {

// Keeps a pending answer alive until it is sent, and releases it on the
// main thread even when the answer never comes (the loop ended). The command
// runs on a worker, whose copies of the pointer may be the last to go: the
// JavaScript context must not be released there, as the engine is not safe
// off its own thread (releasing it from a worker crashed the page's engine
// later, on the main thread).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Where a large answer is kept for the page to fetch; empty for pages not
  // served by the application, which cannot fetch from its scheme.
  std::weak_ptr<HeldAnswers> held;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<HeldAnswers> h)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), held(std::move(h)) {}
  ~PendingReply() {
    if (g_main_context_is_owner(g_main_context_default())) {
      release(reply, context);
      return;
    }
    struct Held {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Held> kept(static_cast<Held*>(data));
          release(kept->reply, kept->context);
          return G_SOURCE_REMOVE;
        },
        new Held{reply, context});
  }
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // True when the answer `text` goes to the page by a fetch; any thread.
  bool fetched(const std::string& text) const {
    return (text.size() >= HeldAnswers::kFromBytes || is_bytes_answer(text)) && !held.expired();
  }

  // The answer crosses to the page as its JSON text, which the bridge script
  // parses there: building it as a value tree here and copying that tree to
  // the page's process took seconds of the main loop for a list of
  // thousands of records, where a string is one copy. A text `ascii` (see
  // `make_ascii_json`) becomes the engine's string of single bytes in one
  // pass; any other is read as UTF-8 into two-byte characters, some five
  // times slower, which held the main loop for milliseconds a big answer.
  // A large answer is held for the page to fetch (see `HeldAnswers`): the
  // port carries only where.
  // `parts`: where a fetched list may be cut (see `list_parts`).
  void answer(CommandResult result, bool ascii = false, std::string parts = {}) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    const bool raw = is_bytes_answer(*result);
    if (fetched(*result)) {
      if (const auto answers = held.lock()) {
        if (raw) result->erase(0, kBytesAnswer.size());
        const std::string at = std::string(kAppOrigin) +
                               answers->hold({.text = std::move(*result), .parts = std::move(parts), .bytes = raw});
        JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* where = jsc_value_new_string(context, at.c_str());
        jsc_value_object_set_property(value, "answerAt", where);
        if (raw) {
          JSCValue* marked = jsc_value_new_boolean(context, TRUE);
          jsc_value_object_set_property(value, "bytes", marked);
          g_object_unref(marked);
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(where);
        g_object_unref(value);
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
};

// What the bridge script posts: {token, cmd, args}. The arguments stay the
// JSON text the page's engine writes; the command's reader parses them once.
struct PageMessage {
  std::string token;
  std::string command;
  std::string args;
};

// None for anything but an object with a string token and command, and
// arguments that are absent or have a JSON form.
std::optional<PageMessage> read_message(JSCValue* value);

// Whether `url` is one of the application's own pages.
bool is_local_url(std::string_view url);

}  // namespace shell::gtk
