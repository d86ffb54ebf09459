#pragma once

// The native side of a page's call: the message the bridge script posts,
// and the answer kept until it is sent back to the page that asked.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "held_answers.h"
#include "page_bytes.h"
#include "shell/backend.h"

namespace shell::gtk {

class BackendLink;

// True for an address of the application's own pages.
bool is_local_url(std::string_view url);

// Whether `url` names the document at `shown` (empty: none), a move to
// another fragment of it at most.
bool same_document(std::string_view url, std::string_view shown);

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

// Keeps a pending answer alive until it is sent, and releases it on the
// main thread even when the answer never comes (the loop ended). The command
// runs on a worker, whose copies of the pointer may be the last to go: the
// JavaScript context must not be released there, as the engine is not safe
// off its own thread (releasing it from a worker crashed the page's engine
// later, on the main thread).
struct PendingReply : std::enable_shared_from_this<PendingReply> {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // The view of the page that asked, which a byte answer is sent to.
  WebKitWebView* view;
  // Where a large answer is kept for the page to fetch; empty for pages not
  // served by the application, which cannot fetch from its scheme.
  std::weak_ptr<HeldAnswers> held;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, WebKitWebView* v, std::weak_ptr<HeldAnswers> h);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // True when the answer `text` goes to the page by a fetch; any thread.
  bool fetched(const std::string& text) const;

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
  // `file`: the file of a byte answer (see page_bytes.h).
  void answer(CommandResult result, bool ascii = false, std::string parts = {},
              std::shared_ptr<const PageBytesFile> file = nullptr);

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view);
  std::string view_uri() const;
  // Answers {<name>: <place>}, with "bytes": true for a byte answer.
  void return_place(const char* name, const std::string& place, bool bytes);
  // A byte answer goes into the page that asked in one message, and the
  // reply names it there (see page_bytes.h); a page that cannot take it so
  // fetches it from the application's scheme, as a large answer.
  void send_bytes(std::string answer, std::shared_ptr<const PageBytesFile> file);
};

// The page a message came from: its web view, the token its bridge posts
// with, its label, who it is and where its large answers wait.
struct MessageSource {
  WebKitWebView* view = nullptr;
  std::string_view token;
  std::string_view label;
  CallOrigin origin;
  std::shared_ptr<HeldAnswers> answers;
};

// Serves the message `value` the bridge of `from` posted, answered through
// `reply`: one without the page's token is refused, any other call goes to
// the host through `link` and its answer back to the page. Main thread.
void serve_page_message(JSCValue* value, WebKitScriptMessageReply* reply, const MessageSource& from,
                        const std::shared_ptr<BackendLink>& link);

}  // namespace shell::gtk
