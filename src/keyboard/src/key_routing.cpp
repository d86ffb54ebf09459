#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "listener.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::keyboard::listener {
namespace {

namespace log = orvane_utils::log;
using keyhook::HookKey;
using keyhook::Key;
using tvl_trigger::detector::DetectorEvent;
constexpr std::string_view kKeyRoutingTarget = "tavrel_lib::keyboard::listener";

bool is_modifier(HookKey key) {
  switch (key.key()) {
    case Key::Alt:
    case Key::AltGr:
    case Key::ControlLeft:
    case Key::ControlRight:
    case Key::MetaLeft:
    case Key::MetaRight:
      return true;
    default:
      return false;
  }
}

bool is_shift(HookKey key) { return key.key() == Key::ShiftLeft || key.key() == Key::ShiftRight; }

// A key as the log may show it: keys that type a character are typed text
// (a password, perhaps) and are not named.
std::string loggable_key(HookKey key) {
  if (keyhook::key_char(key, false)) return "(character key)";
  return keyhook::key_name(key);
}

// Sent at every key: its JSON is made only when the main window's page or a
// listener of the program's would read it. The buffer is valid UTF-8 (the
// detector keeps whole characters), labels are fixed texts: quoting them
// needs no check of their bytes.
void emit_to_main(const ListenerContext& context, std::string_view event, std::string_view text) {
  if (context.app == nullptr || !context.app->heard_at("main", event)) return;
  std::string payload;
  payload.reserve(text.size() + 2);
  tvl_models::json::append_quoted(payload, text);
  context.app->emit_to("main", event, payload);
}

}  // namespace

std::optional<std::string_view> key_label(HookKey key) { return keyhook::key_label(key); }

std::optional<DetectorEvent> convert_key_to_event(HookKey key, bool shift) {
  using Kind = DetectorEvent::Kind;
  switch (key.key()) {
    case Key::Backspace:
      return tvl_trigger::detector::key_event(Kind::Backspace);
    case Key::Space:
      return tvl_trigger::detector::key_event(Kind::Space);
    case Key::Tab:
      return tvl_trigger::detector::key_event(Kind::Tab);
    case Key::Return:
    case Key::KpReturn:
      return tvl_trigger::detector::key_event(Kind::Enter);
    case Key::Escape:
      return tvl_trigger::detector::key_event(Kind::Escape);
    default:
      break;
  }
  if (const auto c = keyhook::key_char(key, shift)) {
    return tvl_trigger::detector::char_event(static_cast<unsigned char>(*c));
  }
  if (const auto label = listener::key_label(key)) return tvl_trigger::detector::other_event(std::string(*label));
  return std::nullopt;
}

EventRouter::EventRouter(ListenerState& state, trigger::TriggerEvaluator& trigger,
                         std::function<void(executor::ExecutorAction)> send_action)
    : state_(state), trigger_(trigger), send_action_(std::move(send_action)) {
  if (!send_action_) throw std::invalid_argument("the key routing needs the executor's queue");
}

void EventRouter::handle_event(const keyhook::HookEvent& event, const ListenerContext& context) {
  // The program's own output (the executor's Backspaces, pastes and arrow
  // keys) must neither build an abbreviation nor trigger one.
  if (event.own) {
    log::trace(kKeyRoutingTarget, "[Listener] Own input event ignored");
    return;
  }
  // A recording draws a ring where the pointer is now; it only tries its
  // lock, so routing never waits for it.
  if (std::holds_alternative<keyhook::ButtonPress>(event.kind) && button_press_hook_) button_press_hook_();
  // A hot key's press, seen here before the main loop reads it, may hold
  // the keys typed after it from this very event.
  if (std::holds_alternative<keyhook::KeyPress>(event.kind) && press_watch_) press_watch_(event);
  std::visit(
      [&](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, keyhook::KeyPress>) {
          key_pressed(kind.key, context);
        } else if constexpr (std::is_same_v<T, keyhook::KeyRelease>) {
          key_released(kind.key);
        } else if constexpr (std::is_same_v<T, keyhook::ButtonRelease>) {
          button_released(context);
        }
        // Button presses, moves and the wheel concern the recorder and the
        // capture overlay, not the buffer.
      },
      event.kind);
}

void EventRouter::key_pressed(HookKey key, const ListenerContext& context) {
  if (log::enabled(log::Level::Trace, kKeyRoutingTarget)) {
    log::trace(kKeyRoutingTarget, "[Listener] KeyPress: {}", loggable_key(key));
  }
  if (interceptor_ != nullptr && interceptor_->intercept_press(key)) return;
  if (is_modifier(key)) state_.set_modifier_active(true);
  if (is_shift(key)) state_.set_shift_held(true);

  if (const auto label = listener::key_label(key)) emit_to_main(context, "KeyPress", *label);

  // A shortcut (Control, Alt or Meta held) types nothing into the text.
  if (state_.modifier_active()) {
    if (inline_search_) inline_search_->key_skipped_for_modifier(key);
    if (log::enabled(log::Level::Trace, kKeyRoutingTarget)) {
      log::trace(kKeyRoutingTarget, "[Listener] Ignoring key {} while modifier pressed", loggable_key(key));
    }
    judge_trigger(key);
    return;
  }

  if (inline_search_ && inline_search_->take_control_key(key, context)) return;

  const auto event = convert_key_to_event(key, state_.shift_held());
  const bool paused = state_.detector_paused();
  if (inline_search_) inline_search_->key_converted(key, event ? &*event : nullptr, paused);
  if (!event) return;
  buffer_after(*event, paused);
  const std::string_view buffer = buffer_;
  log::trace(kKeyRoutingTarget, "[Listener] Buffer: {} bytes", buffer.size());
  emit_toolbar_code(context, buffer);
  if (inline_search_) inline_search_->after_key(key, buffer, context);
  if (suggestions_ != nullptr) {
    if (const auto made = suggestions_->track_buffer(buffer); made && context.app != nullptr) {
      context.app->emit("suggested-snippets:update", suggestion::to_json_text(*made));
    }
  }
  judge_trigger(key);
}

// An abbreviation is judged as the buffer stood when its last key went
// down. Fast typists press the next key before they let go of the last
// one, so by that key's release the buffer no longer ends with the
// abbreviation; judged at the press, the match holds the keys from there,
// and those pressed meanwhile follow the snippet.
void EventRouter::judge_trigger(HookKey key) {
  if (inline_search_ && inline_search_->blocks_trigger_check()) return;
  const auto label = listener::key_label(key);
  if (!label) return;
  // A jump key moves to the next tab stop on its release instead.
  if (trigger_.is_tabstop_jump_key(*label)) return;
  trigger_.check_trigger(*label);
}

// The buffer's rules for one key press that reaches it: the program's own
// typing leaves it alone, and so does the answer to another program's
// question the program waits on; a key typed into another window than the
// last starts it afresh, and a key typed while expansion is off empties it.
void EventRouter::buffer_after(const DetectorEvent& event, bool paused) {
  if (paused) {
    state_.copy_buffer(buffer_);
    return;
  }
  const std::uint64_t focused = focused_window_ ? focused_window_() : 0;
  if (state_.answers_question(focused)) {
    state_.copy_buffer(buffer_);
    return;
  }
  if (state_.follow_focus(focused)) log::trace(kKeyRoutingTarget, "[Listener] Focus moved, buffer cleared");
  state_.key_typed(event, trigger_.expansion_enabled(), buffer_);
}

void EventRouter::key_released(HookKey key) {
  if (log::enabled(log::Level::Trace, kKeyRoutingTarget)) {
    log::trace(kKeyRoutingTarget, "[Listener] KeyRelease: {}", loggable_key(key));
  }
  if (interceptor_ != nullptr && interceptor_->intercept_release(key)) return;
  // One flag for all of them: releasing one of two held modifiers opens the
  // gate again.
  if (is_modifier(key)) state_.set_modifier_active(false);
  if (is_shift(key)) state_.set_shift_held(false);
  if (inline_search_ && inline_search_->blocks_trigger_check()) return;

  const auto label = listener::key_label(key);
  if (!label) return;
  if (trigger_.is_tabstop_jump_key(*label)) send_action_(executor::action::TabstopJump{});
}

void EventRouter::button_released(const ListenerContext& context) {
  if (inline_search_ && inline_search_->end_on_click(context, [this, context] {
        state_.clear_buffer();
        if (suggestions_ != nullptr) suggestions_->clear_tracked_text();
        emit_toolbar_code(context, "");
      })) {
    return;
  }
  // A click moves the caret somewhere else: what was typed before no longer
  // stands in front of it.
  log::trace(kKeyRoutingTarget, "[Listener] Mouse release, clearing buffer");
  state_.clear_buffer();
  if (suggestions_ != nullptr) suggestions_->clear_tracked_text();
  emit_toolbar_code(context, "");
}

void EventRouter::emit_toolbar_code(const ListenerContext& context, std::string_view text) {
  if (state_.emit_suppressed()) return;
  emit_to_main(context, "toolbar-code", text);
}

}  // namespace tavrel_lib::keyboard::listener
