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

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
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
  // Runs `task` once `delay` has passed, on any thread. Empty: keys held for
  // a form are given back at once.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> run_later;
  // The form's window has the keyboard. Empty: taken to have it.
  std::function<bool()> form_focused;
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

  // The form of `request_id` is on screen with its first field focused:
  // the keys the user typed on after the abbreviation are given back as
  // soon as its window has the keyboard, so they land in that field.
  void form_shown(const std::string& request_id);

  // The longest the user's keys wait for a form: one that never comes must
  // not keep the keyboard.
  static constexpr std::chrono::milliseconds kFormHoldLimit{5000};

  fillin_core::pending::PendingFillIns& pending() { return pending_; }

 private:
  std::expected<void, fillin_core::pending::NoPendingFillIn> respond(fillin_core::FillInResponse response,
                                                                     tvl_models::Config config, bool force_copy);

  struct HeldKeys;
  // Holds the user's keys for the form of `request_id` (giving back any
  // held for an earlier form) until it is shown, answered, closed or the
  // limit passes.
  void hold_for_form(std::shared_ptr<keyhook::KeyHold> hold, const std::string& request_id);

  FillInPorts ports_;
  fillin_core::pending::PendingFillIns pending_;
  windows::fillin::ParkedRequest parked_;
  // Shared with the timers that end the hold, which may run after this.
  std::shared_ptr<HeldKeys> held_;
};

}  // namespace tavrel_lib::keyboard::executor
