// The keyboard commands through the dispatcher: argument keys and their
// conversion, answers and failure texts, the insert and clipboard limits,
// and the focus hand-back before an insert.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "desktop/headless_desktop.h"
#include "keyboard_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "engine_test_support.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/focus_commands.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tvl_testing/temp_dir.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/service/service.h"

namespace tavrel_lib::commands {
namespace {

using keyboard::InsertOutcome;
using keyboard::KeyboardError;

// What the commands asked of their ports, and what the ports answer.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> typed;
  std::vector<std::tuple<std::size_t, std::string, bool>> expanded;
  std::vector<std::string> clipboard;
  std::vector<std::pair<std::string, std::optional<std::string>>> conflicts_asked;
  std::vector<std::optional<std::string>> focus_restored;
  std::vector<std::string> inserted;
  int starts = 0;
  int stops = 0;

  std::optional<KeyboardError> typing_fails;
  bool trusted = true;
  bool screen = true;
  bool running = true;
  std::optional<std::string> selection;
  InsertOutcome outcome = InsertOutcome::Inserted;
};

KeyboardCommandPorts recording_ports(Calls& calls) {
  KeyboardCommandPorts p;
  p.type_text = [&calls](std::string text) -> std::expected<void, KeyboardError> {
    std::lock_guard lock(calls.mutex);
    calls.typed.push_back(std::move(text));
    if (calls.typing_fails) return std::unexpected(*calls.typing_fails);
    return {};
  };
  p.expand_text = [&calls](std::size_t n, std::string replacement, bool clip) -> std::expected<void, KeyboardError> {
    std::lock_guard lock(calls.mutex);
    calls.expanded.emplace_back(n, std::move(replacement), clip);
    if (calls.typing_fails) return std::unexpected(*calls.typing_fails);
    return {};
  };
  p.accessibility_enabled = [&calls] { return calls.trusted; };
  p.request_accessibility = [&calls] { return calls.trusted; };
  p.screen_capture_permission = [&calls] { return calls.screen; };
  p.find_hotkey_conflict = [&calls](const std::string& hotkey, const std::optional<std::string>& exclude) {
    std::lock_guard lock(calls.mutex);
    calls.conflicts_asked.emplace_back(hotkey, exclude);
    if (hotkey == "cmd+k") return std::optional<HotkeyConflict>(HotkeyConflict{"system", "Command+K"});
    return std::optional<HotkeyConflict>{};
  };
  p.start_listener = [&calls] { ++calls.starts; };
  p.stop_listener = [&calls] { ++calls.stops; };
  p.listener_running = [&calls] { return calls.running; };
  p.read_selection = [&calls] { return calls.selection; };
  p.restore_focus = [&calls](shell::App&, const std::optional<std::string>& hide) {
    std::lock_guard lock(calls.mutex);
    calls.focus_restored.push_back(hide);
  };
  p.insert_text = [&calls](std::string_view text) {
    std::lock_guard lock(calls.mutex);
    calls.inserted.emplace_back(text);
    return calls.outcome;
  };
  p.write_clipboard = [&calls](std::string_view text) {
    std::lock_guard lock(calls.mutex);
    calls.clipboard.emplace_back(text);
  };
  return p;
}

class KeyboardCommandsTest : public ::testing::Test {
 protected:
  KeyboardCommandsTest() { bind_keyboard_commands(dispatcher, recording_ports(calls)); }

  CommandResult call(std::string command, std::string payload = "{}") {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = std::move(payload)});
  }

  keyboard::test::LogLines log;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  Calls calls;
};

TEST_F(KeyboardCommandsTest, PermissionAndListenerCommandsAnswerFromThisDesktop) {
  struct Case {
    const char* command;
    std::function<void(Calls&)> set;
    std::string answer;
  };
  const Case cases[] = {
      {"check_accessibility", [](Calls& c) { c.trusted = true; }, "true"},
      {"check_accessibility", [](Calls& c) { c.trusted = false; }, "false"},
      {"request_accessibility", [](Calls& c) { c.trusted = false; }, "false"},
      {"check_screen_capture_permission", [](Calls& c) { c.screen = false; }, "false"},
      {"check_screen_capture_permission", [](Calls& c) { c.screen = true; }, "true"},
      {"check_automation_permission", [](Calls&) {}, "true"},
      {"open_automation_settings", [](Calls&) {}, "null"},
      {"open_screen_capture_settings", [](Calls&) {}, "null"},
      {"start_keyboard_listener", [](Calls&) {}, "null"},
      {"init_keyboard", [](Calls&) {}, "null"},
      {"is_keyboard_running", [](Calls& c) { c.running = false; }, "false"},
      {"is_keyboard_running", [](Calls& c) { c.running = true; }, "true"},
  };
  for (const auto& c : cases) {
    c.set(calls);
    EXPECT_EQ(call(c.command), c.answer) << c.command;
  }
  EXPECT_EQ(calls.starts, 0) << "start and init leave a running listener alone";
  EXPECT_EQ(calls.stops, 0) << "start and init stop nothing";
  EXPECT_EQ(call("stop_keyboard_listener"), "null");
  EXPECT_EQ(calls.stops, 1);
  calls.running = false;
  EXPECT_EQ(call("start_keyboard_listener"), "null");
  EXPECT_EQ(call("init_keyboard"), "null");
  EXPECT_EQ(calls.starts, 2) << "a stopped listener is started again";
  EXPECT_FALSE(log.with("[Command] check_automation_permission result: true").empty());
  EXPECT_FALSE(log.with("[Command] check_screen_capture_permission result: true").empty());
  EXPECT_FALSE(log.with("this desktop has no automation permission").empty());
}

TEST_F(KeyboardCommandsTest, HotkeyConflictIsNullOrTheTakenShortcut) {
  EXPECT_EQ(call("check_snippet_hotkey_conflict", R"({"hotkey":"cmd+k"})"),
            R"({"conflict_type":"system","hotkey":"Command+K"})");
  EXPECT_EQ(call("check_snippet_hotkey_conflict", R"({"hotkey":"ctrl+j","excludeFileKey":"file_id_1"})"), "null");
  EXPECT_EQ(call("check_snippet_hotkey_conflict", R"({"hotkey":"ctrl+j","excludeFileKey":null})"), "null");
  EXPECT_FALSE(call("check_snippet_hotkey_conflict", "{}").has_value());
  EXPECT_FALSE(call("check_snippet_hotkey_conflict", R"({"hotkey":"a","excludeFileKey":3})").has_value());
  ASSERT_EQ(calls.conflicts_asked.size(), 3u);
  EXPECT_EQ(calls.conflicts_asked[1].second, "file_id_1");
  EXPECT_EQ(calls.conflicts_asked[2].second, std::nullopt);
}

TEST_F(KeyboardCommandsTest, TypingAndExpandingReadTheirArgumentsFirst) {
  EXPECT_EQ(call("type_text", R"({"text":"a\u00e9!"})"), "null");
  EXPECT_EQ(call("expand_text", R"({"abbrLen":2,"replacement":"done","useClipboard":false})"), "null");
  EXPECT_EQ(call("expand_text", R"({"abbrLen":0,"replacement":"ignored","useClipboard":true})"), "null");
  const char* refused[] = {
      R"({"abbrLen":-1,"replacement":"x","useClipboard":false})",
      R"({"abbrLen":2.5,"replacement":"x","useClipboard":false})",
      R"({"abbrLen":1,"replacement":"x","useClipboard":"true"})",
      R"({"abbrLen":1,"useClipboard":false})",
  };
  for (const char* payload : refused) EXPECT_FALSE(call("expand_text", payload).has_value()) << payload;
  EXPECT_FALSE(call("type_text", R"({"text":5})").has_value());
  ASSERT_EQ(calls.typed, std::vector<std::string>{"a\u00e9!"});
  ASSERT_EQ(calls.expanded.size(), 2u) << "a refused argument types nothing";
  EXPECT_EQ(calls.expanded[0], std::make_tuple(std::size_t{2}, std::string("done"), false));
  EXPECT_FALSE(log.with("[Command] type_text called, len=4").empty());
  EXPECT_FALSE(log.with("[Command] expand_text: abbr_len=2, len=4, clipboard=false").empty());

  calls.typing_fails = KeyboardError{KeyboardError::Kind::Simulation, "Simulate error: KeyPress(KeyA)"};
  EXPECT_EQ(call("type_text", R"({"text":"a"})").error(), "Input simulation failed: Simulate error: KeyPress(KeyA)");
  EXPECT_EQ(call("expand_text", R"({"abbrLen":1,"replacement":"a","useClipboard":false})").error(),
            "Input simulation failed: Simulate error: KeyPress(KeyA)");
}

// What would hold the executor past its bound is refused before anything
// is sent, and the answer names the bound.
TEST_F(KeyboardCommandsTest, TypingRefusesWhatIsPastItsBoundAndSaysWhy) {
  const std::string most(1'000'000, 'a');
  const std::string past = most + "a";
  const auto text = [](const std::string& t) { return nlohmann::json{{"text", t}}.dump(); };
  const auto expand = [](std::uint64_t n, const std::string& t, bool clipboard) {
    return nlohmann::json{{"abbrLen", n}, {"replacement", t}, {"useClipboard", clipboard}}.dump();
  };
  EXPECT_EQ(call("type_text", text(most)), "null");
  EXPECT_EQ(call("type_text", text(past)).error(),
            "The text is too long to type: 1000001 bytes, of at most 1000000; up to 100 characters are typed key "
            "by key (with at most 4 pastes for characters without a key), and any other text is pasted");
  EXPECT_EQ(call("expand_text", expand(100, "x", false)), "null");
  EXPECT_EQ(call("expand_text", expand(101, "x", false)).error(), "Cannot delete 101 characters: at most 100 are deleted");
  EXPECT_EQ(call("expand_text", expand(1, past, false)).error(),
            "The text is too long to type: 1000001 bytes, of at most 1000000; up to 100 characters are typed key "
            "by key (with at most 4 pastes for characters without a key), and any other text is pasted");
  // A paste of the clipboard does not use the text.
  EXPECT_EQ(call("expand_text", expand(1, past, true)), "null");
  EXPECT_EQ(calls.typed.size(), 1u);
  EXPECT_EQ(calls.expanded.size(), 2u);
}

TEST_F(KeyboardCommandsTest, PluginClipboardWritesAtMostAMillionBytesOfWholeCharacters) {
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t written;
  };
  const Case cases[] = {
      {"exactly the limit", std::string(1'000'000, 'a'), 1'000'000},
      {"one byte over", std::string(1'000'001, 'a'), 1'000'000},
      {"three-byte character across the limit", std::string(999'998, 'a') + euro, 999'998},
      {"three-byte character ending one past", std::string(999'999, 'a') + euro, 999'999},
      {"four-byte character across the limit", std::string(999'997, 'a') + "\U0001F600", 999'997},
      {"character ending at the limit", std::string(999'997, 'a') + euro + "b", 1'000'000},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    calls.clipboard.clear();
    const std::string payload = R"({"text":")" + c.text + R"("})";
    EXPECT_EQ(call("plugin_write_clipboard", payload), "null") << c.name;
    ASSERT_EQ(calls.clipboard.size(), 1u) << c.name;
    EXPECT_EQ(calls.clipboard[0].size(), c.written) << c.name;
    EXPECT_EQ(calls.clipboard[0], c.text.substr(0, c.written)) << c.name;
  }
}

TEST_F(KeyboardCommandsTest, ReadingTheSelectionAnswersTheTextOrNoSelection) {
  calls.selection = "picked \"words\"";
  EXPECT_EQ(call("read_foreground_selection"), R"("picked \"words\"")");
  calls.selection.reset();
  EXPECT_EQ(call("read_foreground_selection").error(), "no-selection");
  EXPECT_EQ(log.with("[Command] read_foreground_selection called").size(), 2u);
}

TEST_F(KeyboardCommandsTest, InsertRefusesBlankAndOversizedTextBeforeTouchingTheFocus) {
  const std::string limit(kMaxInsertBytes, 'x');
  struct Case {
    const char* name;
    std::string text;
    CommandResult answer;
  };
  const Case cases[] = {
      {"spaces and line feeds", " \n \n\t", std::unexpected(std::string("empty text"))},
      {"empty", "", std::unexpected(std::string("empty text"))},
      {"one byte over", limit + "x",
       std::unexpected(std::string("text too long: 1048577 bytes (max 1048576)"))},
      {"exactly the limit", limit, std::string(R"("inserted")")},
  };
  for (const auto& c : cases) {
    calls.focus_restored.clear();
    calls.inserted.clear();
    nlohmann::json payload{{"text", c.text}};
    EXPECT_EQ(call("insert_text_to_foreground", payload.dump()), c.answer) << c.name;
    const bool accepted = c.answer.has_value();
    EXPECT_EQ(calls.focus_restored.size(), accepted ? 1u : 0u) << c.name;
    EXPECT_EQ(calls.inserted.size(), accepted ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(calls.inserted.at(0).size(), kMaxInsertBytes);
}

TEST_F(KeyboardCommandsTest, InsertAnswersTheOutcomeAndHidesTheNamedWindowFirst) {
  const std::pair<InsertOutcome, const char*> outcomes[] = {
      {InsertOutcome::Inserted, R"("inserted")"},
      {InsertOutcome::CopiedFallback, R"("copied")"},
      {InsertOutcome::SecureInput, R"("secure-input")"},
  };
  for (const auto& [outcome, answer] : outcomes) {
    calls.outcome = outcome;
    EXPECT_EQ(call("insert_text_to_foreground", R"({"text":"hi","hideWindow":"search"})"), answer);
  }
  EXPECT_EQ(call("insert_text_to_foreground", R"({"text":"hi"})"), R"("secure-input")");
  ASSERT_EQ(calls.focus_restored.size(), 4u);
  EXPECT_EQ(calls.focus_restored[0], "search");
  EXPECT_EQ(calls.focus_restored[3], std::nullopt);
  EXPECT_FALSE(log.with(R"([Command] insert_text_to_foreground: len=2, hide_window=Some("search"))").empty());
  EXPECT_FALSE(log.with("[Command] insert_text_to_foreground: len=2, hide_window=None").empty());
}

// The listener commands and the settings' keyboard start over a real
// engine on the headless desktop: a stopped listener holds the user's keys
// back, and each way of starting it again brings them back.
class ListenerOnTheEngineTest : public ::testing::Test {
 protected:
  ListenerOnTheEngineTest() {
    (void)app.create_window({.label = "main"});
    app.manage(engine);
    bind_keyboard_commands(dispatcher);
    bind_config_commands(dispatcher, make_stand_in_settings_effects(app), std::make_shared<service::Services>());
    for (const char* event : {"setup:ready", "setup:need_permission"}) {
      app.listen(event, [this, event](const shell::Event&) {
        std::lock_guard lock(mutex);
        emitted.emplace_back(event);
      });
    }
    loop = std::thread([this] { app.run(); });
  }
  ~ListenerOnTheEngineTest() override {
    engine->shutdown();
    app.exit(0);
    loop.join();
  }

  CommandResult call(std::string command) {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = "{}"});
  }
  // The user types `key`; whether it reached the abbreviation buffer within
  // `within`, the main loop having routed what the listener passed on.
  bool typed_key_is_seen(keyhook::Key key, char shown,
                         std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (!desktop.hook->wait_until_listening(std::chrono::seconds(5))) return false;
    desktop.hook->feed({.kind = keyhook::KeyPress{key}});
    desktop.hook->feed({.kind = keyhook::KeyRelease{key}});
    // The listener's thread hands the key on in its own time; a wait for
    // the main loop alone can come before it did.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
      EXPECT_TRUE(app.run_on_main_thread_and_wait([] {}, std::chrono::seconds(5)));
      if (engine->state().get_buffer().ends_with(shown)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return emitted;
  }

  keyboard::test::LogLines log;
  tvl_testing::TempDir store_dir;
  keyboard::test::HeadlessDesktop desktop;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<keyboard::Engine> engine = std::make_shared<keyboard::Engine>(
      app, keyboard::test::open_empty_store(store_dir.path()), desktop.platform());
  Dispatcher dispatcher{app};
  std::mutex mutex;
  std::vector<std::string> emitted;  // guarded by `mutex`
  std::thread loop;
};

TEST_F(ListenerOnTheEngineTest, AStoppedListenerHoldsTheKeysBackUntilStartedAgain) {
  EXPECT_EQ(call("is_keyboard_running"), "false");
  EXPECT_EQ(call("retry_keyboard_init"), "true");
  EXPECT_EQ(call("is_keyboard_running"), "true");
  EXPECT_TRUE(typed_key_is_seen(keyhook::Key::KeyA, 'a'));

  // Each way back, after a stop.
  struct Restart {
    const char* command;
    keyhook::Key key;
    char shown;
  };
  const Restart restarts[] = {{"retry_keyboard_init", keyhook::Key::KeyB, 'b'},
                              {"start_keyboard_listener", keyhook::Key::KeyC, 'c'},
                              {"init_keyboard", keyhook::Key::KeyD, 'd'}};
  for (const auto& [restart, key, shown] : restarts) {
    SCOPED_TRACE(restart);
    EXPECT_EQ(call("stop_keyboard_listener"), "null");
    EXPECT_EQ(call("is_keyboard_running"), "false");
    EXPECT_FALSE(typed_key_is_seen(keyhook::Key::KeyX, 'x', std::chrono::milliseconds(300)));
    EXPECT_NE(call(restart), "false");
    EXPECT_EQ(call("is_keyboard_running"), "true");
    EXPECT_TRUE(typed_key_is_seen(key, shown));
  }
  EXPECT_EQ(log.count("[Command] Starting keyboard listener..."), 2u);
  EXPECT_EQ(log.count("[Listener] Thread started"), 1u) << "one hook for the engine's life";
  EXPECT_EQ(events(), (std::vector<std::string>{"setup:ready", "setup:ready"}));
}

TEST_F(ListenerOnTheEngineTest, RetryWithoutTheHooksTrustAsksForThePermission) {
  desktop.hook->set_trusted(false);
  EXPECT_EQ(call("check_accessibility"), "false");
  EXPECT_EQ(call("retry_keyboard_init"), "false");
  EXPECT_EQ(call("is_keyboard_running"), "false");
  EXPECT_EQ(events(), std::vector<std::string>{"setup:need_permission"});
  EXPECT_TRUE(log.contains("[Command] Accessibility permission: false"));
}

// A headless workspace that notes the thread each activation came from.
class ThreadNotingWorkspace : public desktop::HeadlessWorkspace {
 public:
  std::expected<void, std::string> activate(std::int32_t pid) override {
    {
      std::lock_guard lock(mutex);
      activated_on.push_back(std::this_thread::get_id());
    }
    return HeadlessWorkspace::activate(pid);
  }
  std::mutex mutex;
  std::vector<std::thread::id> activated_on;
};

// The focus hand-back on a headless desktop: the panel goes, the remembered
// application comes back, and without one nothing is activated.
class FocusForInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace.set_running({editor});
    panel = *app.create_window({.label = "search", .visible = true});
  }

  const desktop::Application editor{.pid = 5150, .name = "Gedit", .id = "Gedit"};
  ThreadNotingWorkspace workspace;
  focus::WindowFocus focus{workspace};
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<shell::Window> panel;
};

TEST_F(FocusForInsertTest, HidesThePanelAndBringsBackTheRememberedApplication) {
  workspace.set_foreground(editor);
  focus.save_last_window_pid();
  workspace.set_foreground(desktop::Application{.pid = 1, .name = "Tavrel", .id = "tavrel"});
  restore_focus_for_insert(app, &focus, "search");
  EXPECT_FALSE(panel->is_visible());
  EXPECT_EQ(workspace.activations(), std::vector<std::int32_t>{5150});
  EXPECT_EQ(workspace.foreground()->pid, 5150);
}

TEST_F(FocusForInsertTest, AnUnknownLabelOrNoRememberedApplicationStillGoesOn) {
  restore_focus_for_insert(app, &focus, "no-such-window");
  EXPECT_TRUE(panel->is_visible());
  EXPECT_TRUE(workspace.activations().empty()) << "nothing remembered, nothing activated";
  restore_focus_for_insert(app, &focus, std::nullopt);
  EXPECT_TRUE(panel->is_visible());
}

// The page's command gives the focus back through the main loop: from the
// dispatcher's thread the activation waits for the loop, and it answers
// null whether or not anything was remembered.
TEST_F(FocusForInsertTest, RestoreLastForegroundWindowActivatesOnTheMainLoop) {
  Dispatcher dispatcher{app};
  bind_focus_commands(dispatcher, [this](shell::App&) { return &focus; });
  auto call = [&] { return dispatcher.invoke_and_wait({.command = "restore_last_foreground_window", .payload = "{}"}); };
  EXPECT_EQ(call(), "null") << "nothing remembered";
  EXPECT_TRUE(workspace.activations().empty());

  std::thread loop([&] { app.run(); });
  // Until the loop runs, every thread counts as the main one.
  for (int i = 0; i < 500 && app.on_main_thread(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(app.on_main_thread()) << "the main loop never started";
  focus.set_main_thread(focus::MainThread{
      .on_main_thread = [this] { return app.on_main_thread(); },
      .run_and_wait = [this](std::function<void()> task, std::chrono::milliseconds limit) {
        return app.run_on_main_thread_and_wait(std::move(task), limit);
      }});
  workspace.set_foreground(editor);
  focus.save_last_window_pid();
  workspace.set_foreground(desktop::Application{.pid = 1, .name = "Tavrel", .id = "tavrel"});
  EXPECT_EQ(call(), "null");
  EXPECT_EQ(workspace.activations(), std::vector<std::int32_t>{5150});
  EXPECT_EQ(workspace.foreground()->pid, 5150);
  EXPECT_EQ(workspace.activated_on, std::vector<std::thread::id>{loop.get_id()});
  app.exit(0);
  loop.join();
}

}  // namespace
}  // namespace tavrel_lib::commands
