#pragma once

// The messages of the expansion executor: everything that types or pastes
// into the foreground application is queued as one `ExecutorAction` and
// carried out on the executor thread, one at a time, in queue order.
// Producers (trigger evaluation, the listener, commands, voice, the MCP host)
// never type themselves.
//
// Every rendering action carries its own copy of the settings record, taken
// by its producer: the executor never reads settings from the store.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keyhook/hook.h"
#include "tavrel_lib/keyboard/keyboard_error.h"
#include "tavrel_lib/keyboard/paste_key.h"
#include "tvl_models/config.h"
#include "tvl_models/file.h"
#include "tvl_models/trigger_entry.h"
#include "tvl_runtime/channel.h"

namespace tavrel_lib::keyboard {

// The result of inserting a text into the foreground application.
enum class InsertOutcome : std::uint8_t { Inserted = 0, CopiedFallback = 1, SecureInput = 2 };
// "Inserted", "CopiedFallback", "SecureInput".
std::string_view to_string(InsertOutcome outcome);

namespace executor {

// One keystroke token of a rendered template: its character positions in
// the template (`end` just past it) and the key it presses, if any.
struct KeystrokeToken {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string> key;
  std::optional<std::vector<std::string>> modifiers;
  friend bool operator==(const KeystrokeToken&, const KeystrokeToken&) = default;
};

namespace action {

// A typed abbreviation matched: expand `entry` in place of it.
struct Expand {
  // Shared with the store's record: the match hands it on without a copy.
  std::shared_ptr<const tvl_models::Config> config;
  tvl_models::TriggerEntry entry;
  std::string input_abbr;         // the abbreviation exactly as typed
  // The character typed after the abbreviation, now in the text after it
  // (the trigger key's, or a key rolled over onto the abbreviation's last
  // one); empty when the abbreviation ends the text.
  std::string typed_after;
  bool in_fillin_window = false;  // typed while the program's fill-in window had the focus
  // The user's keys, held from the match on: what is typed after the
  // abbreviation must not land before its deletion ends. Nothing when the
  // desktop could not hold them.
  std::shared_ptr<keyhook::KeyHold> hold;
  // The key its pastes go out with: that of the application in front at
  // the match. Nothing: each paste asks which application is in front.
  std::optional<PasteKey> paste_key;
  // The user chose that key for the application in the settings: its
  // output goes as that key has it, never typed in place of a paste.
  bool paste_key_chosen = false;
};

// Insert a snippet file at the caret, nothing to delete.
struct Direct {
  tvl_models::Config config;
  tvl_models::File file;
  std::shared_ptr<keyhook::KeyHold> hold;  // the user's keys, from the moment it was queued
};

// Insert a file chosen in inline search, after deleting the typed search
// text.
struct InlineSearch {
  tvl_models::Config config;
  tvl_models::File file;
  std::size_t delete_count = 0;  // characters
  std::shared_ptr<keyhook::KeyHold> hold;  // the user's keys, from the moment it was queued
};

// Put a file's rendered content on the clipboard only.
struct CopyOnly {
  tvl_models::Config config;
  tvl_models::File file;
};

// A submitted fill-in form, ready for output. Positions count characters
// back from the end of `content`.
struct FillInComplete {
  tvl_models::Config config;
  std::optional<std::size_t> cursor;  // where the caret goes
  std::string request_id;
  std::string content;        // with the submitted values applied
  std::string template_text;  // before replacement
  std::string env;
  std::string abbr;
  std::string snippet_key;
  std::string file_key;
  std::vector<std::size_t> tab_stops;  // largest first
  std::size_t delete_count = 0;        // characters still to delete before output
  std::vector<KeystrokeToken> keystroke_vars;  // in `template_text`, in order
  std::shared_ptr<keyhook::KeyHold> hold;  // the user's keys, from the moment it was queued
};

// A submitted fill-in form whose result goes to the clipboard only.
struct FillInCopyOnly {
  tvl_models::Config config;
  std::string request_id;
  std::string content;
  std::string env;
};

// Move the caret to the next tab stop of the open session.
struct TabstopJump {
  friend bool operator==(const TabstopJump&, const TabstopJump&) = default;
};

// Insert dictated text; the outcome is sent to `reply` when there is one.
struct VoiceInsert {
  // Who has the insertion: still queued, started by the executor, or
  // withdrawn by its sender, which then never sees it typed.
  enum class Claim : std::uint8_t { Queued, Started, Withdrawn };
  std::shared_ptr<tvl_runtime::Channel<InsertOutcome>> reply;
  std::string text;
  std::shared_ptr<keyhook::KeyHold> hold;  // the user's keys, from the moment it was queued
  std::shared_ptr<std::atomic<Claim>> claim;  // none: it cannot be withdrawn
};

// Type `text` at the caret; `done` receives the outcome. An action that is
// dropped unhandled (the executor gone) breaks the promise.
struct TypeText {
  std::shared_ptr<std::promise<std::expected<void, KeyboardError>>> done;
  std::string text;
  std::shared_ptr<keyhook::KeyHold> hold;  // the user's keys, from the moment it was queued
  std::size_t delete_count = 0;  // characters before the caret deleted first
  bool paste_clipboard = false;  // what the clipboard holds is pasted in place of `text`
};

// Ends the executor thread.
struct Stop {};

}  // namespace action

using ExecutorAction =
    std::variant<action::Expand, action::Direct, action::InlineSearch, action::CopyOnly,
                 action::FillInComplete, action::FillInCopyOnly, action::TabstopJump,
                 action::VoiceInsert, action::TypeText, action::Stop>;

}  // namespace executor
}  // namespace tavrel_lib::keyboard
