// The keyboard listener on a real X server with the X11 hook: what a user
// types into a focused window reaches the abbreviation buffer in order,
// with Shift choosing the character and Control keeping shortcuts out, and
// a typed abbreviation queues its expansion; what the program types itself
// is ignored.
#include "support/x11_test_support.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine_thread.h"
#include "keyboard_test_support.h"
#include "keyhook/hook.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "listener.h"
#include "tvl_testing/xtest_user.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;

using tvl_x11_test::eventually;

// The user at the keyboard: another client that types through XTEST into a
// window of its own that has the focus.
using User = tvl_testing::XTestUser;

class ListenerX11Test : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KEYBOARD_ONLY");
    ASSERT_TRUE(user.connected());
    ASSERT_TRUE(user.open_focused_window());
    main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
    loop = std::thread([this] { app.run(); });
    evaluator.set_db_instance(source);
    listener.start(app, *hook);
    ASSERT_TRUE(listener.is_running());
    // The recording starts a moment after listening begins: the user taps
    // the right Shift key until its label shows in the main window.
    ASSERT_TRUE(eventually([&] {
      user.tap(XK_Shift_R);
      return eventually([&] { return !labels().empty(); }, 100ms);
    }));
    // On a loaded machine taps after the first one shown may still be on
    // their way: the test begins once the listener has handled every key
    // typed so far.
    hook->catch_up(10s);
    ASSERT_TRUE(handled_so_far());
    seen_before_test = main->events().size();
  }
  void TearDown() override {
    listener.shutdown();
    app.exit(0);
    if (loop.joinable()) loop.join();
  }

  // Whether the engine's thread, which routes each key (it shows the key's
  // label first, then changes the buffer), has finished what was handed to
  // it so far: a label seen may belong to a key still being handled.
  bool handled_so_far() { return engine.run([] {}); }

  // The labels of the keys shown in the main window since the test began.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    const auto events = main->events();
    for (std::size_t i = seen_before_test; i < events.size(); ++i) {
      if (events[i].event == "KeyPress") out.push_back(events[i].payload);
    }
    return out;
  }
  std::vector<executor::action::Expand> expansions() {
    std::lock_guard lock(mutex);
    return sent;
  }

  User user;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main;
  std::thread loop;
  std::unique_ptr<keyhook::Hook> hook = keyhook::create_hook({.backend = keyhook::Backend::X11});
  std::shared_ptr<test::MemorySource> source = std::make_shared<test::MemorySource>();
  std::mutex mutex;
  std::vector<executor::action::Expand> sent;
  listener::ListenerState state;
  trigger::TriggerEvaluator evaluator{
      state, trigger::TriggerPorts{.send_action = [this](executor::ExecutorAction action) {
        std::lock_guard lock(mutex);
        if (auto* e = std::get_if<executor::action::Expand>(&action)) sent.push_back(std::move(*e));
      }}};
  listener::EventRouter router{state, evaluator, [](executor::ExecutorAction) {}};
  EngineThread engine;
  listener::KeyboardListener listener{router, engine};
  std::size_t seen_before_test = 0;
};

TEST_F(ListenerX11Test, TypedKeysReachTheBufferInOrderWithModifiers) {
  user.key(XK_Shift_L, true);
  user.tap(XK_a);
  user.key(XK_Shift_L, false);
  user.tap(XK_b);
  user.key(XK_Control_L, true);
  user.tap(XK_x);  // a shortcut: shown, not typed
  user.key(XK_Control_L, false);
  user.tap(XK_c);
  user.tap(XK_BackSpace);
  user.tap(XK_d);

  ASSERT_TRUE(eventually([&] { return labels().size() >= 8; }));
  ASSERT_TRUE(handled_so_far());
  EXPECT_EQ(labels(), (std::vector<std::string>{"\"\u21e7\"", "\"a\"", "\"b\"", "\"^\"", "\"x\"",
                                                "\"c\"", "\"\u232b\"", "\"d\""}));
  EXPECT_EQ(state.get_buffer(), "Abd");
}

TEST_F(ListenerX11Test, ATypedAbbreviationQueuesItsExpansion) {
  source->set_triggers({test::make_entry({.abbr_prefix = "btw", .need_trigger_key = true})});
  for (const KeySym k : {XK_b, XK_t, XK_w, XK_space}) user.tap(k);
  ASSERT_TRUE(eventually([&] { return !expansions().empty(); }));
  ASSERT_TRUE(handled_so_far());
  EXPECT_EQ(expansions()[0].input_abbr, "btw");
  EXPECT_EQ(state.get_buffer(), "");
}

TEST_F(ListenerX11Test, TheProgramsOwnKeysAreIgnored) {
  ASSERT_TRUE(hook->simulate(keyhook::KeyPress{keyhook::Key::KeyZ}).has_value());
  ASSERT_TRUE(hook->simulate(keyhook::KeyRelease{keyhook::Key::KeyZ}).has_value());
  user.tap(XK_q);
  // Events arrive in order: once the user's q is shown, the program's z has
  // been handled.
  ASSERT_TRUE(eventually([&] { return !labels().empty(); }));
  ASSERT_TRUE(handled_so_far());
  EXPECT_EQ(labels(), (std::vector<std::string>{"\"q\""}));
  EXPECT_EQ(state.get_buffer(), "q");
}

}  // namespace
}  // namespace tavrel_lib::keyboard
