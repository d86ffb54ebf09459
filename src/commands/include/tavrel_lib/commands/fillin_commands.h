#pragma once

// The fill-in window's commands: its page reports that it is listening, and
// answers a request by submitting the form (to paste, or to copy only) or
// by cancelling it. Each hides the window and hands the answer to the
// round trip; submitting to paste first gives the keyboard back to the
// application the user was typing in, so the result lands there.

#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/fillin.h"

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::commands {

// Binds `fillin_window_ready`, `fillin_form_shown`, `cancel_fillin`,
// `submit_fillin` and `submit_fillin_copy_only` over `flow` and the record
// `focus` of the application to give the keyboard back to; both must
// outlive the dispatcher.
// A submit for a request that is not waiting answers
// "No pending FillIn found for: <id>"; one whose settings cannot be read
// answers the store's error and leaves the window and the request as they
// were.
void bind_fillin_commands(Dispatcher& dispatcher, keyboard::executor::FillInFlow& flow,
                          focus::WindowFocus& focus);
// The same over the round trip of the engine the calling application
// manages; before start-up made it, a submit answers "the expansion engine
// is not running" and the others only do their window work.
void bind_fillin_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
