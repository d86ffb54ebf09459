#include "tavrel_lib/hotkey/actions.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "keyhook/hook.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/expansion_switch.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/main_window.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/database.h"

namespace tavrel_lib::hotkey {
namespace {

namespace log = orvane_utils::log;

constexpr std::string_view kActionsTarget = "tavrel_lib::hotkey";
constexpr std::string_view kCaptureLabel = "capture";

// What the owners gave so far, as the application manages it.
struct GivenActions {
  std::mutex mutex;
  HotkeyActions actions;
};

std::shared_ptr<GivenActions> given_actions(shell::App& app) {
  if (auto given = app.state<GivenActions>()) return *given;
  // Another thread may manage one first: the first managed is the one.
  app.manage(std::make_shared<GivenActions>());
  return *app.state<GivenActions>();
}

// The actions `app` was given; an empty set before any owner gave one.
HotkeyActions actions_of(shell::App& app) {
  const auto given = given_actions(app);
  std::lock_guard lock(given->mutex);
  return given->actions;
}

// Takes `offered` where `held` has none; true when it did.
template <typename Slot>
bool take(Slot& held, Slot& offered) {
  if (held || !offered) return false;
  held = std::move(offered);
  return true;
}

// Says that the part behind `action` has not been wired in; true when so.
template <typename Slot>
bool missing(const Slot& slot, std::string_view action) {
  if (slot) return false;
  log::info(kActionsTarget, "[Hotkey] {} not available yet", action);
  return true;
}

std::shared_ptr<keyboard::Engine> engine_of(shell::App& app) {
  auto engine = app.state<keyboard::Engine>();
  return engine ? *engine : nullptr;
}

std::optional<keyboard::LastExpanded> last_expanded(shell::App& app) {
  const auto engine = engine_of(app);
  return engine ? engine->last_expanded() : std::nullopt;
}

// The application in front, for a panel to give the focus back to.
void save_last_window_pid(shell::App& app) {
  if (const auto engine = engine_of(app)) engine->focus().save_last_window_pid();
}

// Runs `task` on the runtime; the handler does not wait for it.
void spawn(shell::App& app, std::function<void()> task) { app.runtime().spawn(std::move(task)); }

// Shows the main window and tells its page `event`; nothing without one.
void main_window_event(shell::App& app, std::string_view event, std::string_view payload) {
  if (!app.window(windows::kMainLabel)) return;
  windows::show_main_window(app);
  app.emit(event, payload);
}

// Starts the capture overlay from a task and, once it is up, tells it
// which mode to begin.
void start_capture_task(shell::App& app, std::string_view action, std::string_view mode_event,
                        std::string_view error_prefix) {
  const HotkeyActions actions = actions_of(app);
  if (!missing(actions.snapshot_capture_focus, "capture focus snapshot")) actions.snapshot_capture_focus();
  if (missing(actions.start_capture, action)) return;
  spawn(app, [&app, start = actions.start_capture, mode_event, error_prefix] {
    if (auto started = start(app, std::nullopt); !started) {
      log::error(kActionsTarget, "{}{}", error_prefix, started.error());
      return;
    }
    // Held until the overlay's page listens: a page still loading would
    // lose the mode and open in its default one.
    app.emit_when_listened(kCaptureLabel, mode_event, "null");
  });
}

void stop_gif_recording_task(shell::App& app) {
  const HotkeyActions actions = actions_of(app);
  if (missing(actions.gif_recording_running, "stop_gif_recording") ||
      missing(actions.stop_gif_recording, "stop_gif_recording")) {
    return;
  }
  spawn(app, [&app, running = actions.gif_recording_running, stop = actions.stop_gif_recording] {
    const auto status = running();
    if (!status || !*status) return;
    auto stopped = stop(app);
    if (stopped) {
      app.emit("gif-stopped-by-hotkey", *stopped);
      return;
    }
    if (stopped.error() == "GIF stop already in progress") return;
    log::error(kActionsTarget, "[Hotkey] stop_gif_recording failed: {}", stopped.error());
    app.emit("gif-stopped-by-hotkey-error", nlohmann::json(stopped.error()).dump());
  });
}

// Runs one of the tray's shared capture starts, with the focus snapshot
// first where the capture needs it.
void shared_capture_start(shell::App& app, const std::function<void(shell::App&)>& start,
                          std::string_view action, bool snapshot) {
  const HotkeyActions actions = actions_of(app);
  if (snapshot && !missing(actions.snapshot_capture_focus, "capture focus snapshot")) {
    actions.snapshot_capture_focus();
  }
  if (missing(start, action)) return;
  start(app);
}

// How long the keys typed after the hot key that puts a panel away wait
// at most for the window the panel gives the keyboard back to.
constexpr std::chrono::milliseconds kKeysBackLimit{500};
// How long the keys typed after the hot key that opens the search window
// wait at most for its search field.
constexpr std::chrono::milliseconds kSearchFieldLimit{5000};

// The person's keys, held from now on; null when they cannot be.
std::shared_ptr<PressHold> hold_keys_now(shell::App& app) {
  const auto engine = engine_of(app);
  auto hold = engine ? engine->input().hold_user_keys() : nullptr;
  if (!hold) return nullptr;
  return std::make_shared<PressHold>(PressHold{engine, std::move(hold)});
}

// Gives the keys held from a press back as they came, off the main loop
// (they go back one by one).
void give_keys_back(shell::App& app, std::shared_ptr<PressHold> held) {
  if (held) spawn(app, [held = std::move(held)] {});
}

// Gives the keys held from a press that put a panel away back once the
// window the panel gave the keyboard back to has it: given back on the
// keyboard's way there, they would land in none.
void give_keys_back_to_last_window(shell::App& app, std::shared_ptr<PressHold> held) {
  if (!held) return;
  spawn(app, [held = std::move(held)] {
    const focus::WindowFocus& record = held->engine->focus();
    (void)record.wait_for_window_focus(record.get_last_window_pid(), kKeysBackLimit);
  });
}

// Opens the panel, or puts it away when it is shown; `held`: the keys
// held from the press, given back once they can reach where the keyboard
// goes.
void toggle_clipboard_window(shell::App& app, std::shared_ptr<PressHold> held) {
  // A second press puts the panel away, as it came.
  if (windows::clipboard::clipboard_window_shown(app)) {
    const auto engine = engine_of(app);
    windows::clipboard::put_away_clipboard_window(app, engine ? &engine->focus() : nullptr);
    give_keys_back_to_last_window(app, std::move(held));
    return;
  }
  save_last_window_pid(app);
  open_clipboard_window(app, std::move(held));
}

bool is_modifier(std::string_view key) {
  constexpr std::string_view kModifiers[] = {"Shift_L",   "Shift_R", "Control_L", "Control_R",       "Alt_L",
                                             "Alt_R",     "Meta_L",  "Meta_R",    "Super_L",         "Super_R",
                                             "Caps_Lock", "Hyper_L", "Hyper_R",   "ISO_Level3_Shift"};
  return std::ranges::find(kModifiers, key) != std::end(kModifiers);
}

// The characters of `text` (UTF-8): one key each.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xc0) != 0x80; }));
}

// The keys that slipped past the search key's hold into another of the
// program's own windows. The listener takes the hold a moment after the
// press, and the keys typed in between reach the window in front: with
// one of the program's windows there (the main window as the program
// comes up), they did nothing the person meant, and the search field
// never had them ("quick" became "uick"). That window does not take them
// either: the hold gives them back first, into the field. Keys that
// slipped into another program stay there, as typed.
struct SearchSlips {
  std::mutex mutex;
  std::weak_ptr<PressHold> opening;  // the hold of the opening under way
  bool asked = false;                // its slipped keys were asked for
  std::size_t left = 0;              // how many of them are still to come

  // A new opening's hold.
  void opened(const std::shared_ptr<PressHold>& held) {
    std::lock_guard lock(mutex);
    opening = held;
    asked = false;
    left = 0;
  }
  // Whether a key pressed in another of the program's windows slipped
  // past the opening's hold, and is to be given back to the field.
  bool slipped() {
    std::lock_guard lock(mutex);
    const auto held = opening.lock();
    if (!held || !held->hold) return false;
    if (!asked) {
      asked = true;
      left = characters(held->hold->take_slipped());
    }
    if (left == 0) return false;
    --left;
    return true;
  }
};

// The record of `app`, its key handler installed with it.
std::shared_ptr<SearchSlips> search_slips(shell::App& app) {
  if (auto slips = app.state<SearchSlips>()) return *slips;
  auto made = std::make_shared<SearchSlips>();
  if (app.manage(made)) {
    app.on_key_press([slips = made.get()](std::string_view label, const shell::PressedKey& key) {
      if (label == windows::search::kSearchLabel || is_modifier(key.key) || key.repeat) return false;
      return slips->slipped();
    });
  }
  return *app.state<SearchSlips>();
}

// Opens the search window, or puts it away when it is shown; `held` as
// for the clipboard history: the keys typed from the press go into the
// search field once it has the keyboard, or back to the person's window.
void toggle_search_window(shell::App& app, std::shared_ptr<PressHold> held) {
  const bool shown = windows::search::search_window_shown(app);
  save_last_window_pid(app);
  const auto toggle = actions_of(app).toggle_search_window;
  if (missing(toggle, "search window")) {
    give_keys_back(app, std::move(held));
    return;
  }
  toggle(app);
  if (shown) {
    give_keys_back_to_last_window(app, std::move(held));
    return;
  }
  if (!held) return;
  search_slips(app)->opened(held);
  spawn(app, [&app, held = std::move(held)] { windows::search::wait_for_search_field(app, kSearchFieldLimit); });
}

// Each hot key's debug line (none for the recording stop) and action, or
// the action that is handed the keys its press held.
struct ActionHandler {
  std::string_view name;
  std::string_view line;
  void (*action)(shell::App&);
  void (*with_keys)(shell::App&, std::shared_ptr<PressHold>) = nullptr;
};
constexpr ActionHandler kHandlers[] = {
    {"app", "[Hotkey] App hotkey triggered", toggle_text_expansion},
    {"main", "[Hotkey] Main window hotkey triggered", toggle_main_window},
    {"search", "[Hotkey] Search hotkey triggered", nullptr, toggle_search_window},
    {"clipboard", "[Hotkey] Clipboard hotkey triggered", nullptr, toggle_clipboard_window},
    {"capture", "[Hotkey] Capture hotkey triggered",
     [](shell::App& app) {
       start_capture_task(app, "capture", "tray-start-region", "[Hotkey] Failed to start capture: ");
     }},
    {"tray_scroll", "[Hotkey] tray_scroll hotkey triggered",
     [](shell::App& app) {
       start_capture_task(app, "tray_scroll", "tray-start-scroll", "[Hotkey] tray_scroll start_capture failed: ");
     }},
    {"tray_window", "[Hotkey] tray_window hotkey triggered",
     [](shell::App& app) {
       start_capture_task(app, "tray_window", "tray-start-window", "[Hotkey] tray_window start_capture failed: ");
     }},
    {"tray_gif", "[Hotkey] tray_gif hotkey triggered",
     [](shell::App& app) { shared_capture_start(app, actions_of(app).start_gif_recording, "tray_gif", true); }},
    {"tray_fullscreen", "[Hotkey] tray_fullscreen hotkey triggered",
     [](shell::App& app) {
       shared_capture_start(app, actions_of(app).screenshot_fullscreen, "tray_fullscreen", false);
     }},
    {"tray_delayed_screenshot", "[Hotkey] tray_delayed_screenshot hotkey triggered",
     [](shell::App& app) {
       shared_capture_start(app, actions_of(app).screenshot_delay, "tray_delayed_screenshot", false);
     }},
    {"stop_gif_recording", "", stop_gif_recording_task},
    {"voice_ai", "[Hotkey] Voice AI hotkey triggered",
     [](shell::App& app) {
       save_last_window_pid(app);
       toggle_voice_ai(app);
     }},
    {"reexpand_last", "[Hotkey] Reexpand last hotkey triggered", reexpand_last},
    {"edit_last_expanded", "[Hotkey] Edit last expanded hotkey triggered", edit_last_expanded},
    {"create_snippet", "[Hotkey] Create snippet hotkey triggered", create_snippet},
    {"create_from_clipboard", "[Hotkey] Create from clipboard hotkey triggered", create_from_clipboard},
    {"capture_escape", "[Hotkey] Capture escape triggered (global shortcut fallback)",
     [](shell::App& app) { app.emit_to(kCaptureLabel, "capture-escape-pressed", "null"); }},
};
}  // namespace

bool provide_hotkey_actions(shell::App& app, HotkeyActions actions) {
  const auto given = given_actions(app);
  std::lock_guard lock(given->mutex);
  HotkeyActions& held = given->actions;
  // Not short-circuited: every slot is offered.
  bool added = take(held.show_clipboard_window, actions.show_clipboard_window);
  added |= take(held.toggle_search_window, actions.toggle_search_window);
  added |= take(held.snapshot_capture_focus, actions.snapshot_capture_focus);
  added |= take(held.start_capture, actions.start_capture);
  added |= take(held.gif_recording_running, actions.gif_recording_running);
  added |= take(held.stop_gif_recording, actions.stop_gif_recording);
  added |= take(held.start_gif_recording, actions.start_gif_recording);
  added |= take(held.screenshot_fullscreen, actions.screenshot_fullscreen);
  added |= take(held.screenshot_delay, actions.screenshot_delay);
  return added;
}

std::shared_ptr<PressHold> hold_keys_at_press(shell::App& app, std::string_view name) {
  // The two whose windows take the keys as they open.
  return name == "clipboard" || name == "search" ? hold_keys_now(app) : nullptr;
}

void handle_app_hotkey(shell::App& app, std::string_view name, bool pressed, std::shared_ptr<PressHold> held) {
  if (pressed) {
    for (const ActionHandler& handler : kHandlers) {
      if (handler.name != name) continue;
      if (!handler.line.empty()) log::debug(kActionsTarget, "{}", handler.line);
      if (handler.with_keys != nullptr) {
        handler.with_keys(app, std::move(held));
      } else {
        handler.action(app);
      }
      break;
    }
  }
  give_keys_back(app, std::move(held));
}

void toggle_main_window(shell::App& app) {
  const auto main = app.window(windows::kMainLabel);
  if (!main) {
    log::warn(kActionsTarget, "[Hotkey] Main window not found");
    return;
  }
  if ((*main)->is_visible()) {
    log::debug(kActionsTarget, "[Hotkey] Hiding main window");
    if (auto hidden = app.state<windows::MainWindowWasHidden>()) (*hidden)->set();
    (*main)->hide();
    return;
  }
  log::debug(kActionsTarget, "[Hotkey] Showing main window");
  windows::show_main_window(app);
}

void toggle_text_expansion(shell::App& app) {
  auto db = app.state<tvl_db::Database>();
  if (!db) return;
  spawn(app, [&app, db = *db] {
    const auto now = keyboard::switch_text_expansion(app, *db, std::nullopt);
    if (!now) {
      log::error(kActionsTarget, "[Hotkey] Failed to save config: {}", now.error());
      return;
    }
    log::info(kActionsTarget, "[Hotkey] Text expansion {}", *now ? "enabled" : "disabled");
  });
}

void reexpand_last(shell::App& app) {
  const auto last = last_expanded(app);
  if (!last) {
    log::debug(kActionsTarget, "[Hotkey] No last expanded content to reexpand");
    return;
  }
  log::info(kActionsTarget, "[Hotkey] Re-expanding last content: {}", last->abbr);
  // The paste waits for the application in front; the engine snapshots
  // the clipboard first and gives it back afterwards.
  spawn(app, [engine = engine_of(app), content = last->content] {
    const auto outcome = engine->insert_text_at_foreground(content);
    if (outcome != keyboard::InsertOutcome::Inserted) {
      log::error(kActionsTarget, "[Hotkey] Failed to reexpand: {}", keyboard::to_string(outcome));
    }
  });
}

void edit_last_expanded(shell::App& app) {
  const auto last = last_expanded(app);
  if (!last) {
    log::debug(kActionsTarget, "[Hotkey] No last expanded snippet to edit");
    return;
  }
  const nlohmann::ordered_json payload = {{"snippetKey", last->snippet_key}, {"fileKey", last->file_key}};
  main_window_event(app, "edit-snippet", payload.dump());
}

void create_snippet(shell::App& app) { main_window_event(app, "create-snippet", "null"); }

void create_from_clipboard(shell::App& app) { main_window_event(app, "create-from-clipboard", "null"); }

bool hotkey_action_given(shell::App& app, std::string_view name) {
  const HotkeyActions actions = actions_of(app);
  if (name == "capture" || name == "tray_window" || name == "tray_scroll") return actions.start_capture != nullptr;
  if (name == "stop_gif_recording") return actions.stop_gif_recording != nullptr;
  if (name == "tray_gif") return actions.start_gif_recording != nullptr;
  if (name == "tray_fullscreen") return actions.screenshot_fullscreen != nullptr;
  if (name == "tray_delayed_screenshot") return actions.screenshot_delay != nullptr;
  return true;
}

void open_clipboard_window(shell::App& app, std::shared_ptr<PressHold> held) {
  const auto show = actions_of(app).show_clipboard_window;
  if (missing(show, "clipboard window")) {
    give_keys_back(app, std::move(held));
    return;
  }
  // The person types on from the press: their keys are held from there
  // (or, for a press the display did not hand over at once, from here)
  // until the opening holds them itself, and then until its search field
  // has them (the keys go back when the last hold ends).
  if (!held) held = hold_keys_now(app);
  spawn(app, [&app, show, held = std::move(held)] {
    show(app);
    if (held) held->hold->release();
  });
}

void toggle_voice_ai(shell::App& app) {
  if (auto voice = app.state<voice::VoiceInput>()) (*voice)->push_to_talk().toggle_ai_voice();
}

}  // namespace tavrel_lib::hotkey
