#include "tavrel_lib/keyboard/input.h"

#include <algorithm>
#include <array>

#include <fmt/ranges.h>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::keyboard::input {
namespace {

using keyhook::HookKey;
using keyhook::Key;
using namespace std::chrono_literals;

constexpr std::string_view kInputTarget = "tavrel_lib::keyboard::input";
constexpr std::string_view kPostTarget = "tavrel_lib::keyboard::input::linux_input";

constexpr auto kEventPause = 5ms;
constexpr auto kStrokeHold = 10ms;
constexpr auto kBackspacePause = 5ms;
constexpr auto kBeforePaste = 40ms;
constexpr auto kModifierPoll = 8ms;
constexpr auto kModifierLimit = 900ms;
// The pauses a key's click leaves out where the desktop acknowledges
// input: one after each of its events and the one between them; with
// Shift around it, one after each of Shift's too.
constexpr int kClickPauses = 3;
constexpr int kShiftedClickPauses = 5;

using orvane_utils::text::ascii_lower;

constexpr std::array<Key, 26> kLetters = {
    Key::KeyA, Key::KeyB, Key::KeyC, Key::KeyD, Key::KeyE, Key::KeyF, Key::KeyG, Key::KeyH, Key::KeyI,
    Key::KeyJ, Key::KeyK, Key::KeyL, Key::KeyM, Key::KeyN, Key::KeyO, Key::KeyP, Key::KeyQ, Key::KeyR,
    Key::KeyS, Key::KeyT, Key::KeyU, Key::KeyV, Key::KeyW, Key::KeyX, Key::KeyY, Key::KeyZ};
constexpr std::array<Key, 10> kDigits = {Key::Num0, Key::Num1, Key::Num2, Key::Num3, Key::Num4,
                                         Key::Num5, Key::Num6, Key::Num7, Key::Num8, Key::Num9};

// The key that types `c` on a United States keyboard without Shift.
std::optional<Key> us_key(char32_t c) {
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  switch (c) {
    case '\t': return Key::Tab;
    case '\n': return Key::Return;
    case ' ': return Key::Space;
    case '\'': return Key::Quote;
    case ',': return Key::Comma;
    case '-': return Key::Minus;
    case '.': return Key::Dot;
    case '/': return Key::Slash;
    case ';': return Key::SemiColon;
    case '=': return Key::Equal;
    case '[': return Key::LeftBracket;
    case '\\': return Key::BackSlash;
    case ']': return Key::RightBracket;
    case '`': return Key::BackQuote;
    default: return std::nullopt;
  }
}

// The next character of UTF-8 `s` at `i`, advancing `i`; U+FFFD for a
// broken sequence.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 1;
  char32_t c = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      i = s.size();
      return 0xFFFD;
    }
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += len;
  return c;
}

std::string char_debug(char32_t c) {
  std::string out = "'";
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
  return out + "'";
}

std::string modifiers_debug(const std::optional<std::vector<std::string>>& modifiers) {
  if (!modifiers) return "None";
  return fmt::format("Some({})", fmt::join(*modifiers, ", "));
}

}  // namespace

std::optional<UsStroke> us_stroke(char32_t c) {
  if (c >= 'A' && c <= 'Z') return UsStroke{kLetters[c - 'A'], true};
  if (const auto key = us_key(c)) return UsStroke{*key, false};
  // The character each key gives with Shift on that keyboard.
  static constexpr std::pair<char32_t, Key> kShifted[] = {
      {'~', Key::BackQuote}, {'!', Key::Num1},         {'@', Key::Num2},     {'#', Key::Num3},
      {'$', Key::Num4},      {'%', Key::Num5},         {'^', Key::Num6},     {'&', Key::Num7},
      {'*', Key::Num8},      {'(', Key::Num9},         {')', Key::Num0},     {'_', Key::Minus},
      {'+', Key::Equal},     {'{', Key::LeftBracket},  {'}', Key::RightBracket}, {'|', Key::BackSlash},
      {':', Key::SemiColon}, {'"', Key::Quote},        {'<', Key::Comma},    {'>', Key::Dot},
      {'?', Key::Slash},
  };
  for (const auto& [ch, key] : kShifted) {
    if (ch == c) return UsStroke{key, true};
  }
  return std::nullopt;
}

std::optional<HookKey> named_key(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return HookKey(kLetters[n[0] - 'a']);
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return HookKey(kDigits[n[0] - '0']);
  struct Named {
    std::string_view name;
    Key key;
  };
  static constexpr Named kNamed[] = {
      {"up", Key::UpArrow},       {"arrowup", Key::UpArrow},       {"down", Key::DownArrow},
      {"arrowdown", Key::DownArrow}, {"left", Key::LeftArrow},     {"arrowleft", Key::LeftArrow},
      {"right", Key::RightArrow}, {"arrowright", Key::RightArrow}, {"enter", Key::Return},
      {"return", Key::Return},    {"tab", Key::Tab},               {"space", Key::Space},
      {"esc", Key::Escape},       {"escape", Key::Escape},         {"delete", Key::Backspace},
      {"backspace", Key::Backspace}, {"home", Key::Home},          {"end", Key::End},
      {"f1", Key::F1},            {"f2", Key::F2},                 {"f3", Key::F3},
      {"f4", Key::F4},            {"f5", Key::F5},                 {"f6", Key::F6},
      {"f7", Key::F7},            {"f8", Key::F8},                 {"f9", Key::F9},
      {"f10", Key::F10},          {"f11", Key::F11},               {"f12", Key::F12},
  };
  for (const auto& entry : kNamed) {
    if (entry.name == n) return HookKey(entry.key);
  }
  return std::nullopt;
}

std::uint8_t modifier_flags(const std::optional<std::vector<std::string>>& names) {
  std::uint8_t flags = 0;
  if (!names) return flags;
  for (const auto& name : *names) {
    const std::string n = ascii_lower(name);
    // A Mac's Command shortcuts are Control shortcuts here.
    if (n == "cmd" || n == "command" || n == "meta" || n == "ctrl" || n == "control") flags |= kControl;
    if (n == "alt" || n == "option") flags |= kAlt;
    if (n == "shift") flags |= kShift;
  }
  return flags;
}

std::expected<void, keyhook::SimulateError> Input::post(const keyhook::HookEventKind& event) {
  auto posted = hook_.simulate(event);
  if (posted) untaken_ = true;
  return posted;
}

std::expected<void, keyhook::SimulateError> Input::post_together(std::span<const keyhook::HookEventKind> events) {
  auto posted = hook_.simulate_together(events);
  if (posted) untaken_ = true;
  return posted;
}

void Input::await_taken(std::chrono::milliseconds bound, bool clipboard_written) {
  unpaused_.store(0);
  if (!hook_.acknowledges_input()) {
    pacer_.sleep(bound);
    return;
  }
  if (!untaken_.exchange(false) && !clipboard_written) return;
  if (hook_.await_input_taken(bound) == keyhook::InputTaken::NotYet) {
    orvane_utils::log::debug(kInputTarget, "[Input] No answer from the application within {}ms: going on",
                             bound.count());
  }
}

Result Input::simulate_event(const keyhook::HookEventKind& event) {
  if (!post(event)) {
    const std::string what = keyhook::to_string(event);
    orvane_utils::log::error(kInputTarget, "[Input] Failed to simulate: {}", what);
    return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Simulate error: " + what});
  }
  pause_after_event();
  return {};
}

void Input::pause_after_event() {
  if (hook_.acknowledges_input()) {
    unpaused_.fetch_add(1);
  } else {
    pacer_.sleep(kEventPause);
  }
}

Result Input::key_click(HookKey key) {
  orvane_utils::log::debug(kInputTarget, "[Input] key_click: {}", keyhook::key_name(key));
  if (hook_.acknowledges_input()) {
    // In one go: a key another program types meanwhile on the keyboard we
    // share never comes while ours is down.
    const keyhook::HookEventKind click[] = {keyhook::KeyPress{key}, keyhook::KeyRelease{key}};
    if (!post_together(click)) {
      const std::string what = keyhook::to_string(click[0]);
      orvane_utils::log::error(kInputTarget, "[Input] Failed to simulate: {}", what);
      return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Simulate error: " + what});
    }
    // Two events, two pauses left out, and the one between them.
    for (int pause = 0; pause < kClickPauses; ++pause) pause_after_event();
    return {};
  }
  if (auto pressed = simulate_event(keyhook::KeyPress{key}); !pressed) return pressed;
  pause_after_event();
  return simulate_event(keyhook::KeyRelease{key});
}

void Input::settle_typed() {
  const std::int64_t pauses = unpaused_.load();
  if (pauses > 0) await_taken(kEventPause * pauses);
}

Result Input::type_stroke(HookKey key, bool shift) {
  if (shift && hook_.acknowledges_input()) {
    // One stroke: another program's key typed while our Shift is down
    // would come out a capital.
    if (!post_key(key, kShift)) {
      orvane_utils::log::error(kInputTarget, "[Input] Failed to simulate: Shift+{}", keyhook::key_name(key));
      return std::unexpected(
          KeyboardError{KeyboardError::Kind::Simulation, "Simulate error: Shift+" + keyhook::key_name(key)});
    }
    // The pauses left out: one after each of its four events, and the one
    // inside the key's click.
    for (int pause = 0; pause < kShiftedClickPauses; ++pause) pause_after_event();
    return {};
  }
  if (shift) {
    Result typed = simulate_event(keyhook::KeyPress{Key::ShiftLeft});
    if (typed) typed = key_click(key);
    if (typed) typed = simulate_event(keyhook::KeyRelease{Key::ShiftLeft});
    return typed;
  }
  return key_click(key);
}

Result Input::type_text(std::string_view text) {
  // The length only: the text may be anything the user keeps in a snippet.
  orvane_utils::log::info(kInputTarget, "[Input] type_text: {} bytes", text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    const bool upper = c >= 'A' && c <= 'Z';
    const auto key = us_key(upper ? c + ('a' - 'A') : c);
    if (!key) {
      orvane_utils::log::warn(kInputTarget, "[Input] Cannot type char: {}", char_debug(c));
      continue;
    }
    if (Result typed = type_stroke(*key, upper); !typed) {
      settle_typed();
      return typed;
    }
  }
  settle_typed();
  return {};
}

Result Input::type_keys(std::span<const keyhook::KeyStroke> strokes) {
  orvane_utils::log::info(kInputTarget, "[Input] type_keys: {} keys", strokes.size());
  // As before a paste: a modifier still down would make shortcuts of the
  // keys. The releases the hold kept are given back with it.
  wait_for_modifier_release();
  if (hook_.acknowledges_input()) {
    // All in one go, as a deletion's BackSpaces: nobody's key comes between
    // ours, none while our Shift is down, and the display is sent them in
    // one exchange, not one each. A key of the user's still down as ours
    // of it goes is let up first by the hook, as for any stroke of ours.
    std::vector<keyhook::HookEventKind> events;
    events.reserve(strokes.size() * 4);
    std::int64_t pauses = 0;
    for (const auto& stroke : strokes) {
      if (stroke.shift) events.emplace_back(keyhook::KeyPress{Key::ShiftLeft});
      events.emplace_back(keyhook::KeyPress{stroke.key});
      events.emplace_back(keyhook::KeyRelease{stroke.key});
      if (stroke.shift) events.emplace_back(keyhook::KeyRelease{Key::ShiftLeft});
      // The pauses left out, as `type_stroke` counts them.
      pauses += stroke.shift ? kShiftedClickPauses : kClickPauses;
    }
    if (!post_together(events)) {
      orvane_utils::log::error(kInputTarget, "[Input] Failed to simulate {} keys", strokes.size());
      settle_typed();
      return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Simulate error: typed keys"});
    }
    unpaused_.fetch_add(pauses);
    settle_typed();
    return {};
  }
  for (const auto& stroke : strokes) {
    // A key the user still held when the hold began, and let go since, is
    // let go now: still down, it would swallow our press of the same key.
    give_back_releases();
    if (Result typed = type_stroke(stroke.key, stroke.shift); !typed) {
      settle_typed();
      return typed;
    }
  }
  settle_typed();
  return {};
}

Result Input::post_key(HookKey key, std::uint8_t modifiers) {
  static constexpr std::pair<Modifier, Key> kModifierKeys[] = {
      {kControl, Key::ControlLeft}, {kAlt, Key::Alt}, {kShift, Key::ShiftLeft}, {kMeta, Key::MetaLeft}};
  // Between whole strokes only: a Control the user lets go of inside ours
  // would let ours go too.
  give_back_releases();
  if (hook_.acknowledges_input()) {
    // An application that acknowledges its keys is asked after the stroke
    // instead of a pause inside it: it reads the press and the release in
    // order.
    std::vector<keyhook::HookEventKind> stroke;
    for (const auto& [bit, modifier] : kModifierKeys) {
      if ((modifiers & bit) != 0) stroke.emplace_back(keyhook::KeyPress{modifier});
    }
    stroke.emplace_back(keyhook::KeyPress{key});
    stroke.emplace_back(keyhook::KeyRelease{key});
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
      if ((modifiers & it->first) != 0) stroke.emplace_back(keyhook::KeyRelease{it->second});
    }
    if (!post_together(stroke)) {
      return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Failed to create key down event"});
    }
    return {};
  }
  std::vector<Key> held;
  auto fail = [&](std::string text) -> Result {
    for (auto it = held.rbegin(); it != held.rend(); ++it) (void)post(keyhook::KeyRelease{*it});
    return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, std::move(text)});
  };
  for (const auto& [bit, modifier] : kModifierKeys) {
    if ((modifiers & bit) == 0) continue;
    if (!post(keyhook::KeyPress{modifier})) return fail("Failed to create key down event");
    held.push_back(modifier);
  }
  if (!post(keyhook::KeyPress{key})) return fail("Failed to create key down event");
  pacer_.sleep(kStrokeHold);
  if (!post(keyhook::KeyRelease{key})) return fail("Failed to create key up event");
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (!post(keyhook::KeyRelease{*it})) return fail("Failed to create key up event");
  }
  return {};
}

Result Input::send_named_key(std::string_view name, const std::optional<std::vector<std::string>>& modifiers) {
  const auto key = named_key(name);
  if (!key) {
    return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Unknown key: " + std::string(name)});
  }
  const std::uint8_t flags = modifier_flags(modifiers);
  orvane_utils::log::info(kPostTarget, "[Input/Linux] Sending key '{}' with flags {:#x} via XTest", name, flags);
  return post_key(*key, flags);
}

std::shared_ptr<keyhook::KeyHold> Input::hold_user_keys() {
  auto hold = hook_.hold_user_keys();
  if (!hold) {
    orvane_utils::log::warn(kInputTarget, "[Input] Keys typed during the output are not held: {}",
                            keyhook::to_string(hold.error()));
    return nullptr;
  }
  std::shared_ptr<keyhook::KeyHold> shared(std::move(*hold));
  std::lock_guard lock(hold_mutex_);
  hold_ = shared;
  return shared;
}

bool Input::keys_held() {
  std::lock_guard lock(hold_mutex_);
  return !hold_.expired();
}

void Input::catch_up_with_listener() { hook_.catch_up(kCatchUpLimit); }

keyhook::FocusedAnswer Input::ask_focused_application(std::chrono::milliseconds limit) {
  return hook_.ask_focused(limit);
}

std::string Input::slipped_since_hold() {
  std::shared_ptr<keyhook::KeyHold> hold;
  {
    std::lock_guard lock(hold_mutex_);
    hold = hold_.lock();
  }
  return hold ? hold->take_slipped() : std::string();
}

void Input::give_back_releases() {
  std::shared_ptr<keyhook::KeyHold> hold;
  {
    std::lock_guard lock(hold_mutex_);
    hold = hold_.lock();
  }
  if (hold) hold->give_back_releases();
}

bool Input::is_modifier_held() {
  if (!listener_.modifier_active()) return false;
  if (hook_.modifiers_held()) return true;
  // A release the listener missed; the keyboard says nothing is held.
  listener_.set_modifier_active(false);
  return false;
}

void Input::wait_for_modifier_release() {
  give_back_releases();
  if (!is_modifier_held()) return;
  const auto start = pacer_.now();
  const auto deadline = start + kModifierLimit;
  while (is_modifier_held()) {
    pacer_.sleep(kModifierPoll);
    give_back_releases();
    if (!is_modifier_held()) break;
    if (pacer_.now() >= deadline) {
      orvane_utils::log::warn(kInputTarget, "[Input] Modifier still held after {}ms, proceeding",
                              kModifierLimit.count());
      return;
    }
  }
  const std::chrono::duration<double, std::milli> waited = pacer_.now() - start;
  orvane_utils::log::info(kInputTarget, "[Input] Waited {:.1f}ms for modifier release", waited.count());
}

Result Input::delete_chars(std::size_t n, AfterDeletion next) {
  orvane_utils::log::debug(kInputTarget, "[Input] delete_chars: {}", n);
  if (n == 0) return {};
  if (hook_.acknowledges_input()) {
    wait_for_modifier_release();
    give_back_releases();
    std::shared_ptr<keyhook::KeyHold> hold;
    {
      std::lock_guard lock(hold_mutex_);
      hold = hold_.lock();
    }
    // What the user typed right after the abbreviation, before the keys
    // were held, follows it in the application: erased with it, and typed
    // again after the output. The hook learns it with the Backspaces in
    // hand, so that nothing typed in between is left out.
    const auto erased = hook_.erase_together(n, hold.get());
    if (!erased) {
      orvane_utils::log::error(kInputTarget, "[Input] Failed to delete {} chars", n);
      return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "Failed to create key down event"});
    }
    untaken_ = true;
    if (*erased > n)
      orvane_utils::log::debug(kInputTarget, "[Input] {} characters typed before the hold go too",
                               *erased - n);
    if (next == AfterDeletion::Keys) {
      // The stroke's hold and pause of each, as `settle_typed` counts them.
      unpaused_.fetch_add(kClickPauses * static_cast<std::int64_t>(*erased));
      return {};
    }
    // The paste that follows must not overtake the last of them.
    await_taken((kStrokeHold + kBackspacePause) * static_cast<std::int64_t>(*erased));
    return {};
  }
  if (const auto slipped = slipped_since_hold(); !slipped.empty()) {
    const std::size_t chars = orvane_utils::text::char_count(slipped);
    orvane_utils::log::debug(kInputTarget, "[Input] {} characters typed before the hold go too", chars);
    n += chars;
  }
  wait_for_modifier_release();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto posted = post_key(Key::Backspace, 0); !posted) {
      orvane_utils::log::error(kInputTarget, "[Input] Failed to delete char {}: {}", i, posted.error().text());
      return posted;
    }
    pacer_.sleep(kBackspacePause);
  }
  return {};
}

Result Input::post_paste_key() {
  wait_for_modifier_release();
  const int chosen = paste_key_.load();
  PasteKey key = chosen >= 0                ? static_cast<PasteKey>(chosen)
                 : route_.key_in_front ? route_.key_in_front()
                                       : PasteKey::ControlV;
  if (key == PasteKey::ShiftInsert && !(route_.mirror_to_primary && route_.mirror_to_primary())) {
    // Shift+Insert now would paste whatever the user selected last.
    orvane_utils::log::warn(kInputTarget, "[Input] PRIMARY took nothing: the text is typed instead");
    key = PasteKey::TypeKeys;
  }
  if (key == PasteKey::TypeKeys) {
    if (auto text = route_.pasted_text ? route_.pasted_text() : std::nullopt) {
      orvane_utils::log::info(kInputTarget, "[Input] The application takes no paste: typing {} bytes", text->size());
      // A key the user let go of during the hold (the abbreviation's last)
      // is let go first: still down, it would swallow our press of it.
      give_back_releases();
      return type_text(*text);
    }
    orvane_utils::log::warn(kInputTarget, "[Input] No text to type for the paste: pasting with Ctrl+V");
    key = PasteKey::ControlV;
  }
  struct Stroke {
    Key key;
    std::uint8_t modifiers;
    std::string_view name;
  };
  const Stroke stroke = key == PasteKey::ShiftInsert     ? Stroke{Key::Insert, kShift, "Shift+Insert"}
                        : key == PasteKey::ControlShiftV ? Stroke{Key::KeyV, kControl | kShift, "Ctrl+Shift+V"}
                                                         : Stroke{Key::KeyV, kControl, "Ctrl+V"};
  orvane_utils::log::info(kPostTarget, "[Input/Linux] Sending {} via XTest", stroke.name);
  const auto at = pacer_.now();
  auto posted = post_key(stroke.key, stroke.modifiers);
  if (posted) {
    last_paste_at_ = at.time_since_epoch().count();
    last_paste_key_ = static_cast<int>(key);
    ++pastes_sent_;
  }
  return posted;
}

Result Input::paste_only() {
  orvane_utils::log::info(kInputTarget, "[Input] paste_only");
  await_taken(kBeforePaste, true);
  auto pasted = post_paste_key();
  orvane_utils::log::debug(kInputTarget, "[Input] paste_only completed");
  return pasted;
}

bool Input::send_paste_shortcut() {
  if (auto pasted = paste_only(); !pasted) {
    orvane_utils::log::error(kInputTarget, "[Input] Failed to paste: {}", pasted.error().text());
    return false;
  }
  return true;
}

void Input::delete_and_paste(std::size_t n) {
  orvane_utils::log::info(kInputTarget, "[Input] delete_and_paste: {} chars", n);
  if (n > 0) {
    if (auto deleted = delete_chars(n); !deleted) {
      orvane_utils::log::error(kInputTarget, "[Input] Failed to delete chars: {}", deleted.error().text());
      return;
    }
  }
  await_taken(kBeforePaste, true);
  orvane_utils::log::debug(kInputTarget, "[Input] About to paste...");
  if (auto pasted = post_paste_key(); !pasted) {
    orvane_utils::log::error(kInputTarget, "[Input] Failed to paste: {}", pasted.error().text());
  }
  orvane_utils::log::debug(kInputTarget, "[Input] Paste completed");
}

void perform_paste(Input& input) {
  input.await_taken(std::chrono::milliseconds(20), true);
  if (auto pasted = input.post_paste_key(); !pasted) {
    orvane_utils::log::error("tavrel_lib::clipboard::paste", "[Clipboard] Failed to paste: {}", pasted.error().text());
  }
}

Result Input::send_key(std::string_view name, const std::optional<std::vector<std::string>>& modifiers) {
  orvane_utils::log::info(kInputTarget, "[Input] send_key: {} with modifiers {}", name, modifiers_debug(modifiers));
  wait_for_modifier_release();
  return send_named_key(name, modifiers);
}

}  // namespace tavrel_lib::keyboard::input
