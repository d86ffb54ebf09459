// The output step of an expansion: pasting in segments around keystroke
// tokens, the sequential paste of rich content, and the caret movers.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/ranges.h>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "executor.h"
#include "rich_content.h"

namespace tavrel_lib::keyboard::executor {
namespace {

using orvane_utils::text::to_upper_lossy;

using namespace std::chrono_literals;

constexpr std::string_view kExecutorOutputTarget = "tavrel_lib::keyboard::executor";

// Each pause lets the receiving application take in one paste or key
// before the next arrives. After a key alone the wait ends as soon as the
// application has taken it, where the desktop can tell; after a paste it
// is kept whole, since an application may insert what it fetched well
// after it answered for the key.
constexpr auto kAfterSegment = 20ms;
constexpr auto kAfterKeystroke = 15ms;
constexpr auto kBetweenParts = 120ms;
constexpr auto kAfterSeparator = 80ms;
constexpr auto kBeforeCaretMove = 50ms;
constexpr auto kAfterArrow = 10ms;

// The byte offset of each character of `s`, and the size at the end.
std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  offsets.push_back(s.size());
  return offsets;
}

// Neither keystrokes between its parts nor rich parts pasted one by one.
bool pastes_one_text(const RenderedContent& rendered, std::string_view env) {
  return rendered.keystroke_vars.empty() && env != "rich";
}

}  // namespace

std::string apply_adaptive_case(std::string_view text, std::string_view typed) {
  if (typed.empty() || text.empty()) return std::string(text);
  std::vector<UChar32> chars;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(typed.size());) {
    UChar32 c = 0;
    U8_NEXT(typed.data(), i, static_cast<std::int32_t>(typed.size()), c);
    chars.push_back(c);
  }
  bool any_letter = false;
  bool all_upper = true;
  for (const UChar32 c : chars) {
    if (!u_isUAlphabetic(c)) continue;
    any_letter = true;
    if (!u_isUUppercase(c)) all_upper = false;
  }
  if (!any_letter) return std::string(text);
  if (!u_isUUppercase(chars.front())) return all_upper ? to_upper_lossy(text) : std::string(text);
  if (chars.size() == 1) return to_upper_lossy(text);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (u_isUAlphabetic(chars[i]) && !u_isULowercase(chars[i])) {
      return all_upper ? to_upper_lossy(text) : std::string(text);
    }
  }
  if (all_upper) return to_upper_lossy(text);
  const auto offsets = char_offsets(text);
  return to_upper_lossy(text.substr(0, offsets[1])) + std::string(text.substr(offsets[1]));
}

std::optional<std::vector<keyhook::KeyStroke>> Executor::typed_output(const RenderedContent& rendered,
                                                                       std::string_view env) {
  return typed_strokes(
      {.text = rendered.text, .one_plain_text = pastes_one_text(rendered, env), .paste_key_chosen = !may_type_},
      [this](std::span<const keyhook::KeyStroke> strokes) { return input_.hook().texts_typed(strokes); });
}

bool Executor::stage_output(const RenderedContent& rendered, std::string_view env) {
  if (typed_) return true;
  return !pastes_one_text(rendered, env) || put_text(rendered.text);
}

void Executor::execute_output(const RenderedContent& rendered, std::string_view env) {
  const auto start = pacer_.now();
  if (!rendered.keystroke_vars.empty()) {
    execute_with_clavier(rendered.template_text, rendered.keystroke_vars, env, 0, rendered.cursor_from_end,
                         rendered.tabstops);
  } else {
    if (typed_) {
      if (auto typed = input_.type_keys(*typed_); !typed) {
        orvane_utils::log::error(kExecutorOutputTarget, "[Executor] Typing failed: {}", typed.error().text());
      }
    } else if (pastes_one_text(rendered, env)) {
      input_.send_paste_shortcut();
    } else {
      sequential_paste(rendered.text, 0);
    }
    orvane_utils::log::info(kExecutorOutputTarget, "[Executor] [timing] after clipboard+paste: {}ms",
                            std::chrono::duration_cast<std::chrono::milliseconds>(pacer_.now() - start).count());
    place_caret(rendered.cursor_from_end, rendered.tabstops);
  }
  orvane_utils::log::info(kExecutorOutputTarget, "[Executor] [timing] execute_output total: {}ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(pacer_.now() - start).count());
}

bool Executor::put_text(std::string_view text) {
  await_pending_paste(TakenAt::EveryRead);
  lines_pasted_into_ =
      ports_.front_window && text.find('\n') != std::string_view::npos ? ports_.front_window() : 0;
  if (clipboard_.set_text(text)) return true;
  // A paste now would insert whatever the user had copied.
  orvane_utils::log::warn(kExecutorOutputTarget, "[Executor] Not pasted: the clipboard took no text");
  return false;
}

bool Executor::paste_segment(std::string_view segment, std::string_view env, std::size_t deletion) {
  if (env == "rich") {
    sequential_paste(segment, deletion);
    return true;
  }
  // The segment is on the clipboard before the abbreviation goes, so the
  // paste follows the last Backspace at once. Without it on the clipboard
  // the typed text stays as it is.
  if (!put_text(segment)) return false;
  if (deletion > 0) {
    input_.delete_and_paste(deletion);
  } else {
    input_.send_paste_shortcut();
  }
  return true;
}

void Executor::execute_with_clavier(std::string_view content, const std::vector<KeystrokeToken>& tokens,
                                    std::string_view env, std::size_t deferred_deletion,
                                    std::optional<std::size_t> cursor_from_end,
                                    const std::vector<std::size_t>& tabstops) {
  orvane_utils::log::info(kExecutorOutputTarget, "[Executor] execute_with_clavier: {} clavier vars", tokens.size());
  std::vector<KeystrokeToken> sorted = tokens;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  const auto offsets = char_offsets(content);
  const std::size_t count = offsets.size() - 1;
  auto slice = [&](std::size_t from, std::size_t to) {
    from = std::min(from, count);
    to = std::min(std::max(to, from), count);
    return content.substr(offsets[from], offsets[to] - offsets[from]);
  };
  // What is still to delete goes with the first paste, or alone before the
  // first key: a key sent ahead of it (a Tab, an arrow) may move the caret
  // into another field, whose text the Backspaces would then erase.
  std::size_t deletion = deferred_deletion;
  auto delete_now = [&] {
    const std::size_t n = std::exchange(deletion, 0);
    if (n == 0) return;
    if (auto deleted = input_.delete_chars(n); !deleted) {
      orvane_utils::log::error(kExecutorOutputTarget, "[Executor] Failed to delete chars: {}", deleted.error().text());
    }
  };
  std::size_t position = 0;
  std::uint64_t pastes_read = input_.pastes_sent();  // the pastes whose reads a key has waited for
  for (const auto& token : sorted) {
    if (token.start > position) {
      const auto segment = slice(position, token.start);
      if (!segment.empty()) {
        orvane_utils::log::debug(kExecutorOutputTarget, "[Executor] Pasting segment of {} bytes", segment.size());
        paste_segment(segment, env, std::exchange(deletion, 0));
        pacer_.sleep(kAfterSegment);
      }
    }
    if (token.key) {
      delete_now();
      // A key pressed before the segment pasted last is in would act ahead
      // of it, or drop it: behind a busy page Chromium's page reads the
      // paste well after the browser did (50 ms), and takes a key that
      // comes before its text is in first, and the paste not at all. So a
      // program seen reading a paste more than once has every read of it
      // made, and done asking about it, at most `PasteReaders::kOnePaste`
      // after the first; one not seen has its second read, if it makes
      // one, waited for as long.
      await_pending_paste(TakenAt::FirstRead);
      if (input_.pastes_sent() != pastes_read && input_.last_paste_key() != PasteKey::ControlShiftV) {
        await_second_read_not_seen();
        await_reads_at_once(std::chrono::milliseconds(0));
      }
      pastes_read = input_.pastes_sent();
      await_terminal_reads();
      orvane_utils::log::info(kExecutorOutputTarget, "[Executor] Sending key: {}", *token.key);
      if (auto sent = input_.send_key(*token.key, token.modifiers); !sent) {
        orvane_utils::log::error(kExecutorOutputTarget, "[Executor] Failed to send key: {}", sent.error().text());
      }
      input_.await_taken(kAfterKeystroke);
    }
    position = std::max(position, token.end);
  }
  if (position < count) {
    const auto segment = slice(position, count);
    orvane_utils::log::debug(kExecutorOutputTarget, "[Executor] Pasting final segment of {} bytes", segment.size());
    paste_segment(segment, env, std::exchange(deletion, 0));
  } else {
    delete_now();
  }
  place_caret(cursor_from_end, tabstops);
}

void Executor::write_rich_html(std::string_view html) {
  await_pending_paste(TakenAt::EveryRead);
  (void)clipboard::set_rich_content(clipboard_, html, false);
}

bool Executor::put_part(const RichPastePart& part) {
  await_pending_paste(TakenAt::EveryRead);
  const bool put = part.kind == RichPastePart::Kind::Html ? clipboard_.set_html_fragment(part.value)
                                                          : clipboard_.set_file_list({part.value});
  if (!put) orvane_utils::log::warn(kExecutorOutputTarget, "[Executor] Not pasted: the clipboard took no part");
  return put;
}

void Executor::sequential_paste(std::string_view html, std::size_t deletion) {
  await_pending_paste(TakenAt::EveryRead);
  const auto plan = ports_.prepare_rich_paste ? ports_.prepare_rich_paste(html, true)
                                             : clipboard::set_rich_content(clipboard_, html, true);
  auto paste = [&](std::size_t n) {
    if (n > 0) {
      input_.delete_and_paste(n);
    } else {
      input_.send_paste_shortcut();
    }
  };
  if (!plan || plan->empty()) {
    paste(deletion);
    return;
  }
  orvane_utils::log::info(kExecutorOutputTarget, "[Executor] Sequential paste: {} ordered part(s)", plan->size());
  // A paste after a failed write would insert the previous part again, or
  // the user's own clipboard; without the first part the typed text stays.
  if (!put_part(plan->front())) return;
  paste(deletion);
  pacer_.sleep(kBetweenParts);
  for (std::size_t k = 1; k < plan->size(); ++k) {
    if (put_text("\n")) input_.send_paste_shortcut();
    pacer_.sleep(kAfterSeparator);
    if (put_part((*plan)[k])) input_.send_paste_shortcut();
    if (k + 1 < plan->size()) pacer_.sleep(kBetweenParts);
  }
}

void Executor::place_caret(std::optional<std::size_t> cursor_from_end, const std::vector<std::size_t>& tabstops) {
  if (!tabstops.empty()) {
    if (ports_.activate_tabstop_session) {
      ports_.activate_tabstop_session(tabstops);
    } else {
      activate_tabstop_session(tabstops);
    }
    return;
  }
  if (cursor_from_end && *cursor_from_end > 0) move_cursor_left(*cursor_from_end);
}

void Executor::activate_tabstop_session(const std::vector<std::size_t>& tabstops) {
  if (tabstops.empty()) return;
  // Only this thread jumps, so the session may open before the caret
  // reaches its first stop.
  const auto opened = tabstops_->activate(std::vector<std::uint64_t>(tabstops.begin(), tabstops.end()));
  if (opened.expired_removed > 0) {
    orvane_utils::log::info(kExecutorOutputTarget, "[Tabstop] Cleaned up {} expired sessions", opened.expired_removed);
  }
  orvane_utils::log::info(kExecutorOutputTarget, "[Tabstop] Activating session with {} tabstops: [{}]", tabstops.size(),
                          fmt::join(tabstops, ", "));
  if (opened.left_moves > 0) move_cursor_left(static_cast<std::size_t>(opened.left_moves));
}

void Executor::jump_to_next_tabstop() {
  using Kind = fillin_core::tabstops::Jump::Kind;
  const auto jump = tabstops_->jump_to_next();
  if (jump.kind == Kind::NoSession) {
    orvane_utils::log::debug(kExecutorOutputTarget, "[Tabstop] No active tabstops to jump");
    return;
  }
  if (jump.kind == Kind::Next) {
    orvane_utils::log::info(kExecutorOutputTarget,
                            "[Tabstop] Jumping to next tabstop (right_moves: {})",
                            jump.right_moves);
  } else {
    orvane_utils::log::info(kExecutorOutputTarget, "[Tabstop] Session completed, popping");
    if (jump.kind == Kind::OuterNext) {
      orvane_utils::log::info(kExecutorOutputTarget, "[Tabstop] Jumping to outer next tabstop (right_moves: {})",
                              jump.right_moves);
    } else if (jump.kind == Kind::OuterCompleted) {
      orvane_utils::log::info(kExecutorOutputTarget, "[Tabstop] Outer session also completed, popping");
    }
  }
  if (jump.right_moves == 0) return;
  // The Right presses must not reach the abbreviation buffer.
  listener_.set_detector_paused(true);
  move_cursor_right(static_cast<std::size_t>(jump.right_moves));
  listener_.set_detector_paused(false);
  orvane_utils::log::debug(kExecutorOutputTarget, "[Tabstop] Detector unpaused (tabstop guard)");
}

void Executor::move_cursor(std::size_t n, bool left) {
  if (n == 0) return;
  // The caret moves in the text pasted last, once it is there.
  await_pending_paste(TakenAt::FirstRead);
  await_terminal_reads();
  if (left) pacer_.sleep(kBeforeCaretMove);
  orvane_utils::log::info(kExecutorOutputTarget, "[Executor] Moving cursor {} {} chars", left ? "left" : "right", n);
  const bool paused_here = !listener_.detector_paused();
  if (paused_here) listener_.set_detector_paused(true);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto sent = input_.send_key(left ? "Left" : "Right"); !sent) {
      if (left) {
        orvane_utils::log::error(kExecutorOutputTarget,
                                 "[Executor] Failed to move cursor at {}: {}", i,
                                 sent.error().text());
      } else {
        orvane_utils::log::error(kExecutorOutputTarget,
                                 "[Executor] Failed to move cursor right at {}: {}", i,
                                 sent.error().text());
      }
      break;
    }
    input_.await_taken(kAfterArrow);
  }
  if (paused_here) listener_.set_detector_paused(false);
}

void Executor::move_cursor_left(std::size_t n) { move_cursor(n, true); }
void Executor::move_cursor_right(std::size_t n) { move_cursor(n, false); }

}  // namespace tavrel_lib::keyboard::executor
