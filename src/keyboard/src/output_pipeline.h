#pragma once

// The stages every output step of the executor goes through, in the order
// `Executor::run_output` runs them:
//
//   the sound, when it plays before the output
//   the guard: listener paused, the clipboard's snapshot taken (for a
//     snippet that may be typed, only once the render or the stage needs it)
//   the render, which may read that snapshot; a failure is logged and the
//     step ends there, without a restore
//   the sound, when it plays after the render
//   the choice of typing the result key by key, which leaves the clipboard
//     unread and unwritten; else the snapshot, if not taken yet
//   the stage: a result pasted whole goes on the clipboard; when the
//     clipboard takes nothing the step ends there, as after a failed render
//   the deletion of the typed text
//   the sound, when it plays after the deletion
//   the result's length in the log
//   the write: a paste with its keys, caret and tab stops, or a copy
//   the statistics, then the last expansion
//   the closing log line
//   the end of the guard: the user's clipboard back, or the result left;
//     after typed output it was never written
//
// Rendering and the stage come before anything is deleted, so a snippet
// that cannot render, or that the clipboard will not take, leaves the
// user's text as typed, and the paste follows the last Backspace at once;
// the guard comes before the render, so its snapshot holds the clipboard
// the template may read.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "executor.h"

namespace tavrel_lib::keyboard::executor {

// What one output step does where the steps differ; each field belongs to
// one stage above, and one left at its default skips what it would add.
struct Executor::OutputPlan {
  enum class SoundAt { BeforeOutput, AfterRender, AfterDeletion };
  // The keys `set_last_expanded` records the result under.
  struct LastExpanded {
    std::string snippet_key;
    std::string file_key;
    std::string abbr;
  };

  bool sound = false;
  SoundAt sound_at = SoundAt::AfterRender;
  std::function<std::expected<RenderedContent, std::string>(
      const clipboard::ClipboardSnapshot& snapshot)>
      render;
  // Goes before the render's error in its log line.
  std::string_view render_failure;
  // A snippet's content and environment, for an output that may be typed
  // key by key (`typed_output.h`): its render reads the clipboard only
  // where the content may ask for it, and a typed output never reads it.
  // Unset: the clipboard is read before the render.
  struct Typable {
    std::string_view content;
    std::string_view env;
  };
  std::optional<Typable> typable;
  // Puts on the clipboard what the write pastes, before the deletion;
  // false (logged) when the clipboard took nothing. Unset for a write that
  // fills the clipboard as it goes.
  std::function<bool(const RenderedContent& rendered)> stage;
  // Characters to delete before the write; a paste that deletes as it
  // goes leaves this at zero.
  std::size_t delete_count = 0;
  // Names what is deleted, in the line of a failed deletion.
  std::string_view deleted;
  // Names the result in the line that gives its length.
  std::string_view result;
  // False when nothing went out (the clipboard took nothing): the step is
  // then neither counted nor recorded as the last expansion.
  std::function<bool(const RenderedContent& rendered)> write;
  // The statistics' key, and what the typed text the result replaced
  // counts for: the saving is the result's size less this, never below
  // zero.
  std::string counted_as;
  std::size_t typed = 0;
  std::optional<LastExpanded> last_expanded;
  // Logged after the statistics, when not empty.
  std::string_view written;
  // False when the result is meant to stay on the clipboard.
  bool give_clipboard_back = true;
};

}  // namespace tavrel_lib::keyboard::executor
