#include "tavrel_lib/commands/listener_commands.h"

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/push_to_talk.h"
#include "tavrel_lib/keyboard/suggestion.h"

namespace tavrel_lib::commands {
void bind_listener_commands(Dispatcher& dispatcher) {
  bind_listener_commands(dispatcher, keyboard::suggestion::tracker(), keyboard::listener::push_to_talk());
}

void bind_listener_commands(Dispatcher& d, keyboard::suggestion::SuggestionTracker& suggestions,
                            keyboard::listener::PushToTalk& push_to_talk) {
  auto* tracker = &suggestions;
  auto* keys = &push_to_talk;
  must(bind_command(d, "get_pending_suggestions", CommandKind::Sync, [tracker]() -> CommandResult {
    return keyboard::suggestion::to_json_text(tracker->get_pending_suggestions());
  }));
  must(bind_command(
      d, "dismiss_suggestion", CommandKind::Sync,
      [tracker](const std::string& content) { tracker->dismiss_suggestion(content); }, Arg<std::string>{"content"}));
  must(bind_command(d, "clear_pending_suggestions", CommandKind::Sync,
                         [tracker] { tracker->clear_pending_suggestions(); }));
  must(bind_command(d, "cancel_voice_session", CommandKind::Sync, [keys] { keys->cancel_voice_recording(); }));
}

}  // namespace tavrel_lib::commands
