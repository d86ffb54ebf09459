#pragma once

// The fill-in round trip. An expansion whose snippet has fields for the
// user is parked under a fresh request id, the fill-in window is shown with
// the request, and the expansion goes on when the form comes back: the
// submitted values are put into the stored template and the result is
// queued on the executor (to be pasted, or only copied).
//
// The parked expansions wait at most 300 whole seconds: each new request
// sweeps out older ones, so a form left open too long answers nothing.
// Safe from any thread: the executor thread asks for forms, the command
// threads answer and cancel them.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fillin_core/pending.h"
#include "fillin_core/types.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/windows/fillin_window.h"
#include "tvl_models/config.h"

namespace shell {
class App;
}

namespace tavrel_lib::keyboard::executor {

// What the executor hands over when an expansion needs the form (its
// internals).
struct FillInHandoff;

// What the round trip reaches outside itself. Every port but `now` is
// required.
struct FillInPorts {
  // The application the window belongs to; null while there is none.
  std::function<shell::App*()> app;
  // The executor's queue.
  std::function<void(ExecutorAction)> send_action;
  // The clipboard's text when the form is answered.
  std::function<std::optional<std::string>()> clipboard_text;
  // Records the application the user is typing in, before the window takes
  // the keyboard.
  std::function<void()> save_last_window;
  // The monotonic clock of the parked requests. Default: the steady clock.
  fillin_core::pending::NowFn now;
};

class FillInFlow {
 public:
  // Throws std::invalid_argument when a required port is empty.
  explicit FillInFlow(FillInPorts ports);

  // Parks the expansion and shows the form when the content has a field for
  // the user or a date token; true when the form took the expansion over,
  // false when the caller should expand the content as it is.
  bool show_fillin_if_needed(const FillInHandoff& handoff);

  // Sweeps out requests that waited more than 300 whole seconds.
  void cleanup_expired_fillins();

  // Shows the window and hands it `request`: at once when the window
  // existed, or when its page reports ready when it was only just made.
  void emit_fillin_request(fillin_core::FillInRequest request, std::string_view position, bool copy_only);

  // Forgets a request the user closed; an unknown id changes nothing.
  void cancel_pending_fillin(const std::string& request_id);

  // A submitted form: takes its request (a request is answered once) and
  // queues its output, pasted or copied as the request was made. The
  // error names a request that is not waiting; nothing is queued then.
  // `config` is the settings as read when the form was submitted.
  std::expected<void, fillin_core::pending::NoPendingFillIn> handle_fillin_response(
      fillin_core::FillInResponse response, tvl_models::Config config);
  // The same, always to the clipboard only: an abbreviation typed for the
  // request stays where it is.
  std::expected<void, fillin_core::pending::NoPendingFillIn> handle_fillin_response_copy_only(
      fillin_core::FillInResponse response, tvl_models::Config config);

  // The page of a just-made window is listening: emits the request parked
  // for it, if any. False when there was none.
  bool emit_pending_fillin_request(shell::App& app);

  fillin_core::pending::PendingFillIns& pending() { return pending_; }

 private:
  std::expected<void, fillin_core::pending::NoPendingFillIn> respond(fillin_core::FillInResponse response,
                                                                     tvl_models::Config config, bool force_copy);

  FillInPorts ports_;
  fillin_core::pending::PendingFillIns pending_;
  windows::fillin::ParkedRequest parked_;
};

}  // namespace tavrel_lib::keyboard::executor
