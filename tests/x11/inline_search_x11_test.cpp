// Inline search end to end on a real X server: a user types the prefix and
// a keyword with XTEST into a GTK text window; the listener (the X11 hook)
// opens the panel with the library's candidates, and no abbreviation
// expands meanwhile. The page's answer, the first candidate, comes back as
// the command, and the executor (XTEST and the CLIPBOARD selection) puts
// the snippet in place of the typed search. While the panel is open its
// keys are grabbed (through a GTK shell's hot keys): the listener hears
// them, the text window does not.
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/gtk_shell.h"
#include "support/expansion_engine.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/inline_search_commands.h"
#include "executor.h"
#include "inline_search.h"
#include "listener.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "desktop/headless_desktop.h"
#include "tavrel_lib/focus/focus.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;
using tvl_x11_test::Keyboard;

// The expansion engine with the inline-search mode: the panel is a headless
// window of a headless shell, and its page's calls go to the dispatcher;
// the panel's keys are grabbed through a GTK shell.
class Engine {
 public:
  explicit Engine(std::shared_ptr<tvl_db::Database> db)
      : mode_({.candidates =
                   [db](std::string_view keyword) {
                     return std::optional(windows::inline_search::search_candidates(
                         keyword, *db->get_triggers(), db.get(), db.get()));
                   },
               .focus = &focus_,
               .restore_last_window = [this] { focus_.restore_last_window(focus_.get_last_window_pid()); },
               .run_later =
                   [this](std::chrono::milliseconds delay, std::function<void()> task) {
                     pacer_->run_later(delay, std::move(task));
                   },
               .key_grabs = [this](const listener::ListenerContext&) { return hot_keys_.shortcuts(); }}),
        dispatcher_(app_),
        engine_(db, {.inline_search = &mode_, .app = &app_}) {
    app_.manage(db);
    commands::bind_inline_search_commands(
        dispatcher_, {.leave = [this] { return listener::leave_search(mode_, engine_.state()); },
                      .focus = &focus_,
                      .send_action = [this](executor::ExecutorAction a) { engine_.send(std::move(a)); },
                      .engine_store = [db] { return commands::EngineStore{db, db}; },
                      .restore_focus = [this](shell::App& app) { windows::inline_search::restore_focus_after_inline_search(app, focus_); }});
  }
  // The mode's delayed steps run now, while the shell they touch is here.
  ~Engine() { pacer_->shutdown(); }

  int seen() const { return engine_.seen(); }
  int expansions() const { return engine_.expansions(); }
  bool searching() const { return mode_.active(); }
  bool grabbing() const { return mode_.keys_held(); }
  // The payloads the panel's page received as "inline-search:show".
  std::vector<std::string> shown() const { return panel_heard("inline-search:show"); }
  // The keys routed to the panel's page.
  std::vector<std::string> panel_keys() const { return panel_heard("inline-search:key"); }
  commands::CommandResult page_calls(std::string command, std::string payload) {
    return dispatcher_.invoke_and_wait(
        {.command = std::move(command), .payload = std::move(payload), .window = "inline_search"});
  }

 private:
  std::vector<std::string> panel_heard(std::string_view event) const {
    std::vector<std::string> out;
    auto window = app_.window(windows::inline_search::kWindowLabel);
    if (!window) return out;
    for (const auto& e : std::dynamic_pointer_cast<shell::HeadlessWindow>(*window)->events()) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }

  // No application is in front of this desktop: the panel records none and
  // hands the focus back to none.
  desktop::HeadlessWorkspace workspace_;
  focus::WindowFocus focus_{workspace_};
  tvl_x11_test::GtkShell hot_keys_;
  std::unique_ptr<Pacer> pacer_ = make_real_pacer();
  listener::InlineSearchMode mode_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  commands::Dispatcher dispatcher_;
  // Last, so its threads stop before the mode and the shell go.
  ExpansionEngine engine_;
};

TEST(InlineSearchX11, TypedSearchOpensThePanelAndTheAnswerReplacesIt) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();

  auto db = tvl_x11_test::open_snippet_store(dir / "db");
  ASSERT_TRUE(db);
  Engine engine(db);
  Keyboard keyboard;
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));

  // "sig" is also an abbreviation: typed as a search it must not expand.
  keyboard.type("hi //sig", 67ms);
  ASSERT_TRUE(eventually([&] { return window.text() == "hi //sig"; }, 15s))
      << window.text();
  // The panel opened with the candidates of what was typed; a key that
  // came within 40 ms of the one before showed nothing new, so the last
  // keyword shown may fall short of "sig".
  ASSERT_TRUE(eventually([&] { return !engine.shown().empty(); }, 5s));
  EXPECT_TRUE(engine.searching());
  // The panel's page has loaded and listens.
  EXPECT_EQ(engine.page_calls("inline_search_ready", "{}"), "null");
  const auto shown = nlohmann::json::parse(engine.shown().back());
  EXPECT_TRUE(std::string("sig").starts_with(shown["keyword"].get<std::string>())) << shown.dump();
  EXPECT_TRUE(shown["candidates"].is_array());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine.expansions(), 0);
  EXPECT_EQ(window.text(), "hi //sig");

  // The panel's keys go to its page only: the grabs keep them from the
  // text window, whose caret stays and which gets no line break, while the
  // listener (recording below any grab) still hears them.
  ASSERT_TRUE(engine.grabbing());
  keyboard.tap(XK_Down);
  keyboard.tap(XK_Return);
  keyboard.tap(XK_KP_Enter);
  const std::vector<std::string> routed = {R"("ArrowDown")", R"("Enter")", R"("Enter")"};
  EXPECT_TRUE(eventually([&] { return engine.panel_keys() == routed; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window.text(), "hi //sig");

  // The page asks for the keyword's candidates itself.
  const auto candidates = engine.page_calls("update_inline_search_candidates", R"({"keyword":"sig"})");
  ASSERT_TRUE(candidates);
  const auto payload = nlohmann::json{{"candidates", nlohmann::json::parse(*candidates)}};
  ASSERT_FALSE(payload["candidates"].empty());
  EXPECT_EQ(payload["candidates"][0]["abbrPrefix"], "sig");

  // The page answers with the first candidate.
  const std::string file_key = payload["candidates"][0]["fileKey"];
  EXPECT_EQ(engine.page_calls("execute_inline_search", nlohmann::json{{"fileKey", file_key}}.dump()), "null");
  EXPECT_FALSE(engine.searching());
  EXPECT_FALSE(engine.grabbing());
  const std::string answered = std::string("hi ") + tvl_x11_test::kSignature;
  EXPECT_TRUE(eventually([&] { return window.text() == answered; }, 15s)) << window.text();

  // Typing goes on as usual afterwards: the abbreviation expands again.
  std::this_thread::sleep_for(400ms);
  keyboard.type(" sig", 67ms);
  const std::string expanded = answered + " " + tvl_x11_test::kSignature;
  EXPECT_TRUE(eventually([&] { return window.text() == expanded; }, 15s)) << window.text();
  // With the search over, the panel's keys are the application's again.
  keyboard.tap(XK_Return);
  EXPECT_TRUE(eventually([&] { return window.text() == expanded + "\n"; }, 5s)) << window.text();
  EXPECT_EQ(engine.panel_keys().size(), routed.size());
}

}  // namespace
}  // namespace tavrel_lib::keyboard
