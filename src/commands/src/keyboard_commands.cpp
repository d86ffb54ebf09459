#include "tavrel_lib/commands/keyboard_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/selection/selection.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKeyboardTarget = "tavrel_lib::commands::keyboard";
constexpr auto kInsertFocusWait = 800ms;
constexpr auto kFocusSettle = 50ms;
// The focus job runs on the main loop. A loop that has stopped turning (the
// program is quitting) would never run it, and the insert would wait for
// ever on a thread of the blocking pool; past this it goes on without it.
constexpr auto kMainThreadLimit = 5s;

// Every port is needed: a command with a missing one would fail only when
// a page first calls it.
void check(const KeyboardCommandPorts& ports) {
  if (!ports.type_text || !ports.expand_text || !ports.accessibility_enabled || !ports.request_accessibility ||
      !ports.screen_capture_permission || !ports.find_hotkey_conflict || !ports.start_listener ||
      !ports.stop_listener || !ports.listener_running || !ports.read_selection || !ports.restore_focus ||
      !ports.insert_text || !ports.write_clipboard) {
    throw std::invalid_argument("the keyboard commands need every port");
  }
}

std::string option_debug(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

using Done = std::expected<void, std::string>;

Done keyboard_result(std::expected<void, keyboard::KeyboardError> result) {
  if (!result) return std::unexpected(result.error().text());
  return {};
}

// Typing holds the executor, and every expansion queued behind it, for as
// long as it takes: what cannot be typed within the bound is pasted, and
// what is too long even for that is refused before anything is sent.
std::optional<std::string> refused_text(std::string_view text) {
  if (text.size() <= keyboard::input::kTypedBytesLimit) return std::nullopt;
  return fmt::format(
      "The text is too long to type: {} bytes, of at most {}; up to {} characters are typed key by key (with at "
      "most {} pastes for characters without a key), and any other text is pasted",
      text.size(), keyboard::input::kTypedBytesLimit, keyboard::input::kTypedCharsLimit,
      keyboard::input::kTypedPasteRuns);
}

void bind_typing(Dispatcher& d, const KeyboardCommandPorts& ports) {
  // Typing holds its thread for the whole text, so it runs off the main loop.
  must(bind_blocking_command(
      d, "type_text", CommandKind::Sync,
      [type = ports.type_text](std::string text) -> Done {
        orvane_utils::log::info(kKeyboardTarget, "[Command] type_text called, len={}", text.size());
        if (auto refused = refused_text(text)) return std::unexpected(std::move(*refused));
        return keyboard_result(type(std::move(text)));
      },
      Arg<std::string>{"text"}));
  must(bind_blocking_command(
      d, "expand_text", CommandKind::Sync,
      [expand = ports.expand_text](std::uint64_t abbr_len, std::string replacement, bool use_clipboard) -> Done {
        orvane_utils::log::info(kKeyboardTarget, "[Command] expand_text: abbr_len={}, len={}, clipboard={}", abbr_len,
                                replacement.size(), use_clipboard);
        if (abbr_len > keyboard::input::kTypedCharsLimit) {
          return std::unexpected(fmt::format("Cannot delete {} characters: at most {} are deleted", abbr_len,
                                             keyboard::input::kTypedCharsLimit));
        }
        if (!use_clipboard) {
          if (auto refused = refused_text(replacement)) return std::unexpected(std::move(*refused));
        }
        return keyboard_result(expand(static_cast<std::size_t>(abbr_len), std::move(replacement), use_clipboard));
      },
      Arg<std::uint64_t>{"abbrLen"}, Arg<std::string>{"replacement"}, Arg<bool>{"useClipboard"}));
  must(bind_blocking_command(
      d, "plugin_write_clipboard", CommandKind::Sync,
      [write = ports.write_clipboard](std::string text) { write(cut_at_char_boundary(text, kPluginClipboardLimit)); },
      Arg<std::string>{"text"}));
}

void bind_permissions(Dispatcher& d, const KeyboardCommandPorts& ports) {
  must(bind_command(d, "check_accessibility", CommandKind::Sync, [enabled = ports.accessibility_enabled] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] check_accessibility called");
    const bool result = enabled();
    orvane_utils::log::info(kKeyboardTarget, "[Command] check_accessibility result: {}", result);
    return result;
  }));
  must(bind_command(d, "request_accessibility", CommandKind::Sync, [request = ports.request_accessibility] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] request_accessibility called");
    const bool result = request();
    orvane_utils::log::info(kKeyboardTarget, "[Command] request_accessibility result: {}", result);
    return result;
  }));
  must(bind_command(d, "open_automation_settings", CommandKind::Sync, [] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] open_automation_settings called");
    orvane_utils::log::info(kKeyboardTarget, "[Command] this desktop has no automation settings; nothing to open");
  }));
  must(bind_command(d, "check_automation_permission", CommandKind::Sync, [] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] check_automation_permission called");
    // Any program may send input to another here; nothing asks the user.
    orvane_utils::log::info(kKeyboardTarget, "[Command] this desktop has no automation permission; answering true");
    orvane_utils::log::info(kKeyboardTarget, "[Command] check_automation_permission result: {}", true);
    return true;
  }));
  must(bind_command(d, "open_screen_capture_settings", CommandKind::Sync, [] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] open_screen_capture_settings called");
    orvane_utils::log::info(kKeyboardTarget, "[Command] this desktop has no screen recording settings; nothing to open");
  }));
  must(bind_command(d, "check_screen_capture_permission", CommandKind::Sync,
                    [permission = ports.screen_capture_permission] {
                      orvane_utils::log::info(kKeyboardTarget, "[Command] check_screen_capture_permission called");
                      const bool result = permission();
                      orvane_utils::log::info(kKeyboardTarget, "[Command] check_screen_capture_permission result: {}",
                                              result);
                      return result;
                    }));
  must(bind_command(
      d, "check_snippet_hotkey_conflict", CommandKind::Sync,
      [find = ports.find_hotkey_conflict](std::string hotkey, std::optional<std::string> exclude) {
        return find(hotkey, exclude);
      },
      Arg<std::string>{"hotkey"}, OptArg<std::string>{"excludeFileKey"}));
}

void bind_listener(Dispatcher& d, const KeyboardCommandPorts& ports) {
  // The setup hook starts the listener at start-up; these bring back one
  // that was stopped since, and leave a running one alone.
  for (const std::string_view name : {"start_keyboard_listener", "init_keyboard"}) {
    must(bind_command(d, name, CommandKind::Sync,
                      [name, start = ports.start_listener, running = ports.listener_running] {
                        orvane_utils::log::info(kKeyboardTarget, "[Command] {} called", name);
                        if (!running()) start();
                      }));
  }
  must(bind_command(d, "stop_keyboard_listener", CommandKind::Sync, [stop = ports.stop_listener] {
    orvane_utils::log::info(kKeyboardTarget, "[Command] stop_keyboard_listener called");
    stop();
  }));
  must(bind_command(d, "is_keyboard_running", CommandKind::Sync,
                    [running = ports.listener_running] { return running(); }));
}

void bind_foreground(Dispatcher& d, const KeyboardCommandPorts& ports) {
  must(bind_blocking_command(d, "read_foreground_selection", CommandKind::Async,
                             [read = ports.read_selection]() -> TextAnswer {
                               orvane_utils::log::info(kKeyboardTarget, "[Command] read_foreground_selection called");
                               auto text = read();
                               if (!text) return std::unexpected(Refusal{"no-selection"});
                               return *text;
                             }));
  must(bind_blocking_command(
      d, "insert_text_to_foreground", CommandKind::Async,
      [restore = ports.restore_focus, insert = ports.insert_text](shell::App* app, std::string text,
                                                                 std::optional<std::string> hide_window)
          -> TextAnswer {
        if (orvane_utils::text::is_blank(text)) return std::unexpected(Refusal{"empty text"});
        if (text.size() > kMaxInsertBytes) {
          return std::unexpected(
              Refusal{fmt::format("text too long: {} bytes (max {})", text.size(), kMaxInsertBytes)});
        }
        orvane_utils::log::info(kKeyboardTarget, "[Command] insert_text_to_foreground: len={}, hide_window={}",
                                text.size(), option_debug(hide_window));
        restore(*app, hide_window);
        return std::string(insert_outcome_text(insert(text)));
      },
      AppHandle{}, Arg<std::string>{"text"}, OptArg<std::string>{"hideWindow"}));
}

}  // namespace

std::string to_json_text(const std::optional<HotkeyConflict>& conflict) {
  return tvl_models::json::write_text(conflict);
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes to the start of the character that does
  // not fit whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view insert_outcome_text(keyboard::InsertOutcome outcome) {
  switch (outcome) {
    case keyboard::InsertOutcome::Inserted:
      return "inserted";
    case keyboard::InsertOutcome::CopiedFallback:
      return "copied";
    case keyboard::InsertOutcome::SecureInput:
      return "secure-input";
  }
  return "copied";
}

void restore_focus_for_insert(shell::App& app, focus::WindowFocus* focus,
                              const std::optional<std::string>& hide_window) {
  // The job may still run after the limit: it holds the application, which
  // outlives its main loop, and its own copy of the label.
  auto job = [&app, focus, hide_window] {
    if (hide_window) {
      if (auto window = app.window(*hide_window)) (*window)->hide();
    }
    if (focus != nullptr) focus->restore_last_window(focus->get_last_window_pid());
  };
  if (!app.run_on_main_thread_and_wait(std::move(job), kMainThreadLimit)) {
    orvane_utils::log::warn(kKeyboardTarget, "[Insert] main thread did not run the focus job within {}ms; inserting anyway",
                            std::chrono::duration_cast<std::chrono::milliseconds>(kMainThreadLimit).count());
  }
  if (focus == nullptr) return;
  const std::int32_t pid = focus->get_last_window_pid();
  if (pid != 0 && focus->wait_for_window_focus(pid, kInsertFocusWait)) std::this_thread::sleep_for(kFocusSettle);
}

namespace {

// The engine `app` manages; null (logged) before start-up made it.
std::shared_ptr<keyboard::Engine> engine_or_warn(shell::App& app) {
  auto engine = app.state<keyboard::Engine>();
  if (!engine) {
    orvane_utils::log::warn(kKeyboardTarget, "[Command] the expansion engine is not running");
    return nullptr;
  }
  return *engine;
}

keyboard::KeyboardError no_engine() {
  return keyboard::KeyboardError{keyboard::KeyboardError::Kind::Simulation, "the executor is not running"};
}

}  // namespace

KeyboardCommandPorts engine_keyboard_ports(shell::App& app) {
  KeyboardCommandPorts ports;
  ports.type_text = [&app](std::string text) -> std::expected<void, keyboard::KeyboardError> {
    const auto engine = engine_or_warn(app);
    if (!engine) return std::unexpected(no_engine());
    return engine->type_text(std::move(text));
  };
  ports.expand_text = [&app](std::size_t abbr_len, std::string replacement,
                             bool use_clipboard) -> std::expected<void, keyboard::KeyboardError> {
    const auto engine = engine_or_warn(app);
    if (!engine) return std::unexpected(no_engine());
    return engine->expand_text(abbr_len, std::move(replacement), use_clipboard);
  };
  // The input hook answers: Linux asks the user nothing before a program
  // may observe keys; the hook says whether the display lets it.
  ports.accessibility_enabled = [&app] {
    const auto engine = engine_or_warn(app);
    return engine && engine->accessibility_enabled();
  };
  ports.request_accessibility = [&app] {
    const auto engine = engine_or_warn(app);
    return engine && engine->prompt_for_accessibility();
  };
  // The start-up installs the one permission over the program's screens;
  // before that nothing can be captured.
  ports.screen_capture_permission = [&app] {
    const auto permission = app.state<capture::scap_wrapper::ScreenCapturePermission>();
    return permission && (*permission)->check();
  };
  ports.find_hotkey_conflict = [&app](const std::string& hotkey,
                                      const std::optional<std::string>& exclude_file_key) {
    return hotkey::find_hotkey_conflict(app, hotkey, exclude_file_key);
  };
  ports.start_listener = [&app] {
    if (const auto engine = engine_or_warn(app)) engine->start_listener();
  };
  ports.stop_listener = [&app] {
    if (const auto engine = engine_or_warn(app)) engine->stop_listener();
  };
  ports.listener_running = [&app] {
    const auto engine = engine_or_warn(app);
    return engine && engine->listener_running();
  };
  ports.read_selection = [&app]() -> std::optional<std::string> {
    const auto engine = engine_or_warn(app);
    if (!engine) return std::nullopt;
    return selection::read_foreground_selection(selection::engine_sources(*engine));
  };
  // Quiet lookup: before start-up the insert still goes on, to the
  // clipboard.
  ports.restore_focus = [](shell::App& a, const std::optional<std::string>& hide_window) {
    const auto engine = a.state<keyboard::Engine>();
    restore_focus_for_insert(a, engine ? &(*engine)->focus() : nullptr, hide_window);
  };
  ports.insert_text = [&app](std::string_view text) {
    const auto engine = engine_or_warn(app);
    if (!engine) return keyboard::InsertOutcome::CopiedFallback;
    return engine->insert_text_at_foreground(text);
  };
  ports.write_clipboard = [&app](std::string_view text) {
    if (const auto engine = engine_or_warn(app)) engine->clipboard().copy_text(text);
  };
  return ports;
}

void bind_keyboard_commands(Dispatcher& dispatcher) {
  bind_keyboard_commands(dispatcher, engine_keyboard_ports(dispatcher.app()));
}

void bind_keyboard_commands(Dispatcher& dispatcher, KeyboardCommandPorts ports) {
  check(ports);
  const KeyboardCommandPorts& all = ports;
  bind_typing(dispatcher, all);
  bind_permissions(dispatcher, all);
  bind_listener(dispatcher, all);
  bind_foreground(dispatcher, all);
}

}  // namespace tavrel_lib::commands
