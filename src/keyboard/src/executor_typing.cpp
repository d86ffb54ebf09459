// Typing a text the page asks for: on the executor thread, so it never
// interleaves with an expansion, and with detection paused, so nothing it
// types is taken for an abbreviation. Typing is paced (15 ms a key, 25 ms
// with Shift) and every expansion queued behind it waits: a text past the
// bound is pasted whole instead, so none waits longer than typing the bound
// takes.
#include <unicode/utf8.h>

#include <future>

#include "orvane_utils/log.h"
#include "executor.h"

namespace tavrel_lib::keyboard::executor {
namespace {

constexpr std::string_view kExecutorTypingTarget = "tavrel_lib::keyboard::executor";

// The character at byte `i` and the offset after it; a broken sequence is
// one character the keyboard has no key for.
std::pair<UChar32, std::size_t> char_at(std::string_view text, std::size_t i) {
  std::int32_t next = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(text.data(), next, static_cast<std::int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(next)};
}

std::optional<input::UsStroke> stroke_of(std::string_view text, std::size_t i, UChar32 c) {
  if (c == '\r') {
    // A carriage return before a line feed belongs to that line ending; one
    // on its own ends a line too.
    if (i + 1 < text.size() && text[i + 1] == '\n') return input::UsStroke{keyhook::Key::Unknown, false};
    return input::UsStroke{keyhook::Key::Return, false};
  }
  if (c < 0) return std::nullopt;
  return input::us_stroke(static_cast<char32_t>(c));
}

// Whether `text` is typed within the bound: few enough characters, and few
// enough runs of them without a key, each of which is a paste that waits
// for the application to take it.
bool typed_within_bound(std::string_view text) {
  std::size_t chars = 0;
  std::size_t runs = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, next] = char_at(text, i);
    const bool keyless = !stroke_of(text, i, c);
    if (keyless && !in_run) ++runs;
    in_run = keyless;
    i = next;
    if (++chars > input::kTypedCharsLimit || runs > input::kTypedPasteRuns) return false;
  }
  return true;
}

}  // namespace

std::expected<void, KeyboardError> Executor::type_text(std::string_view text, std::size_t delete_count,
                                                      bool paste_clipboard) {
  orvane_utils::log::info(kExecutorTypingTarget, "[Executor] Typing {} bytes", text.size());
  OutputGuard guard = begin_output();
  if (auto deleted = input_.delete_chars(delete_count); !deleted) return deleted;
  // What the clipboard holds is the page's to paste: it stays there.
  if (paste_clipboard) return input_.post_paste_key();
  if (!typed_within_bound(text)) {
    orvane_utils::log::info(
        kExecutorTypingTarget,
        "[Executor] Pasting a text of more than {} characters or {} runs without a key",
        input::kTypedCharsLimit, input::kTypedPasteRuns);
    if (!put_text(text)) {
      return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "the clipboard took no text"});
    }
    auto pasted = input_.paste_only();
    std::move(guard).finish();
    return pasted;
  }
  bool pasted = false;
  std::uint64_t pastes_read = input_.pastes_sent();  // the last paste whose reads a key waited for
  std::expected<void, KeyboardError> result;
  std::size_t i = 0;
  while (result && i < text.size()) {
    auto [c, next] = char_at(text, i);
    auto stroke = stroke_of(text, i, c);
    if (!stroke) {
      // Characters without a key go in one paste per run.
      std::size_t end = next;
      while (end < text.size()) {
        const auto [c2, after] = char_at(text, end);
        if (stroke_of(text, end, c2)) break;
        end = after;
      }
      if (!put_text(text.substr(i, end - i))) {
        result = std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "the clipboard took no text"});
        break;
      }
      pasted = true;
      result = input_.paste_only();
      i = end;
      continue;
    }
    i = next;
    if (stroke->key == keyhook::HookKey(keyhook::Key::Unknown)) continue;
    // A key the user still held when the hold began, and let go since, is
    // let go now: still down, it would swallow our press of the same key.
    input_.give_back_releases();
    // A key right after a paste would land before the pasted text.
    await_pending_paste(TakenAt::FirstRead);
    if (input_.pastes_sent() != pastes_read) {
      if (input_.last_paste_key() == PasteKey::ControlShiftV) {
        await_terminal_reads();
      } else {
        await_reads_at_once();
      }
      pastes_read = input_.pastes_sent();
    }
    if (stroke->shift) {
      result = input_.simulate_event(keyhook::KeyPress{keyhook::Key::ShiftLeft});
      if (result) result = input_.key_click(stroke->key);
      // Shift is let go even when the key failed, so it is not left held.
      if (auto released = input_.simulate_event(keyhook::KeyRelease{keyhook::Key::ShiftLeft}); result) {
        result = released;
      }
    } else {
      result = input_.key_click(stroke->key);
    }
  }
  input_.settle_typed();
  if (!result) orvane_utils::log::error(kExecutorTypingTarget, "[Executor] Typing failed: {}", result.error().text());
  // A paste took the user's clipboard; it comes back as after an expansion.
  if (pasted) std::move(guard).finish();
  return result;
}

}  // namespace tavrel_lib::keyboard::executor
