#include "shell/app.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/headless_window.h"

namespace shell {
namespace {

struct DbState {
  int value = 0;
};
struct NotManaged {};

class AppTest : public testing::Test {
 protected:
  AppTest() : app_(make_headless_backend(), tvl_runtime::global()) {}

  std::shared_ptr<HeadlessWindow> make_window(const std::string& label) {
    auto w = app_.create_window({.label = label});
    EXPECT_TRUE(w.has_value());
    return std::dynamic_pointer_cast<HeadlessWindow>(*w);
  }

  // Runs the main loop on a thread of its own for the test's duration.
  void start_loop() {
    loop_ = std::thread([this] { exit_code_ = app_.run(); });
    std::promise<void> started;
    app_.run_on_main_thread([&] { started.set_value(); });
    started.get_future().wait();
  }
  void stop_loop(int code = 0) {
    app_.exit(code);
    loop_.join();
  }

  App app_;
  std::thread loop_;
  int exit_code_ = -1;
};

TEST_F(AppTest, ManagedStateIsFoundByTypeAndRegisteredOnce) {
  EXPECT_TRUE(app_.manage(std::make_shared<DbState>(DbState{1})));
  EXPECT_FALSE(app_.manage(std::make_shared<DbState>(DbState{2})));
  auto db = app_.state<DbState>();
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ((*db)->value, 1);

  auto missing = app_.state<NotManaged>();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ShellError::Kind::StateNotManaged);
  EXPECT_EQ(missing.error().text(), "state not managed for the type shell::(anonymous namespace)::NotManaged");
}

TEST_F(AppTest, EmitReachesEveryWindowAndEmitToOnlyItsLabel) {
  auto main = make_window("main");
  auto search = make_window("search");
  std::vector<Event> heard;
  app_.listen("config:changed", [&](const Event& e) { heard.push_back(e); });

  app_.emit("config:changed", R"({"a":1})");
  app_.emit_to("search", "config:changed", "null");
  app_.emit_to("no-such-window", "config:changed", "2");
  app_.emit("other", "3");

  ASSERT_EQ(main->events().size(), 2u);
  EXPECT_EQ(main->events()[0].payload, R"({"a":1})");
  EXPECT_EQ(main->events()[1].event, "other");
  ASSERT_EQ(search->events().size(), 3u);
  EXPECT_EQ(search->events()[1].payload, "null");

  // Back-end listeners hear every emit of their event, with its target.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].target, "");
  EXPECT_EQ(heard[1].target, "search");
  EXPECT_EQ(heard[2].target, "no-such-window");
}

// Events held for a page that never listens (a window whose page failed to
// load, a link opened again and again) are capped per page and event; the
// newest stay, in order, and other pages' events are not touched.
TEST_F(AppTest, EventsHeldForAPageThatNeverListensAreCappedKeepingTheNewest) {
  auto main = make_window("main");
  const std::size_t sent = App::kHeldPerEvent + 5;
  for (std::size_t i = 0; i < sent; ++i) app_.emit_when_listened("main", "pack", std::to_string(i));
  app_.emit_when_listened("main", "other", "\"kept\"");
  app_.emit_when_listened("search", "pack", "\"theirs\"");

  app_.page_listens("main", "pack");
  std::vector<std::string> got;
  for (const auto& e : main->events()) {
    if (e.event == "pack") got.push_back(e.payload);
  }
  ASSERT_EQ(got.size(), App::kHeldPerEvent);
  EXPECT_EQ(got.front(), std::to_string(sent - App::kHeldPerEvent));
  EXPECT_EQ(got.back(), std::to_string(sent - 1));

  app_.page_listens("main", "other");
  EXPECT_EQ(main->events().back().payload, "\"kept\"");
  auto search = make_window("search");
  app_.page_listens("search", "pack");
  EXPECT_EQ(search->events().back().payload, "\"theirs\"");
}

TEST_F(AppTest, AnEventIsHeardWhereAPageOrAListenerWouldReadIt) {
  auto keeps_all = make_window("keeps");
  auto main = make_window("main");
  main->set_hears_only_listened(true);
  auto other = app_.create_window({.label = "other", .webview_label = "other-page"});
  ASSERT_TRUE(other.has_value());
  std::dynamic_pointer_cast<HeadlessWindow>(*other)->set_hears_only_listened(true);

  EXPECT_TRUE(app_.heard_at("keeps", "tick")) << "a window that keeps all it is sent";
  EXPECT_TRUE(app_.heard_at("nowhere", "tick")) << "a label that is no window is left to emit_to";
  EXPECT_FALSE(app_.heard_at("main", "tick"));

  app_.page_listens("main", "tick");
  EXPECT_TRUE(app_.heard_at("main", "tick"));
  EXPECT_FALSE(app_.heard_at("main", "tock")) << "only what the page asked for";
  app_.page_listens("other-page", "tock");
  EXPECT_TRUE(app_.heard_at("other", "tock")) << "the page is named by its web view";
  EXPECT_FALSE(app_.heard_at("other", "tick"));

  const ListenerId id = app_.listen("tock", [](const Event&) {});
  EXPECT_TRUE(app_.heard_at("main", "tock")) << "a back-end listener hears it wherever it is sent";
  app_.unlisten(id);
  EXPECT_FALSE(app_.heard_at("main", "tock"));

  app_.page_loaded("main");
  EXPECT_FALSE(app_.heard_at("main", "tick")) << "a new page listens anew";
  EXPECT_TRUE(app_.heard_at("other", "tock"));
}

TEST_F(AppTest, ListenersMayUnlistenAndEmitFromTheirHandler) {
  int first = 0;
  int chained = 0;
  ListenerId id = 0;
  id = app_.listen("tick", [&](const Event&) {
    ++first;
    app_.unlisten(id);
    app_.emit("chained", "{}");
  });
  app_.listen("chained", [&](const Event& e) {
    ++chained;
    EXPECT_EQ(e.source, "");
  });
  app_.emit("tick", "{}");
  app_.emit("tick", "{}");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(chained, 1);

  std::string source;
  app_.listen("from-page", [&](const Event& e) { source = e.source; });
  app_.emit_from_window("main", "from-page", "{}");
  EXPECT_EQ(source, "main");
}

TEST_F(AppTest, MainThreadTasksRunInOrderOnTheLoopThread) {
  start_loop();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  std::promise<void> all_done;
  std::atomic<int> remaining{kThreads * kPerThread};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        app_.run_on_main_thread([&, t, i] {
          if (!app_.on_main_thread()) ++off_main;
          seen[t].push_back(i);  // only the main thread touches `seen`
          if (--remaining == 0) all_done.set_value();
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  all_done.get_future().wait();
  EXPECT_FALSE(app_.on_main_thread());
  stop_loop(3);
  EXPECT_EQ(exit_code_, 3);
  EXPECT_EQ(off_main.load(), 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(s[i], i);  // per-poster order kept
  }
}

TEST_F(AppTest, WindowsAreCreatedHiddenOnceAndShownOnDemand) {
  start_loop();
  // From a thread other than the main one: the call hops there and waits.
  auto created = app_.create_window({.label = "search", .width = 750, .height = 500});
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE((*created)->is_visible());
  auto again = app_.create_window({.label = "search"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "a window with the label search already exists");

  ASSERT_TRUE(app_.show_window("search").has_value());
  EXPECT_TRUE((*created)->is_visible());
  ASSERT_TRUE(app_.hide_window("search").has_value());
  EXPECT_FALSE((*created)->is_visible());
  EXPECT_EQ(app_.show_window("nope").error().text(), "window not found: nope");
  EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"search"});
  stop_loop();
}

TEST_F(AppTest, CommandsGoThroughTheInstalledHandler) {
  auto no_handler = app_.invoke("main", "get_config", "{}");
  ASSERT_FALSE(no_handler.has_value());
  EXPECT_EQ(no_handler.error(), "no command handler is installed");

  app_.set_command_handler([](const Invocation& call) -> CommandResult {
    if (call.command == "echo") return call.payload;
    return std::unexpected("unknown command " + call.command + " from " + call.window);
  });
  EXPECT_EQ(app_.invoke("main", "echo", R"({"x":[1,2]})").value(), R"({"x":[1,2]})");
  EXPECT_EQ(app_.invoke("search", "nope", "{}").error(), "unknown command nope from search");
}

}  // namespace
}  // namespace shell
