// The application hot keys over the headless desktop: what start-up
// registers, the messages of a refused or unreadable shortcut, a new
// shortcut that must not cost the old one, Escape for the capture overlay,
// the actions each owner hands over, what each of the 17 handlers does
// on a press (and not on a release), and the keys the clipboard and search
// keys hold from their press on.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <variant>
#include <nlohmann/json.hpp>

#include "engine_test_support.h"
#include "shortcut_table.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/hotkey/enter_hold.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_models/config.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/main_loop.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::hotkey {
namespace {

using keyboard::test::eventually;

// What the actions and the events the handlers send report, in order.
class Record {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  std::vector<std::string> peek() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class AppHotkeysTest : public testing::Test {
 protected:
  // The "[Hotkey] ..." part of the log lines that hold `text`.
  std::vector<std::string> lines(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& line : log.with(text)) {
      const auto at = line.find("[Hotkey]");
      out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
  }

  // The capture and recording actions, as a build with capture gives them.
  void give_capture_actions() {
    HotkeyActions actions;
    actions.start_capture = [](shell::App&, std::optional<bool>) -> std::expected<void, std::string> { return {}; };
    actions.stop_gif_recording = [](shell::App&) -> std::expected<std::string, std::string> { return "{}"; };
    actions.start_gif_recording = [](shell::App&) {};
    actions.screenshot_fullscreen = [](shell::App&) {};
    actions.screenshot_delay = [](shell::App&) {};
    ASSERT_TRUE(provide_hotkey_actions(app, std::move(actions)));
  }

  tvl_testing::LogCapture log;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
};

// For the cases that type: the engine over a headless desktop on an empty
// store, listening as at start-up (the main window there).
struct TypingDesk {
  // Call inside ASSERT_NO_FATAL_FAILURE.
  void start(shell::App& app) {
    auto db = keyboard::test::open_empty_store(dir.path());
    ASSERT_TRUE(db);
    app.manage(db);
    engine = std::make_shared<keyboard::Engine>(app, db, desktop.platform());
    app.manage(engine);
    shell::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(app.create_window(main));
    engine->start_listener();
    ASSERT_TRUE(desktop.hook->wait_until_listening(std::chrono::seconds(5)));
  }
  // The person's presses of F that reached the application in front.
  long typed_f() const {
    const auto input = desktop.hook->application_input();
    return std::count_if(input.begin(), input.end(), [](const keyhook::HookEvent& e) {
      const auto* press = std::get_if<keyhook::KeyPress>(&e.kind);
      return !e.own && press != nullptr && press->key == keyhook::HookKey(keyhook::Key::KeyF);
    });
  }
  bool holding() const { return desktop.hook->holding(); }
  // The hot key `keys` pressed as the display hands it over, and F typed
  // on before its work.
  void press_and_type_f(shell::App& app, const std::string& keys) {
    app.shortcut_pressed(keys, 0);
    EXPECT_TRUE(holding()) << "not held from the press";
    desktop.hook->feed({.kind = keyhook::KeyPress{keyhook::Key::KeyF}});
    desktop.hook->feed({.kind = keyhook::KeyRelease{keyhook::Key::KeyF}});
  }

  tvl_testing::TempDir dir;
  keyboard::test::HeadlessDesktop desktop;
  std::shared_ptr<keyboard::Engine> engine;
};

// A build without capture takes none of its keys from the other programs;
// the rest are taken as usual.
TEST_F(AppHotkeysTest, WithoutCaptureItsKeysAreLeftToOtherPrograms) {
  init_hotkeys(app, tvl_models::Config::defaults());
  const auto& registry = registry_of(app);
  for (const auto name : {"capture", "stop_gif_recording"}) EXPECT_EQ(registry.slot(name), std::nullopt) << name;
  for (const auto keys : {"Command+Shift+A", "Control+Shift+G"}) EXPECT_FALSE(app.shortcuts().is_registered(keys)) << keys;
  EXPECT_TRUE(app.shortcuts().is_registered("Control+Alt+C"));
  EXPECT_EQ(lines("[Hotkey] capture hotkey not registered: not available in this version").size(), 1u);
}

TEST_F(AppHotkeysTest, TheDefaultsRegisterTenShortcutsInSlotOrder) {
  give_capture_actions();
  init_hotkeys(app, tvl_models::Config::defaults());
  const std::vector<std::string> expected = {
      "[Hotkey] Registering main window hotkey: \u2303+\u2325+H -> Control+Alt+H",
      "[Hotkey] Registering app hotkey: \u2303+\u2325+B -> Control+Alt+B",
      "[Hotkey] Registering search hotkey: \u2303+\u2325+F -> Control+Alt+F",
      "[Hotkey] Registering create_from_clipboard hotkey: \u2303+\u2325+V -> Control+Alt+V",
      "[Hotkey] Registering create_snippet hotkey: \u2303+\u2325+J -> Control+Alt+J",
      "[Hotkey] Registering edit_last_expanded hotkey: \u2303+\u2325+D -> Control+Alt+D",
      "[Hotkey] Registering reexpand_last hotkey: \u2303+\u2325+Y -> Control+Alt+Y",
      "[Hotkey] Registering clipboard hotkey: \u2303+\u2325+C -> Control+Alt+C",
      "[Hotkey] Registering capture hotkey: \u2318+\u21E7+A -> Command+Shift+A",
      "[Hotkey] Registering stop_gif_recording hotkey: \u2303+\u21E7+G -> Control+Shift+G",
  };
  EXPECT_EQ(lines("[Hotkey] Registering "), expected);
  EXPECT_TRUE(lines("Failed").empty());
  const auto& registry = registry_of(app);
  for (const auto& [name, shortcut] : std::vector<std::pair<std::string, std::string>>{
           {"main", "Control+Alt+H"}, {"clipboard", "Control+Alt+C"}, {"stop_gif_recording", "Control+Shift+G"}}) {
    EXPECT_EQ(registry.slot(name), shortcut) << name;
    EXPECT_TRUE(app.shortcuts().is_registered(shortcut)) << name;
  }
  for (const auto name : {"tray_fullscreen", "tray_gif", "voice_ai", "capture_escape"}) {
    EXPECT_EQ(registry.slot(name), std::nullopt) << name;
  }
  EXPECT_FALSE(app.shortcuts().is_registered("Command+Comma")) << "the settings key is the settings window's";
  EXPECT_EQ(lines("[Hotkey] Initializing global hotkeys...").size(), 1u);
  EXPECT_EQ(lines("[Hotkey] Global hotkeys initialized").size(), 1u);
}

TEST_F(AppHotkeysTest, FailuresNameTheHotKeyTheyBelongTo) {
  give_capture_actions();
  // Keys another part of the desktop holds.
  ASSERT_TRUE(app.shortcuts().register_shortcut("Alt+K"));
  const std::string unreadable = "not supported here: accelerator \"Command+Shift\" (no key)";
  const std::string held = "cannot register the hot key Alt+K: same keys as Alt+K";
  const struct {
    std::string name;
    std::string text;
    HotkeyError::Kind kind;
    std::string message;
  } cases[] = {
      {"main", "\u2318+\u21E7", HotkeyError::Kind::InvalidFormat, "Invalid hotkey format: " + unreadable},
      {"tray_gif", "\u2318+\u21E7", HotkeyError::Kind::InvalidFormat, "Invalid tray_gif hotkey: " + unreadable},
      {"capture", "alt+k", HotkeyError::Kind::Refused, "Failed to register hotkey: " + held},
      {"stop_gif_recording", "alt+K", HotkeyError::Kind::Refused,
       "Failed to register stop_gif_recording hotkey: " + held},
  };
  for (const auto& c : cases) {
    const auto registered = register_app_hotkey(app, c.name, c.text);
    ASSERT_FALSE(registered) << c.name;
    EXPECT_EQ(registered.error().kind, c.kind) << c.name;
    EXPECT_EQ(registered.error().message, c.message) << c.name;
    EXPECT_EQ(registry_of(app).slot(c.name), std::nullopt) << c.name;
  }
  const auto voice = register_voice_ai_hotkey(app, "alt+k", true);
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error().message, "Failed to register hotkey: " + held);
  EXPECT_TRUE(register_voice_ai_hotkey(app, "alt+k", false)) << "voice input off: nothing to register";

  // Start-up logs each failure under its own line and goes on.
  auto config = tvl_models::Config::defaults();
  config.toggle_main_window_hotkey = "\u2318+\u21E7";
  config.tray_gif_hotkey = "alt+k";
  config.voice_ai_hotkey = "alt+k";
  config.voice_input_enabled = true;
  init_hotkeys(app, config);
  EXPECT_EQ(lines("[Hotkey] Failed to register "),
            (std::vector<std::string>{
                "[Hotkey] Failed to register main hotkey: Invalid hotkey format: " + unreadable,
                "[Hotkey] Failed to register tray_gif hotkey: Failed to register tray_gif hotkey: " + held,
                "[Hotkey] Failed to register voice AI hotkey: Failed to register hotkey: " + held}));
  EXPECT_EQ(registry_of(app).slot("app"), "Control+Alt+B") << "the keys after a failure are registered";

  // Each failure stays known under its name for the settings page until the
  // name is registered again or emptied.
  auto& registry = registry_of(app);
  EXPECT_EQ(registry.failure("main"), "Invalid hotkey format: " + unreadable);
  EXPECT_EQ(registry.failure("tray_gif"), "Failed to register tray_gif hotkey: " + held);
  EXPECT_EQ(registry.failure("voice_ai"), "Failed to register hotkey: " + held);
  EXPECT_EQ(registry.failure("app"), std::nullopt);
  ASSERT_TRUE(register_app_hotkey(app, "main", "\u2303+\u2325+M"));
  EXPECT_EQ(registry.failure("main"), std::nullopt) << "taken now";
  ASSERT_TRUE(register_app_hotkey(app, "tray_gif", ""));
  EXPECT_EQ(registry.failure("tray_gif"), std::nullopt) << "none asked for";
  ASSERT_TRUE(register_voice_ai_hotkey(app, "alt+k", false));
  EXPECT_EQ(registry.failure("voice_ai"), std::nullopt) << "voice input off";
}

TEST_F(AppHotkeysTest, ANewShortcutNeverCostsTheOldOneWhenItIsRefused) {
  int searches = 0;
  HotkeyActions actions;
  actions.toggle_search_window = [&searches](shell::App&) { ++searches; };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  ASSERT_TRUE(app.shortcuts().register_shortcut("Alt+K"));

  ASSERT_TRUE(register_app_hotkey(app, "search", "alt+s"));
  EXPECT_FALSE(register_app_hotkey(app, "search", "alt+k")) << "held elsewhere";
  EXPECT_FALSE(register_app_hotkey(app, "search", "\u2318+\u21E7")) << "no key";
  EXPECT_EQ(registry_of(app).slot("search"), "Alt+S");
  EXPECT_TRUE(app.shortcuts().is_registered("Alt+S"));
  app.shortcut_event("Alt+S", true);
  EXPECT_EQ(searches, 1) << "the old shortcut still works";

  ASSERT_TRUE(register_app_hotkey(app, "search", "alt+t"));
  EXPECT_FALSE(app.shortcuts().is_registered("Alt+S"));
  EXPECT_TRUE(lines("[Hotkey] Unregistered old hotkey: Alt+S").size() == 1);
  app.shortcut_event("Alt+S", true);
  app.shortcut_event("Alt+T", true);
  EXPECT_EQ(searches, 2);

  // The same text again, and another spelling of the same keys (both Command
  // and Control are Control here), replace it without a second handler.
  ASSERT_TRUE(register_app_hotkey(app, "search", "alt+t"));
  app.shortcut_event("Alt+T", true);
  EXPECT_EQ(searches, 3);
  ASSERT_TRUE(register_app_hotkey(app, "search", "\u2318+T"));
  ASSERT_TRUE(register_app_hotkey(app, "search", "\u2303+T"));
  EXPECT_EQ(registry_of(app).slot("search"), "Control+T");
  EXPECT_FALSE(app.shortcuts().is_registered("Command+T"));
  app.shortcut_event("Control+T", true);
  EXPECT_EQ(searches, 4);

  // The empty text only removes, without the registering line.
  const auto registering = lines("[Hotkey] Registering search").size();
  ASSERT_TRUE(register_app_hotkey(app, "search", ""));
  EXPECT_EQ(registry_of(app).slot("search"), std::nullopt);
  EXPECT_FALSE(app.shortcuts().is_registered("Control+T"));
  EXPECT_EQ(lines("[Hotkey] Registering search").size(), registering);
  EXPECT_FALSE(register_app_hotkey(app, "toggle_settings", "alt+q")) << "not an application hot key";
}

TEST_F(AppHotkeysTest, EscapeRefusedOnceIsNotTriedAgainInTheRun) {
  ASSERT_TRUE(app.shortcuts().register_shortcut("Esc"));
  const auto refused = register_capture_escape(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to register capture_escape: cannot register the hot key Escape: same keys as Esc");
  EXPECT_TRUE(capture_escape_failed(app));

  ASSERT_TRUE(app.shortcuts().unregister_shortcut("Esc"));
  EXPECT_TRUE(register_capture_escape(app));
  EXPECT_FALSE(app.shortcuts().is_registered("Escape"));
  EXPECT_EQ(lines("[Hotkey] capture_escape registration skipped (failed earlier this session)").size(), 1u);
}

// Each owner hands over its own actions at its start (start-up the
// windows', a subsystem's service its own): later owners add theirs, the
// first owner of an action keeps it, and what nobody gave stays
// unavailable.
TEST_F(AppHotkeysTest, EachOwnerAddsItsOwnActions) {
  std::vector<std::string> pressed;
  HotkeyActions windows;
  windows.toggle_search_window = [&](shell::App&) { pressed.push_back("search (windows)"); };
  ASSERT_TRUE(provide_hotkey_actions(app, windows));
  HotkeyActions capture;
  capture.screenshot_fullscreen = [&](shell::App&) { pressed.push_back("fullscreen (capture)"); };
  capture.toggle_search_window = [&](shell::App&) { pressed.push_back("search (capture)"); };
  EXPECT_TRUE(provide_hotkey_actions(app, capture));
  HotkeyActions again;
  again.toggle_search_window = [&](shell::App&) { pressed.push_back("search (again)"); };
  EXPECT_FALSE(provide_hotkey_actions(app, again));

  handle_app_hotkey(app, "search", true);
  handle_app_hotkey(app, "tray_fullscreen", true);
  handle_app_hotkey(app, "tray_delayed_screenshot", true);
  EXPECT_EQ(pressed, (std::vector<std::string>{"search (windows)", "fullscreen (capture)"}));
  EXPECT_EQ(lines("not available yet"), std::vector<std::string>{"[Hotkey] tray_delayed_screenshot not available yet"});
}

// Two applications in one process (two test programs, a restart in place)
// hold their own keys: what one registers or was refused is nothing to the
// other.
TEST_F(AppHotkeysTest, EachApplicationHoldsItsOwnRegistry) {
  shell::App other{shell::make_headless_backend(), tvl_runtime::global()};
  ASSERT_TRUE(register_app_hotkey(app, "main", "cmd+shift+h"));
  ASSERT_TRUE(app.shortcuts().register_shortcut("Esc"));
  ASSERT_FALSE(register_capture_escape(app));

  EXPECT_EQ(registry_of(app).slot("main"), "Command+Shift+H");
  EXPECT_EQ(registry_of(other).slot("main"), std::nullopt);
  EXPECT_EQ(find_hotkey_conflict(app, "cmd+shift+h", std::nullopt), (HotkeyConflict{"system", "Command+Shift+H"}));
  EXPECT_EQ(find_hotkey_conflict(other, "cmd+shift+h", std::nullopt), std::nullopt);
  EXPECT_TRUE(capture_escape_failed(app));
  EXPECT_FALSE(capture_escape_failed(other));
  EXPECT_TRUE(register_capture_escape(other));
  EXPECT_TRUE(other.shortcuts().is_registered("Escape"));
}

// Each hot key's press, through the actions and events it reaches; its
// release reaches none of them.
class HandlersTest : public AppHotkeysTest {
 protected:
  void SetUp() override {
    db = keyboard::test::open_empty_store(dir.path());
    ASSERT_TRUE(db);
    app.manage(db);
    for (const char* label : {"main", "capture", "search"}) {
      shell::WindowConfig config;
      config.label = label;
      ASSERT_TRUE(app.create_window(config));
    }
    // The overlay's page listens for the modes, which wait for it.
    for (const char* mode : {"tray-start-region", "tray-start-scroll", "tray-start-window"}) app.page_listens("capture", mode);
    for (const char* event : {"tray-start-region", "tray-start-scroll", "tray-start-window", "capture-escape-pressed",
                              "gif-stopped-by-hotkey", "gif-stopped-by-hotkey-error", "create-snippet",
                              "create-from-clipboard", "edit-snippet", "config:changed"}) {
      app.listen(event, [this](const shell::Event& e) {
        record.add(fmt::format("{}>{} {}", e.name, e.target.empty() ? "all" : e.target, e.payload));
      });
    }
    HotkeyActions actions;
    actions.show_clipboard_window = [this](shell::App&) { record.add("clipboard window"); };
    actions.toggle_search_window = [this](shell::App&) { record.add("search window"); };
    actions.snapshot_capture_focus = [this] { record.add("capture focus"); };
    actions.start_capture = [this](shell::App&, std::optional<bool> skip) -> std::expected<void, std::string> {
      record.add(skip ? "start capture (skip given)" : "start capture");
      if (capture_error) return std::unexpected(*capture_error);
      return {};
    };
    actions.gif_recording_running = [this]() -> std::expected<bool, std::string> {
      record.add("recording status");
      return recording;
    };
    actions.stop_gif_recording = [this](shell::App&) -> std::expected<std::string, std::string> {
      record.add("stop recording");
      return stopped;
    };
    actions.start_gif_recording = [this](shell::App&) { record.add("gif start"); };
    actions.screenshot_fullscreen = [this](shell::App&) { record.add("fullscreen"); };
    actions.screenshot_delay = [this](shell::App&) { record.add("delayed"); };
    ASSERT_TRUE(provide_hotkey_actions(app, actions));
  }

  bool main_visible() { return (*app.window("main"))->is_visible(); }

  // Presses `name` and waits for `expected` (what the tasks do comes later).
  void press_and_expect(std::string_view name, const std::vector<std::string>& expected) {
    handle_app_hotkey(app, name, true);
    EXPECT_TRUE(eventually([&] { return record.peek().size() >= expected.size(); })) << name;
    EXPECT_EQ(record.take(), expected) << name;
  }

  tvl_testing::TempDir dir;
  std::shared_ptr<tvl_db::Database> db;
  Record record;
  std::optional<std::string> capture_error;
  std::expected<bool, std::string> recording = true;
  std::expected<std::string, std::string> stopped = std::string(R"({"path":"/tmp/r.gif"})");
};

TEST_F(HandlersTest, EveryHotKeyActsOnItsPressOnly) {
  const bool expansion_on = db->get_config()->enable_shortcut;
  for (const auto name : HotkeyRegistry::kSlotNames) handle_app_hotkey(app, name, false);
  EXPECT_TRUE(lines("triggered").empty());
  EXPECT_FALSE(main_visible());

  const std::pair<std::string_view, std::vector<std::string>> presses[] = {
      {"search", {"search window"}},
      {"clipboard", {"clipboard window"}},
      {"capture", {"capture focus", "start capture", "tray-start-region>all null"}},
      {"tray_scroll", {"capture focus", "start capture", "tray-start-scroll>all null"}},
      {"tray_window", {"capture focus", "start capture", "tray-start-window>all null"}},
      {"tray_gif", {"capture focus", "gif start"}},
      {"tray_fullscreen", {"fullscreen"}},
      {"tray_delayed_screenshot", {"delayed"}},
      {"stop_gif_recording",
       {"recording status", "stop recording", R"(gif-stopped-by-hotkey>all {"path":"/tmp/r.gif"})"}},
      {"capture_escape", {"capture-escape-pressed>capture null"}},
      {"create_snippet", {"create-snippet>all null"}},
      {"create_from_clipboard", {"create-from-clipboard>all null"}},
      // Nothing expanded yet: only their debug lines.
      {"edit_last_expanded", {}},
      {"reexpand_last", {}},
      // No voice input in this program.
      {"voice_ai", {}},
  };
  // The releases above reached nothing: the first press finds an empty record.
  for (const auto& [name, expected] : presses) press_and_expect(name, expected);
  EXPECT_TRUE(main_visible()) << "create shows the main window";
  EXPECT_EQ(lines("[Hotkey] No last expanded snippet to edit").size(), 1u);
  EXPECT_EQ(lines("[Hotkey] No last expanded content to reexpand").size(), 1u);

  handle_app_hotkey(app, "main", true);
  EXPECT_FALSE(main_visible());
  handle_app_hotkey(app, "main", true);
  EXPECT_TRUE(main_visible());

  // The switch is announced as the tray's and the settings' are, each time.
  const std::string switched = "config:changed>all {\"scope\":\"general\",\"keys\":[\"enableShortcut\"]}";
  handle_app_hotkey(app, "app", true);
  EXPECT_TRUE(eventually([&] { return db->get_config()->enable_shortcut != expansion_on; }));
  EXPECT_TRUE(eventually([&] { return !lines("[Hotkey] Text expansion ").empty(); }));
  EXPECT_TRUE(eventually([&] { return record.peek().size() == 1; }));
  handle_app_hotkey(app, "app", true);
  EXPECT_TRUE(eventually([&] { return db->get_config()->enable_shortcut == expansion_on; }));
  EXPECT_TRUE(eventually([&] { return record.peek().size() == 2; }));
  EXPECT_EQ(record.take(), (std::vector<std::string>{switched, switched}));
}

TEST_F(HandlersTest, CaptureAndRecordingFailuresAreLoggedOrKeptQuiet) {
  capture_error = "no display";
  press_and_expect("capture", {"capture focus", "start capture"});
  EXPECT_TRUE(eventually([&] { return !lines("[Hotkey] Failed to start capture: no display").empty(); }));
  press_and_expect("tray_window", {"capture focus", "start capture"});
  EXPECT_TRUE(eventually([&] { return !lines("[Hotkey] tray_window start_capture failed: no display").empty(); }));

  const struct {
    std::string name;
    std::expected<bool, std::string> recording;
    std::expected<std::string, std::string> stopped;
    std::vector<std::string> expected;
  } stops[] = {
      {"no recording session", std::unexpected(std::string("No recording session")), "", {"recording status"}},
      {"not recording", false, "", {"recording status"}},
      {"a stop already under way", true, std::unexpected(std::string("GIF stop already in progress")),
       {"recording status", "stop recording"}},
      {"the stop failed", true, std::unexpected(std::string("encoder failed")),
       {"recording status", "stop recording", R"(gif-stopped-by-hotkey-error>all "encoder failed")"}},
  };
  for (const auto& c : stops) {
    recording = c.recording;
    stopped = c.stopped;
    press_and_expect("stop_gif_recording", c.expected);
  }
  // Whatever a quiet case might have sent late shows up here.
  EXPECT_TRUE(record.take().empty());
  EXPECT_EQ(lines("[Hotkey] stop_gif_recording failed: ").size(), 1u);
  EXPECT_TRUE(lines("GIF stop already in progress").empty());
}

TEST_F(HandlersTest, TheLastExpansionIsEditedAndPastedAgain) {
  keyboard::test::HeadlessDesktop desktop;
  auto engine = std::make_shared<keyboard::Engine>(app, db, desktop.platform());
  app.manage(engine);
  pasteboard::Contents mine;
  mine.text = "mine";
  desktop.clipboard->copy_from_elsewhere(mine);
  engine->set_last_expanded({"snippet-1", "file-1", ";sig", "Best regards"});
  engine->set_last_expanded({"snippet-2", "file-2", ";adr", "12 Main St"});

  press_and_expect("edit_last_expanded", {R"(edit-snippet>all {"snippetKey":"snippet-2","fileKey":"file-2"})"});
  EXPECT_TRUE(main_visible());

  handle_app_hotkey(app, "reexpand_last", true);
  EXPECT_EQ(lines("[Hotkey] Re-expanding last content: ;adr").size(), 1u);
  EXPECT_TRUE(eventually([&] { return !desktop.hook->simulated().empty(); })) << "pasted";
  EXPECT_TRUE(eventually([&] { return desktop.clipboard->contents().text == "mine"; }))
      << "the user's clipboard comes back";
  engine->shutdown();
}

// The clipboard history's key holds the person's keys from its press on,
// as the display hands it over, not from its work, which may come late (a
// busy main loop): keys typed in between wait, and reach the window the
// work gave the keyboard to, or, when it showed nothing, where they were
// going; once each.
TEST_F(AppHotkeysTest, KeysTypedFromTheClipboardKeysPressOnWaitForItsWork) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  const auto typed = [&] { return desk.typed_f(); };
  std::vector<long> typed_at_show;
  std::mutex shown_mutex;
  HotkeyActions actions;
  actions.show_clipboard_window = [&](shell::App&) {
    std::lock_guard lock(shown_mutex);
    typed_at_show.push_back(typed());
  };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  shell::WindowConfig panel;
  panel.label = std::string(windows::clipboard::kClipboardLabel);
  panel.visible = false;
  ASSERT_TRUE(app.create_window(panel));
  init_hotkeys(app, tvl_models::Config::defaults());
  const std::string keys = "Control+Alt+C";
  ASSERT_TRUE(app.shortcuts().is_registered(keys));

  const struct {
    std::string what;
    bool panel_shown;
    bool key_moved;  // the history takes another key before the press's work
    bool opens;
  } cases[] = {
      {"the panel opens", false, false, true},
      {"the shown panel is put away", true, false, false},
      {"the key went to another use meanwhile", false, true, false},
  };
  long before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.panel_shown) (void)app.show_window(windows::clipboard::kClipboardLabel);
    typed_at_show.clear();
    desk.press_and_type_f(app, keys);
    EXPECT_EQ(typed(), before) << "reached the window that had the keyboard";
    if (c.key_moved) {
      ASSERT_TRUE(register_app_hotkey(app, "clipboard", "\u2303+\u2325+K"));
    }
    app.shortcut_event(keys, true);
    EXPECT_TRUE(eventually([&] { return !desk.holding(); })) << "the keys stay held";
    EXPECT_TRUE(eventually([&] { return typed() == before + 1; }));
    {
      std::lock_guard lock(shown_mutex);
      EXPECT_EQ(typed_at_show, c.opens ? std::vector<long>{before} : std::vector<long>{});
    }
    EXPECT_FALSE(app.window(windows::clipboard::kClipboardLabel).value()->is_visible());
    ++before;
  }
  // Nothing came twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(typed(), before);
  desk.engine->shutdown();
}

// The search window's page as the back end meets it: listening, and the
// number of the latest opening it heard of.
class SearchPage {
 public:
  explicit SearchPage(shell::App& app) : app_(app) {
    app_.page_listens(windows::search::kSearchMainLabel, "search-window-opened");
    listener_ = app_.listen("search-window-opened", [this](const shell::Event& e) {
      latest_ = nlohmann::json::parse(e.payload).at("opening").get<std::uint64_t>();
    });
  }
  ~SearchPage() { app_.unlisten(listener_); }
  SearchPage(const SearchPage&) = delete;
  SearchPage& operator=(const SearchPage&) = delete;
  std::uint64_t latest() const { return latest_; }

 private:
  shell::App& app_;
  shell::ListenerId listener_{};
  std::atomic<std::uint64_t> latest_{0};
};

// The search window's action as start-up gives it, over `desk`'s engine,
// and the default hot keys. Call inside ASSERT_NO_FATAL_FAILURE.
void give_search_window(shell::App& app, TypingDesk& desk) {
  HotkeyActions actions;
  actions.toggle_search_window = [&desk](shell::App& to) {
    windows::search::toggle_search_window(to, &desk.engine->focus(), {});
  };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  init_hotkeys(app, tvl_models::Config::defaults());
}

// The search window's key holds the person's keys from its press on too:
// the keys typed before its work wait, and reach the window's search field
// once the page says that the field, emptied for the opening, has them;
// or, when the press puts the window away or its key went to another use
// meanwhile, where they were going; once each.
TEST_F(AppHotkeysTest, KeysTypedFromTheSearchKeysPressOnWaitForItsField) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  ASSERT_NO_FATAL_FAILURE(give_search_window(app, desk));
  const std::string keys = "Control+Alt+F";
  ASSERT_TRUE(app.shortcuts().is_registered(keys));
  const SearchPage page(app);

  const struct {
    std::string what;
    bool key_moved;  // the search takes another key before the press's work
    bool opens;
  } cases[] = {
      {"the window opens", false, true},
      {"the shown window is put away", false, false},
      {"the key went to another use meanwhile", true, false},
  };
  long before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desk.press_and_type_f(app, keys);
    EXPECT_EQ(desk.typed_f(), before) << "reached the window that had the keyboard";
    if (c.key_moved) {
      ASSERT_TRUE(register_app_hotkey(app, "search", "\u2303+\u2325+K"));
    }
    app.shortcut_event(keys, true);
    EXPECT_EQ(windows::search::search_window_shown(app), c.opens);
    if (c.opens) {
      // Shown with the keyboard, but the field may not have the keys yet.
      EXPECT_TRUE(desk.holding()) << "let go before the search field had the keys";
      EXPECT_EQ(desk.typed_f(), before);
      windows::search::search_field_ready(app, page.latest());
    }
    EXPECT_TRUE(eventually([&] { return !desk.holding(); })) << "the keys stay held";
    EXPECT_TRUE(eventually([&] { return desk.typed_f() == before + 1; }));
    ++before;
  }
  // Nothing came twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(desk.typed_f(), before);
  desk.engine->shutdown();
}

// The keys typed right after the search key that got into another of the
// program's windows before the press's hold took effect (its main window,
// coming up as the program starts, had the keyboard) are lost to neither:
// that window does not take them, and they go into the search field first,
// then the keys held, as typed. Its modifiers, the keys of the search
// window itself, and keys beyond those that slipped go on as usual.
TEST_F(AppHotkeysTest, KeysThatSlipPastTheSearchKeysHoldIntoTheMainWindowGoToItsFieldFirst) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  ASSERT_NO_FATAL_FAILURE(give_search_window(app, desk));
  const std::string keys = "Control+Alt+F";
  const SearchPage page(app);
  keyhook::HeadlessHook& hook = *desk.desktop.hook;
  hook.slip_in_before_next_hold({{.kind = keyhook::KeyPress{keyhook::Key::KeyQ}, .name = "q"},
                                 {.kind = keyhook::KeyRelease{keyhook::Key::KeyQ}}});
  desk.press_and_type_f(app, keys);
  app.shortcut_event(keys, true);
  ASSERT_TRUE(windows::search::search_window_shown(app));
  // As the main window's handlers see them, in the order they came.
  const struct {
    std::string_view window;
    std::string key;
    bool taken;
  } pressed[] = {{"main", "Control_L", false}, {"search", "q", false}, {"main", "q", true}, {"main", "x", false}};
  for (const auto& p : pressed) {
    EXPECT_EQ(app.key_pressed(p.window, {.key = p.key}), p.taken) << p.key << " in " << p.window;
  }
  windows::search::search_field_ready(app, page.latest());
  EXPECT_TRUE(eventually([&] { return !desk.holding(); })) << "the keys stay held";
  const auto presses = [&] {
    std::string typed;
    for (const keyhook::HookEvent& e : hook.application_input()) {
      const auto* press = std::get_if<keyhook::KeyPress>(&e.kind);
      if (press == nullptr || e.own) continue;
      if (press->key == keyhook::HookKey(keyhook::Key::KeyQ)) typed += 'q';
      if (press->key == keyhook::HookKey(keyhook::Key::KeyF)) typed += 'f';
    }
    return typed;
  };
  // The main window's "q", then the field's, then the held "f".
  EXPECT_TRUE(eventually([&] { return presses() == "qqf"; })) << presses();
  desk.engine->shutdown();
}

// The page answers each opening once its field is emptied for it, naming
// the opening. The keys held from the search key's press go there on its
// word on the latest opening only: a word on an earlier opening (answered
// late), on none (the page had heard of none), or on one not made leaves
// them held, as does an opening made again before the word (a query
// spoken into the open window): the field is emptied once more for it.
TEST_F(AppHotkeysTest, TheSearchKeysKeysGoToItsFieldOnThePagesWordOnTheLatestOpeningOnly) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  ASSERT_NO_FATAL_FAILURE(give_search_window(app, desk));
  const std::string keys = "Control+Alt+F";
  const SearchPage page(app);

  const struct {
    std::string what;
    std::uint64_t (*word)(std::uint64_t opened);  // the opening the early word names
    bool again;                                   // the window is opened again before it
  } cases[] = {
      {"a word on none", [](std::uint64_t) -> std::uint64_t { return 0; }, false},
      {"a word on the opening before", [](std::uint64_t opened) { return opened - 1; }, false},
      {"a word on an opening not made", [](std::uint64_t opened) { return opened + 1; }, false},
      {"an opening made again before the press's word", [](std::uint64_t opened) { return opened; }, true},
  };
  long before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desk.press_and_type_f(app, keys);
    app.shortcut_event(keys, true);
    ASSERT_TRUE(windows::search::search_window_shown(app));
    const std::uint64_t opened = page.latest();
    if (c.again) {
      // Spoken a moment later, while the press's keys wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      windows::search::show_search_window_with_payload(app, {.q = "spoken"});
    }
    ASSERT_EQ(page.latest(), opened + (c.again ? 1 : 0));
    const std::uint64_t early = c.word(opened);
    windows::search::search_field_ready(app, early);
    // The wait looks every 10 ms: a word it took would have let go by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(desk.holding()) << "let go on the word on opening " << early << " of " << page.latest();
    EXPECT_EQ(desk.typed_f(), before);
    windows::search::search_field_ready(app, page.latest());
    EXPECT_TRUE(eventually([&] { return !desk.holding(); })) << "the keys stay held";
    EXPECT_TRUE(eventually([&] { return desk.typed_f() == before + 1; }));
    ++before;
    windows::search::hide_search_window(app);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(desk.typed_f(), before);
  desk.engine->shutdown();
}

// A hot key's press as the keyboard listener sees it, on its thread, holds
// the keys from there, well before the main loop may read it; the
// display's word of the same press (its time stamp) then finds that hold,
// and whichever of the two comes first, the press holds once. A press the
// listener saw that the display never hands over, because the display
// handed over a later one or the shortcut went, gives its keys back.
TEST_F(AppHotkeysTest, TheListenersSightOfAHotKeyHoldsTheKeysOnceForItsPress) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  keyboard::test::HeadlessDesktop& desktop = desk.desktop;

  // The search key as a desktop grabbed it: code 41 with Control and Alt,
  // whatever Caps Lock says.
  const std::string keys = "Control+Alt+F";
  constexpr std::uint16_t kControlAlt = 0x0c;
  constexpr std::uint16_t kCapsLock = 0x02;
  std::atomic<int> taken{0};
  std::atomic<int> handed{0};
  ShortcutTable& table = ShortcutTable::of(app);
  table.set(
      keys, "app:search",
      [&](bool pressed, std::shared_ptr<PressHold> held) {
        // The press's work, which gives the keys back as it ends.
        if (pressed && held) ++handed;
      },
      [&] {
        ++taken;
        return hold_keys_at_press(app, "search");
      },
      shell::GrabbedKeys{.code = 41, .modifiers = kControlAlt, .relevant = 0x4d});
  // The person pressing those keys, as the listener sees it.
  const auto seen = [&](std::uint32_t time, std::uint16_t state) {
    desktop.hook->feed({.kind = keyhook::KeyPress{keyhook::Key::KeyF}, .platform_time = time, .platform_code = 41,
                        .platform_state = state});
  };
  // The display handing the press at `time` over, then its event.
  const auto handed_over = [&](std::uint32_t time) {
    app.shortcut_pressed(keys, time);
    app.shortcut_event(keys, true);
  };
  const auto let_go = [&] { return eventually([&] { return !desktop.hook->holding(); }); };

  {
    SCOPED_TRACE("the listener sees the press first");
    seen(1000, kControlAlt | kCapsLock);
    EXPECT_TRUE(desktop.hook->holding()) << "not held from the listener's sight of the press";
    handed_over(1000);
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(handed.load(), 1);
    EXPECT_TRUE(let_go()) << "the keys stay held";
  }
  {
    SCOPED_TRACE("the display hands it over first");
    app.shortcut_pressed(keys, 2000);
    table.seen_by_listener(41, kControlAlt, 2000);
    app.shortcut_event(keys, true);
    EXPECT_EQ(taken.load(), 2) << "held twice";
    EXPECT_EQ(handed.load(), 2);
    EXPECT_TRUE(let_go()) << "the keys stay held";
  }
  {
    SCOPED_TRACE("the display hands over a later press only");
    seen(3000, kControlAlt);
    EXPECT_TRUE(desktop.hook->holding());
    handed_over(4000);
    EXPECT_EQ(taken.load(), 4);
    EXPECT_EQ(handed.load(), 3);
    EXPECT_TRUE(let_go()) << "the press never handed over keeps the keys";
  }
  {
    SCOPED_TRACE("other modifiers");
    seen(5000, 0x04);
    EXPECT_FALSE(desktop.hook->holding());
    EXPECT_EQ(taken.load(), 4);
  }
  {
    SCOPED_TRACE("the shortcut goes before the display hands the press over");
    seen(6000, kControlAlt);
    EXPECT_TRUE(desktop.hook->holding());
    EXPECT_TRUE(table.erase_if_owned(keys, "app:search"));
    EXPECT_TRUE(let_go()) << "the keys stay held";
  }
  desk.engine->shutdown();
}

// Enter in the search window or the clipboard history, as the listener
// sees it, holds the keys the person types on from its press: the
// expansion or paste takes them over and gives them back after its text,
// or the page says the Enter put nothing in, or, a page that never
// answers, they go back soon; each window's hold its own. In the search
// window Control+Enter (a copy) holds nothing, in the history every Enter
// does (its page says which pasted); a window without the keyboard or put
// away holds nothing.
TEST_F(AppHotkeysTest, AnEnterInTheSearchWindowOrTheHistoryHoldsTheKeysTypedOnFromItsPress) {
  TypingDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.start(app));
  keyhook::HeadlessHook& hook = *desk.desktop.hook;
  for (const auto label : {windows::search::kSearchLabel, windows::clipboard::kClipboardLabel}) {
    shell::WindowConfig panel;
    panel.label = std::string(label);
    panel.visible = false;
    ASSERT_TRUE(app.create_window(panel));
  }
  const auto window_of = [&](EnterWindow in) {
    return *app.window(in == EnterWindow::Search ? windows::search::kSearchLabel : windows::clipboard::kClipboardLabel);
  };
  init_hotkeys(app, tvl_models::Config::defaults());
  const auto loop = tvl_testing::run_main_loop(app);
  enum class Then { Expands, ExpandsNothing, NoAnswer };
  constexpr std::uint16_t kControl = 0x04;
  constexpr std::uint16_t kShift = 0x01;
  const auto search = EnterWindow::Search;
  const auto history = EnterWindow::ClipboardHistory;
  const struct {
    std::string what;
    EnterWindow in;
    keyhook::Key key;
    std::uint16_t state;
    bool shown;
    bool focused;
    bool held;
    Then then;
  } cases[] = {
      {"shown, the keyboard not given yet", search, keyhook::Key::Return, 0, true, false, false, Then::Expands},
      {"Enter, then its expansion", search, keyhook::Key::Return, 0, true, true, true, Then::Expands},
      {"the keypad's Enter, then its expansion", search, keyhook::Key::KpReturn, 0, true, true, true, Then::Expands},
      {"Enter that expanded nothing", search, keyhook::Key::Return, 0, true, true, true, Then::ExpandsNothing},
      {"Enter the page never answers", search, keyhook::Key::Return, 0, true, true, true, Then::NoAnswer},
      {"Control+Enter", search, keyhook::Key::Return, kControl, true, true, false, Then::Expands},
      {"the window put away", search, keyhook::Key::Return, 0, false, false, false, Then::Expands},
      {"the history without the keyboard", history, keyhook::Key::Return, 0, true, false, false, Then::Expands},
      {"the history: Enter, then its paste", history, keyhook::Key::Return, 0, true, true, true, Then::Expands},
      {"the history: Control+Enter, then its paste", history, keyhook::Key::Return, kControl, true, true, true,
       Then::Expands},
      {"the history: Shift+Enter, a copy", history, keyhook::Key::Return, kShift, true, true, true,
       Then::ExpandsNothing},
      {"the history: the keypad's Enter never answered", history, keyhook::Key::KpReturn, 0, true, true, true,
       Then::NoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last row's keys all handed to the listener: this row's Enter
    // would otherwise queue behind one still on its way, on the thread
    // that gives them back, and reach the listener after F.
    ASSERT_TRUE(hook.wait_until_delivered(std::chrono::seconds(5))) << "the last row's keys are still on their way";
    const auto other = c.in == search ? history : search;
    window_of(other)->hide();
    const auto window = window_of(c.in);
    if (c.shown) {
      window->show();
      if (c.focused) window->set_focus();
    } else {
      window->hide();
    }
    const long before = desk.typed_f();
    hook.feed({.kind = keyhook::KeyPress{c.key}, .platform_state = c.state});
    EXPECT_EQ(desk.holding(), c.held);
    hook.feed({.kind = keyhook::KeyRelease{c.key}, .platform_state = c.state});
    hook.feed({.kind = keyhook::KeyPress{keyhook::Key::KeyF}});
    hook.feed({.kind = keyhook::KeyRelease{keyhook::Key::KeyF}});
    EXPECT_EQ(take_enter_hold(app, other), nullptr) << "held for the other window";
    if (!c.held) {
      EXPECT_EQ(desk.typed_f(), before + 1);
      EXPECT_EQ(take_enter_hold(app, c.in), nullptr);
      continue;
    }
    EXPECT_EQ(desk.typed_f(), before) << "F went on past the Enter";
    switch (c.then) {
      case Then::Expands: {
        auto hold = take_enter_hold(app, c.in);
        EXPECT_NE(hold, nullptr);
        EXPECT_EQ(take_enter_hold(app, c.in), nullptr) << "taken over twice";
        EXPECT_EQ(desk.typed_f(), before) << "given back before the expansion";
        hold.reset();
        break;
      }
      case Then::ExpandsNothing:
        // The other window's word leaves this one's keys held.
        enter_unused(app, other);
        EXPECT_TRUE(desk.holding()) << "given back on the other window's word";
        enter_unused(app, c.in);
        break;
      case Then::NoAnswer: break;
    }
    EXPECT_TRUE(eventually([&] { return !desk.holding(); })) << "the keys stay held";
    EXPECT_TRUE(eventually([&] { return desk.typed_f() == before + 1; })) << "F never came back";
  }
  app.exit(0);
  desk.engine->shutdown();
}

}  // namespace
}  // namespace tavrel_lib::hotkey
