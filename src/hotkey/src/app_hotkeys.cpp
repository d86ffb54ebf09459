#include "tavrel_lib/hotkey/app_hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/global_shortcuts.h"
#include "shortcut_table.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tvl_models/config.h"

namespace tavrel_lib::hotkey {
namespace {

namespace log = orvane_utils::log;

constexpr std::string_view kAppHotkeysTarget = "tavrel_lib::hotkey";
// How long a registration from another thread waits for the main thread.
constexpr std::chrono::seconds kMainThreadWait{10};

// How the messages of one name read: the info line before a registration,
// the prefixes of the two errors and the error line of start-up.
struct NameTexts {
  std::string_view name;
  std::string_view registering;  // "[Hotkey] Registering {registering} hotkey: "
  bool named_errors;             // "Invalid {name} hotkey: " rather than "Invalid hotkey format: "
  std::string_view startup;      // "[Hotkey] Failed to register {startup} hotkey: "
};

constexpr auto kNames = std::to_array<NameTexts>({
    {"main", "main window", false, "main"},
    {"app", "app", false, "app"},
    {"search", "search", false, "search"},
    {"create_from_clipboard", "create_from_clipboard", false, "create_from_clipboard"},
    {"create_snippet", "create_snippet", false, "create_snippet"},
    {"edit_last_expanded", "edit_last_expanded", false, "edit_last_expanded"},
    {"reexpand_last", "reexpand_last", false, "reexpand_last"},
    {"clipboard", "clipboard", false, "clipboard"},
    {"capture", "capture", false, "capture"},
    {"stop_gif_recording", "stop_gif_recording", true, "stop_gif_recording"},
    {"tray_fullscreen", "tray_fullscreen", true, "tray_fullscreen"},
    {"tray_delayed_screenshot", "tray_delayed_screenshot", true, "tray_delayed_screenshot"},
    {"tray_window", "tray_window", true, "tray_window"},
    {"tray_scroll", "tray_scroll", true, "tray_scroll"},
    {"tray_gif", "tray_gif", true, "tray_gif"},
    {"voice_ai", "voice AI", false, "voice AI"},
});

constexpr std::string_view kCaptureEscape = "capture_escape";

const NameTexts* texts_of(std::string_view name) {
  for (const auto& texts : kNames) {
    if (texts.name == name) return &texts;
  }
  return nullptr;
}

HotkeyError failure(std::string_view name, HotkeyError::Kind kind, std::string reason) {
  const bool invalid = kind == HotkeyError::Kind::InvalidFormat;
  std::string message;
  if (name == kCaptureEscape) {
    message = (invalid ? "Invalid Escape shortcut: " : "Failed to register capture_escape: ") + reason;
  } else if (const NameTexts* texts = texts_of(name); texts && texts->named_errors) {
    message = invalid ? fmt::format("Invalid {} hotkey: {}", name, reason)
                      : fmt::format("Failed to register {} hotkey: {}", name, reason);
  } else {
    message = (invalid ? "Invalid hotkey format: " : "Failed to register hotkey: ") + reason;
  }
  return HotkeyError{kind, std::move(reason), std::move(message)};
}

std::string app_owner(std::string_view name) { return "app:" + std::string(name); }

// Hands the shortcut `shortcut` of `name` to the desktop and the table.
std::expected<void, shell::ShellError> grab(shell::App& app, std::string_view name, const std::string& shortcut) {
  if (auto registered = app.shortcuts().register_shortcut(shortcut); !registered) return registered;
  // The grab's keys, for the keyboard listener to know the press by as
  // soon as it sees it.
  ShortcutTable::of(app).set(
      shortcut, app_owner(name),
      [&app, name = std::string(name)](bool pressed, std::shared_ptr<PressHold> held) {
        handle_app_hotkey(app, name, pressed, std::move(held));
      },
      [&app, name = std::string(name)] { return hold_keys_at_press(app, name); },
      app.shortcuts().grabbed_keys(shortcut));
  return {};
}

// Gives `shortcut` of `name` back to the desktop, with its log line.
void release(shell::App& app, std::string_view name, const std::string& shortcut) {
  ShortcutTable::of(app).erase_if_owned(shortcut, app_owner(name));
  if (auto dropped = app.shortcuts().unregister_shortcut(shortcut); dropped) {
    log::debug(kAppHotkeysTarget, "[Hotkey] Unregistered old hotkey: {}", shortcut);
  } else {
    log::warn(kAppHotkeysTarget, "[Hotkey] Failed to unregister old hotkey {}: {}", shortcut, dropped.error().text());
  }
}

bool same_keys(const shell::Accelerator& a, const std::string& other) {
  const auto parsed = shell::parse_accelerator(other);
  return parsed && parsed->modifiers == a.modifiers && parsed->key == a.key;
}

// Runs `work` on the main thread, where the desktop's grabs live, and
// answers its result: at once when this is the main thread or no loop
// runs yet. Registrations are serialised by the registry, and only the
// main thread (or, before the loop, the caller) ever holds that lock while
// it calls the desktop, so no thread waits for the main thread while the
// main thread waits for it.
template <typename Work>
std::expected<void, HotkeyError> on_main_thread(shell::App& app, std::string_view name, Work work) {
  auto result = std::make_shared<std::optional<std::expected<void, HotkeyError>>>();
  const bool done = app.run_on_main_thread_and_wait(
      [&app, result, work = std::move(work)]() mutable {
        auto lock = registry_of(app).lock_registrations();
        *result = work();
      },
      kMainThreadWait);
  if (!done || !*result) {
    return std::unexpected(failure(name, HotkeyError::Kind::Refused, "the desktop did not answer in time"));
  }
  return **result;
}

// Drops the shortcut of `name`; the caller holds the registrations' lock.
void unregister_locked(shell::App& app, std::string_view name) {
  HotkeyRegistry& registry = registry_of(app);
  const auto held = registry.slot(name);
  if (!held) return;
  // A text the desktop cannot read was never grabbed: only the slot goes.
  if (shell::parse_accelerator(*held)) release(app, name, *held);
  registry.set_slot(name, std::nullopt);
}

// The new shortcut first, the old one after: a refusal leaves the name
// with the shortcut it had. Only when the desktop refuses the new one
// because the old one holds the same keys (the same text again, or another
// spelling of it) is the old one let go first, and taken back should the
// new one still be refused.
std::expected<void, HotkeyError> replace_locked(shell::App& app, std::string_view name,
                                                const std::string& shortcut) {
  HotkeyRegistry& registry = registry_of(app);
  const auto parsed = shell::parse_accelerator(shortcut);
  if (!parsed) return std::unexpected(failure(name, HotkeyError::Kind::InvalidFormat, parsed.error().text()));
  const auto old = registry.slot(name);
  bool old_released = false;
  auto grabbed = grab(app, name, shortcut);
  if (!grabbed && old && same_keys(*parsed, *old)) {
    release(app, name, *old);
    old_released = true;
    grabbed = grab(app, name, shortcut);
    if (!grabbed && grab(app, name, *old)) old_released = false;
  }
  if (!grabbed) return std::unexpected(failure(name, HotkeyError::Kind::Refused, grabbed.error().text()));
  if (old && !old_released && *old != shortcut && shell::parse_accelerator(*old)) release(app, name, *old);
  registry.set_slot(name, shortcut);
  return {};
}

std::expected<void, HotkeyError> register_named(shell::App& app, std::string_view name, std::string_view stored,
                                                bool enabled) {
  const std::string shortcut = parse_hotkey(stored);
  if (!enabled || shortcut.empty()) {
    unregister_hotkey(app, name);
    registry_of(app).set_failure(name, std::nullopt);
    return {};
  }
  log::info(kAppHotkeysTarget, "[Hotkey] Registering {} hotkey: {} -> {}",
            texts_of(name)->registering, stored, shortcut);
  auto registered = on_main_thread(app, name, [&app, name, shortcut] { return replace_locked(app, name, shortcut); });
  registry_of(app).set_failure(name, registered ? std::nullopt : std::optional(registered.error().message));
  return registered;
}

}  // namespace

std::expected<void, HotkeyError> register_app_hotkey(shell::App& app, std::string_view name,
                                                     std::string_view stored) {
  const NameTexts* texts = texts_of(name);
  if (texts == nullptr || name == "voice_ai") {
    return std::unexpected(failure(name, HotkeyError::Kind::Refused, fmt::format("no hot key named {}", name)));
  }
  // A key whose action this build lacks would be taken from every other
  // program for nothing.
  if (!hotkey_action_given(app, texts->name)) {
    log::info(kAppHotkeysTarget, "[Hotkey] {} hotkey not registered: not available in this version",
              texts->registering);
    return register_named(app, texts->name, stored, false);
  }
  return register_named(app, texts->name, stored, true);
}

std::expected<void, HotkeyError> register_voice_ai_hotkey(shell::App& app, std::string_view stored,
                                                          bool voice_input_enabled) {
  return register_named(app, "voice_ai", stored, voice_input_enabled);
}

std::expected<void, HotkeyError> register_capture_escape(shell::App& app) {
  if (capture_escape_failed(app)) {
    log::debug(kAppHotkeysTarget, "[Hotkey] capture_escape registration skipped (failed earlier this session)");
    return {};
  }
  return on_main_thread(app, kCaptureEscape, [&app]() -> std::expected<void, HotkeyError> {
    auto replaced = replace_locked(app, kCaptureEscape, "Escape");
    if (!replaced && replaced.error().kind == HotkeyError::Kind::Refused) {
      registry_of(app).set_capture_escape_failed();
    }
    return replaced;
  });
}

bool capture_escape_failed(shell::App& app) { return registry_of(app).capture_escape_failed(); }

void unregister_hotkey(shell::App& app, std::string_view name) {
  if (!registry_of(app).slot(name)) return;
  const auto known = std::ranges::find(HotkeyRegistry::kSlotNames, name);
  (void)on_main_thread(app, *known, [&app, name = *known]() -> std::expected<void, HotkeyError> {
    unregister_locked(app, name);
    return {};
  });
}

namespace {

// The stored keys of `config`, in slot order, those of `only` alone when
// it names any.
void register_stored(shell::App& app, const tvl_models::Config& config, std::span<const std::string_view> only) {
  const std::pair<std::string_view, const std::string*> keys[] = {
      {"main", &config.toggle_main_window_hotkey},
      {"app", &config.toggle_app_hotkey},
      {"search", &config.toggle_search_hotkey},
      {"create_from_clipboard", &config.create_from_clipboard_hotkey},
      {"create_snippet", &config.create_snippet_hotkey},
      {"edit_last_expanded", &config.edit_last_expanded_hotkey},
      {"reexpand_last", &config.reexpand_last_hotkey},
      {"clipboard", &config.toggle_clipboard_hotkey},
      {"capture", &config.capture_hotkey},
      {"stop_gif_recording", &config.stop_gif_recording_hotkey},
      {"tray_fullscreen", &config.tray_fullscreen_hotkey},
      {"tray_delayed_screenshot", &config.tray_delayed_screenshot_hotkey},
      {"tray_window", &config.tray_window_hotkey},
      {"tray_scroll", &config.tray_scroll_hotkey},
      {"tray_gif", &config.tray_gif_hotkey},
  };
  for (const auto& [name, stored] : keys) {
    if (stored->empty()) continue;
    if (!only.empty() && std::ranges::find(only, name) == only.end()) continue;
    if (auto registered = register_app_hotkey(app, name, *stored); !registered) {
      log::error(kAppHotkeysTarget, "[Hotkey] Failed to register {} hotkey: {}", texts_of(name)->startup,
                 registered.error().message);
    }
  }
}

}  // namespace

void register_offered_hotkeys(shell::App& app, const tvl_models::Config& config,
                              std::span<const std::string_view> names) {
  if (names.empty()) return;
  register_stored(app, config, names);
}

void init_hotkeys(shell::App& app, const tvl_models::Config& config) {
  log::info(kAppHotkeysTarget, "[Hotkey] Initializing global hotkeys...");
  register_stored(app, config, {});
  // Enter in the search window holds the keys from its press on, whether
  // or not a hot key is bound.
  ShortcutTable::of(app).follow_listener();
  if (auto registered = register_voice_ai_hotkey(app, config.voice_ai_hotkey, config.voice_input_enabled);
      !registered) {
    log::error(kAppHotkeysTarget, "[Hotkey] Failed to register voice AI hotkey: {}", registered.error().message);
  }
  log::info(kAppHotkeysTarget, "[Hotkey] Global hotkeys initialized");
}

}  // namespace tavrel_lib::hotkey
