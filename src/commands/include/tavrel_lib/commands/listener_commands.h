#pragma once

// The commands that reach the keyboard listener's own state: the pending
// snippet suggestions (`get_pending_suggestions`, `dismiss_suggestion`
// with "content", `clear_pending_suggestions`) and the push-to-talk
// session (`cancel_voice_session`). All answer at once; only the list
// answers a value (a JSON array of suggestions), the others null.

namespace tavrel_lib::keyboard::suggestion {
class SuggestionTracker;
}
namespace tavrel_lib::voice {
class PushToTalk;
}

namespace tavrel_lib::commands {

class Dispatcher;

// Binds the four commands over `suggestions` and `push_to_talk`, which must
// outlive the dispatcher.
void bind_listener_commands(Dispatcher& dispatcher, keyboard::suggestion::SuggestionTracker& suggestions,
                            voice::PushToTalk& push_to_talk);
// The same over the engine and the voice input the calling application
// manages; before start-up made them, the list is empty and the others do
// nothing.
void bind_listener_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
