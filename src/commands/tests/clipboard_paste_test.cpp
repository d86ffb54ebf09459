// The clipboard history's paste commands over a headless engine: the
// application the user worked in comes to the front, the paste shortcut
// goes out before the answer, and the user's clipboard comes back only from
// the paste that saved it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command_calls.h"
#include "engine_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/panels.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using namespace std::chrono_literals;

const desktop::Application kEditor{.pid = 4242, .name = "Editor"};
const desktop::Application kOther{.pid = 5151, .name = "Other"};

class PasteCommands : public testing::Test, public test::CommandCalls {
 protected:
  PasteCommands() : CommandCalls(dispatcher_) {}

  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    db_ = keyboard::test::open_empty_store(store_dir_.path());
    ASSERT_NE(db_, nullptr);
    app_.manage(db_);
    engine_ = std::make_shared<keyboard::Engine>(app_, db_, desktop_.platform());
    app_.manage(engine_);
    bind_clipboard_commands(dispatcher_);
    app_.listen("window-focused", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      focused_.push_back(e.target);
    });
    // The user worked in the editor when the panel opened.
    desktop_.workspace->set_running({kEditor, kOther});
    desktop_.workspace->set_activation_moves_focus(true);
    desktop_.workspace->set_foreground(kEditor);
    engine_->focus().save_last_window_pid();
    desktop_.workspace->set_foreground(kOther);
  }
  void TearDown() override { engine_->shutdown(); }

  std::optional<std::string> clipboard_text() {
    return desktop_.clipboard->read(pasteboard::kText)->text;
  }
  // The user's clipboard "mine", saved by the page's paste session, then
  // replaced by the entry the page pastes.
  void begin_paste_of_entry() {
    ASSERT_TRUE(desktop_.clipboard->write({.text = "mine"}));
    EXPECT_TRUE(ok("begin_clipboard_paste_session").is_null());
    ASSERT_TRUE(desktop_.clipboard->write({.text = "entry"}));
  }
  std::uint64_t pastes() { return engine_->input().pastes_sent(); }
  std::vector<std::string> focused() {
    std::lock_guard lock(mutex_);
    return focused_;
  }

  tvl_testing::TempDir store_dir_;
  tvl_testing::TempDir runtime_dir_;
  keyboard::test::HeadlessDesktop desktop_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<keyboard::Engine> engine_;
  std::mutex mutex_;
  std::vector<std::string> focused_;
};

TEST_F(PasteCommands, PasteClipboardBringsTheEditorBackAndAnswersAfterThePaste) {
  EXPECT_TRUE(ok("paste_clipboard").is_null());
  EXPECT_EQ(pastes(), 1u) << "answered before the paste shortcut went out";
  EXPECT_THAT(desktop_.workspace->activations(), ElementsAre(kEditor.pid));

  // An editor that does not come to the front is asked again; the paste
  // goes out anyway.
  desktop_.workspace->set_activation_moves_focus(false);
  desktop_.workspace->set_foreground(kOther);
  EXPECT_TRUE(ok("paste_clipboard").is_null());
  EXPECT_EQ(pastes(), 2u);
  EXPECT_THAT(desktop_.workspace->activations(),
              ElementsAre(kEditor.pid, kEditor.pid, kEditor.pid));
}

// A saved clipboard that its own paste did not give back is dropped: a
// later paste must not write it over what the user copied since.
TEST_F(PasteCommands, PasteClipboardDropsTheSavedClipboardItDoesNotGiveBack) {
  begin_paste_of_entry();
  EXPECT_TRUE(ok("paste_clipboard").is_null());
  ASSERT_TRUE(desktop_.clipboard->write({.text = "copied later"}));
  EXPECT_TRUE(ok("run_and_toggle_clipboard_window").is_null());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(clipboard_text(), "copied later");
  EXPECT_EQ(pastes(), 2u);
}

TEST_F(PasteCommands, RunAndToggleHidesThePanelPastesAndGivesTheClipboardBack) {
  auto window = *windows::clipboard::ensure_clipboard_window(app_, true);
  window->show();
  begin_paste_of_entry();
  EXPECT_TRUE(ok("run_and_toggle_clipboard_window").is_null());
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(pastes(), 1u);
  EXPECT_THAT(desktop_.workspace->activations(), ElementsAre(kEditor.pid));
  EXPECT_EQ(clipboard_text(), "entry") << "the entry stays while the editor reads it";
  EXPECT_TRUE(keyboard::test::eventually([&] { return clipboard_text() == "mine"; }));
}

TEST_F(PasteCommands, PasteThenReturnBringsThePanelBackWithTheKeyboard) {
  (void)windows::clipboard::ensure_clipboard_window(app_, true);
  begin_paste_of_entry();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok("paste_then_return_to_clipboard_window").is_null());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 350ms);
  EXPECT_EQ(pastes(), 1u);
  EXPECT_THAT(desktop_.workspace->activations(), ElementsAre(kEditor.pid));
  const auto panel = windows::panels::find_panel(app_, windows::clipboard::kClipboardLabel);
  ASSERT_TRUE(panel.has_value());
  EXPECT_EQ(panel->resigned, 1);
  EXPECT_TRUE(keyboard::test::eventually(
      [&] { return windows::panels::find_panel(app_, windows::clipboard::kClipboardLabel)->shown == 1; }));
  EXPECT_THAT(focused(), ElementsAre("clipboard"));
  EXPECT_EQ(clipboard_text(), "mine") << "given back while the panel waited";
}

TEST_F(PasteCommands, ShowClipboardWindowFollowsTheSettings) {
  tvl_models::ClipboardConfig config;
  config.position = "center";
  config.always_on_top = false;
  ASSERT_TRUE(db_->set_clipboard_config(config));
  show_clipboard_window(app_);
  auto window = app_.window(windows::clipboard::kClipboardLabel);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_FALSE((*window)->always_on_top());
  EXPECT_EQ((*window)->geometry().x, 760);
  EXPECT_EQ((*window)->geometry().y, 240);
  EXPECT_EQ(engine_->focus().get_last_window_pid(), kOther.pid) << "the application in front";
}

// Each opening of the panel is numbered and reaches its page once the page
// listens ("clipboard-opened"): the first one, which makes the page, comes
// before the page is up. The keys held from the opening go to the search
// field on the page's word on that opening only: a word on none, on an
// earlier opening (answered late) or on one not made leaves them held, as
// the field is emptied again for the latest.
TEST_F(PasteCommands, EachOpeningIsNumberedAndItsKeysWaitForThePagesWordOnIt) {
  std::mutex mutex;
  std::vector<std::string> opened;
  app_.listen("clipboard-opened", [&](const shell::Event& e) {
    std::lock_guard lock(mutex);
    opened.push_back(e.payload);
  });
  const auto heard = [&] {
    std::lock_guard lock(mutex);
    return opened;
  };
  const auto held = [&] { return engine_->input().keys_held(); };
  // The page, on a thread of its own while the opening waits on this one.
  const auto page = [&](std::uint64_t opening, bool listens_late, std::vector<std::uint64_t> early) {
    return std::thread([&, opening, listens_late, early] {
      if (listens_late) {
        EXPECT_TRUE(keyboard::test::eventually(held)) << "not held from the opening";
        EXPECT_EQ(heard(), std::vector<std::string>{}) << "sent to a page that does not listen yet";
        app_.page_listens(windows::clipboard::kClipboardLabel, "clipboard-opened");
      }
      const std::string payload = json{{"opening", opening}}.dump();
      EXPECT_TRUE(keyboard::test::eventually([&] { return !heard().empty() && heard().back() == payload; }))
          << "opening " << opening << " never reached the page";
      for (const std::uint64_t word : early) {
        EXPECT_TRUE(ok("clipboard_search_ready", {{"opening", word}}).is_null());
        // The wait looks every 10 ms: a word it took would have let go by now.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(held()) << "let go on the word on opening " << word << " of " << opening;
      }
      EXPECT_TRUE(ok("clipboard_search_ready", {{"opening", opening}}).is_null());
    });
  };

  auto first = page(1, true, {0, 2});
  show_clipboard_window(app_);
  first.join();
  EXPECT_TRUE(keyboard::test::eventually([&] { return !held(); })) << "the keys stay held";

  auto second = page(2, false, {1, 3});
  show_clipboard_window(app_);
  second.join();
  EXPECT_TRUE(keyboard::test::eventually([&] { return !held(); })) << "the keys stay held";
  EXPECT_EQ(heard(), (std::vector<std::string>{R"({"opening":1})", R"({"opening":2})"})) << "each opening once";
}

}  // namespace
}  // namespace tavrel_lib::commands
