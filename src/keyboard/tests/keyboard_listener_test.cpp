// The listener's life cycle on the headless hook and shell: start once,
// refusals, the stop that holds the keys back, the diagnostics when the hook gives up, and
// events routed in the engine's turns in order, whatever the main loop is doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "orvane_utils/thread_name.h"
#include "engine_thread.h"
#include "keyboard_test_support.h"
#include "keyhook/headless_hook.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/keyboard/keyboard_error.h"
#include "listener.h"

namespace tavrel_lib::keyboard::listener {
namespace {

using namespace std::chrono_literals;
using keyhook::Key;

// A hook whose listening fails at once, as when the display refuses to
// record.
class RefusingHook : public keyhook::Hook {
 public:
  std::expected<void, keyhook::HookListenError> listen(keyhook::HookCallback) override {
    return std::unexpected(
        keyhook::HookListenError{.kind = keyhook::HookListenError::Kind::XRecordExtensionError});
  }
  void stop() override {}
  std::expected<void, keyhook::SimulateError> simulate(const keyhook::HookEventKind&) override {
    return std::unexpected(keyhook::SimulateError{});
  }
  bool trusted() override { return true; }
};

class ListenerTest : public testing::Test {
 protected:
  ~ListenerTest() override {
    listener.shutdown();
    if (loop.joinable()) {
      app.exit(0);
      loop.join();
    }
  }

  void open_main_window() {
    main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
  }
  void start_loop() {
    loop = std::thread([this] { app.run(); });
    std::promise<void> started;
    app.run_on_main_thread([&] { started.set_value(); });
    started.get_future().wait();
  }
  // Waits until the main loop has run everything posted before.
  void drain() {
    std::promise<void> done;
    app.run_on_main_thread([&] { done.set_value(); });
    done.get_future().wait();
  }
  void feed(keyhook::HookEventKind kind) { ASSERT_TRUE(hook.feed({.kind = kind})); }

  std::vector<std::string> listener_messages() const {
    return log.messages("tavrel_lib::keyboard::listener");
  }

  test::LogLines log;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main;
  std::thread loop;
  keyhook::HeadlessHook hook;
  ListenerState state;
  trigger::TriggerEvaluator evaluator{state, trigger::TriggerPorts{.send_action = [](auto) {}}};
  EventRouter router{state, evaluator, [](auto) {}};
  EngineThread engine;
  KeyboardListener listener{router, engine};
};

TEST_F(ListenerTest, StartsOnceAndRoutesEventsInTheEnginesTurnsInOrderWhileTheMainLoopIsBusy) {
  open_main_window();
  start_loop();
  std::vector<bool> in_turn;
  app.listen("toolbar-code", [&](const shell::Event&) { in_turn.push_back(engine.in_turn() && !app.on_main_thread()); });

  listener.start(app, hook);
  ASSERT_TRUE(hook.wait_until_listening(5s));
  EXPECT_TRUE(listener.is_running());
  // The main loop is held until the keys have been typed: a page laying
  // itself out, a dialog. Each key is routed before its feed returns.
  std::promise<void> go_on;
  app.run_on_main_thread([released = go_on.get_future().share()] { released.wait(); });
  std::vector<std::string> buffers;
  for (const Key k : {Key::KeyB, Key::KeyT, Key::KeyW}) {
    feed(keyhook::KeyPress{k});
    feed(keyhook::KeyRelease{k});
    buffers.push_back(state.get_buffer());
  }
  go_on.set_value();
  drain();
  EXPECT_EQ(buffers, (std::vector<std::string>{"b", "bt", "btw"}));
  EXPECT_EQ(in_turn, (std::vector<bool>{true, true, true}));
  // The engine's own thread goes by its name in `top -H` and `perf`.
  std::string engine_thread;
  engine.run([&] { engine_thread = orvane_utils::this_thread_name(); });
  EXPECT_EQ(engine_thread, "tvl-engine");

  // What the starting thread logs before the listener thread exists; the
  // two then log side by side.
  const auto messages = listener_messages();
  const std::vector<std::string> opening = {
      "[Listener] Starting keyboard listener from handle...",
      "[Listener] Starting keyboard listener...",
      "[Listener] Spawning keyboard listener thread",
  };
  ASSERT_GE(messages.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3), opening);
  EXPECT_EQ(log.count("[Listener] start completed"), 1u);
  EXPECT_EQ(log.count("[Listener] About to call keyhook::listen..."), 1u);

  // A second start leaves the one listener in place.
  listener.start(app, hook);
  EXPECT_EQ(log.count("[Listener] Already initialized (keyhook::listen can only be called once per process), skipping"), 1u);
  EXPECT_TRUE(listener.is_running());
  EXPECT_EQ(log.count("[Listener] Thread started"), 1u);
}

TEST_F(ListenerTest, AStopHoldsTheKeysBackUntilTheNextStart) {
  open_main_window();
  start_loop();
  listener.start(app, hook);
  ASSERT_TRUE(hook.wait_until_listening(5s));

  listener.stop();
  EXPECT_FALSE(listener.is_running());
  EXPECT_EQ(log.count("[Listener] stop called (note: keyhook cannot be stopped gracefully)"), 1u);
  feed(keyhook::KeyPress{Key::KeyA});
  drain();
  EXPECT_EQ(state.get_buffer(), "") << "a stopped listener passes no key on";

  listener.start(app, hook);
  EXPECT_TRUE(listener.is_running());
  EXPECT_EQ(log.count("[Listener] Thread started"), 1u) << "the one hook goes on";
  feed(keyhook::KeyPress{Key::KeyB});
  drain();
  EXPECT_EQ(state.get_buffer(), "b");
}

TEST_F(ListenerTest, AnUntrustedHookIsRefusedUntilTrusted) {
  open_main_window();
  start_loop();
  hook.set_trusted(false);
  listener.start(app, hook);
  EXPECT_FALSE(listener.is_running());
  EXPECT_EQ(log.messages("tavrel_lib::keyboard::accessibility"),
            (std::vector<std::string>{"[Accessibility] is_enabled: false",
                                      "[Accessibility] Prompting user for permission...",
                                      "[Accessibility] Result: false"}));
  EXPECT_EQ(log.count("[WARN][tavrel_lib::keyboard::listener] [Listener] Accessibility not enabled, requesting..."), 1u);
  EXPECT_EQ(log.count("[ERROR][tavrel_lib::keyboard::listener] [Listener] Accessibility denied, not starting"), 1u);

  hook.set_trusted(true);
  listener.start(app, hook);
  EXPECT_TRUE(hook.wait_until_listening(5s)) << "nothing was marked initialized by the refusal";
  EXPECT_TRUE(listener.is_running());
}

TEST_F(ListenerTest, WithoutAMainWindowNothingStarts) {
  listener.start(app, hook);
  EXPECT_FALSE(listener.is_running());
  EXPECT_EQ(log.count("[ERROR][tavrel_lib::keyboard::listener] [Listener] Could not get main window"), 1u);

  open_main_window();
  start_loop();
  listener.start(app, hook);
  EXPECT_TRUE(hook.wait_until_listening(5s));
}

TEST_F(ListenerTest, AHookThatGivesUpAtOnceLeavesItsDiagnostics) {
  open_main_window();
  RefusingHook refusing;
  listener.start(app, refusing);
  listener.shutdown();  // joins the thread, which ended by itself
  EXPECT_FALSE(listener.is_running());

  // The listener thread's own lines, without the starting thread's last
  // one, which may fall among them.
  auto messages = listener_messages();
  std::erase(messages, "[Listener] start completed");
  const auto returned = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("[Listener] keyhook::listen returned after ");
  });
  ASSERT_NE(returned, messages.end());
  EXPECT_TRUE(returned->ends_with(" ms"));
  const std::vector<std::string> rest(returned + 1, messages.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "[Listener] keyhook::listen error: XRecordExtensionError",
                      "[Listener] CRITICAL: keyhook::listen exited in less than 1 second!",
                      "[Listener] Possible causes:",
                      "[Listener]   1. Accessibility permissions not properly granted",
                      "[Listener]   2. Another instance already has exclusive access",
                      "[Listener]   3. macOS security restrictions blocking event monitoring",
                      "[Listener]   4. keyhook library bug or incompatibility",
                      "[Listener] Keyboard listener has stopped and CANNOT be restarted!",
                      "[Listener] Please RESTART THE APPLICATION to restore keyboard functionality",
                      "[Listener] Thread exiting",
                  }));

  // Dead for good: a later start only marks it running.
  listener.start(app, refusing);
  EXPECT_EQ(log.count("[Listener] Already initialized"), 1u);
  EXPECT_EQ(log.count("[Listener] Thread started"), 1u);
}

TEST_F(ListenerTest, ShutdownEndsTheHookQuietly) {
  open_main_window();
  start_loop();
  listener.start(app, hook);
  ASSERT_TRUE(hook.wait_until_listening(5s));
  listener.shutdown();
  EXPECT_FALSE(listener.is_running());
  EXPECT_EQ(log.count("[Listener] keyhook::listen stopped at shutdown"), 1u);
  EXPECT_EQ(log.count("CRITICAL"), 0u);
}

// The listener's turns on its own thread and the tasks other threads hand
// to the engine never run side by side, and come in the order given; a
// task handed over from within a turn runs at once instead of waiting for
// itself; nothing runs once the engine has ended.
TEST(EngineTurns, NeverOverlapKeepTheirOrderAndEndWithTheEngine) {
  EngineThread engine;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex order_mutex;
  std::vector<int> order;
  const auto step = [&](int n) {
    return [&, n] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(200us);
      {
        std::lock_guard lock(order_mutex);
        order.push_back(n);
      }
      inside.fetch_sub(1);
    };
  };
  std::thread listener([&] {
    for (int i = 0; i < 200; ++i) engine.run_here(step(-1));
  });
  for (int i = 0; i < 200; ++i) engine.post(step(i));
  bool nested = false;
  EXPECT_TRUE(engine.run([&] { nested = engine.run([] {}) && engine.in_turn(); }));
  listener.join();
  EXPECT_TRUE(nested);
  EXPECT_FALSE(overlapped);
  std::vector<int> posted;
  for (const int n : order) {
    if (n >= 0) posted.push_back(n);
  }
  ASSERT_EQ(posted.size(), 200u) << "a task handed over before `run` ran before it";
  EXPECT_TRUE(std::is_sorted(posted.begin(), posted.end()));
  EXPECT_FALSE(engine.in_turn());

  engine.shutdown();
  bool ran = false;
  EXPECT_FALSE(engine.run([&] { ran = true; }));
  engine.post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(KeyboardErrorText, EachKindHasItsText) {
  EXPECT_EQ((KeyboardError{KeyboardError::Kind::Listener, "no display"}.text()), "Listener error: no display");
  EXPECT_EQ((KeyboardError{KeyboardError::Kind::AlreadyListening}.text()), "Already listening");
  EXPECT_EQ((KeyboardError{KeyboardError::Kind::NotListening}.text()), "Not listening");
  EXPECT_EQ((KeyboardError{KeyboardError::Kind::Simulation, "no key code"}.text()),
            "Input simulation failed: no key code");
}

}  // namespace
}  // namespace tavrel_lib::keyboard::listener
