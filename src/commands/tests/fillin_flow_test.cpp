// The fill-in round trip as the fill-in window's page lives it: a request
// arrives by event (or waits for the page to report ready), the page answers
// through the commands, and the executor outputs the completed snippet.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/headless_desktop.h"
#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/fillin_commands.h"
#include "tavrel_lib/keyboard/fillin.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/panels.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::executor {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

const desktop::Application kEditor{.pid = 4242, .name = "gedit", .id = "gedit"};
const desktop::Application kSelf{.pid = static_cast<std::int32_t>(::getpid()), .name = "tavrel", .id = "tavrel"};

tvl_models::Config settings() {
  auto c = tvl_models::Config::defaults();
  c.keep_trigger_key = false;
  c.enable_sound = false;
  return c;
}

FillInHandoff from_expansion(std::string content, std::string abbr = "sig", bool need_trigger_key = true) {
  auto entry = test::make_entry({.abbr_prefix = abbr, .need_trigger_key = need_trigger_key});
  test::edit(entry, [&](auto& f) { f.super_key = "snippet_id_" + abbr; });
  test::edit(entry, [&](auto& f) { f.env = "plain"; });
  // A trigger key expanded it: the space after it is in the text.
  return {.content = std::move(content),
          .env = "plain",
          .entry = entry,
          .config = settings(),
          .from_expansion = true,
          .typed_after = need_trigger_key ? " " : ""};
}

FillInHandoff direct(std::string content, std::size_t delete_count) {
  return {.content = std::move(content), .env = "plain", .config = settings(), .delete_count = delete_count};
}

FillInHandoff copy_only(std::string content) {
  return {.content = std::move(content), .env = "plain", .config = settings(), .copy_only = true};
}

// The answer a page gives: the request's variables with the user's values.
std::vector<fillin_core::FillInVariable> answer(const json& request, const std::map<std::string, std::string>& values) {
  auto vars = fillin_core::variables_from_value(request["variables"]).value();
  for (auto& v : vars) {
    if (auto it = values.find(v.name); it != values.end()) v.value = it->second;
  }
  return vars;
}

class FillInFlowTest : public testing::Test {
 protected:
  FillInFlowTest()
      : app_(shell::make_headless_backend(), tvl_runtime::global()),
        flow_(FillInPorts{.app = [this] { return app_ptr_; },
                          .send_action = [this](ExecutorAction a) { queued_.push_back(std::move(a)); },
                          .clipboard_text = [this] { return clipboard_; },
                          .save_last_window = [this] { ++saves_; },
                          .now = [this] { return now_; }}) {
    for (const char* event : {"fillin-request", "fillin-request-copy-only"}) {
      app_.listen(event, [this](const shell::Event& e) { events_.push_back({e.name, json::parse(e.payload)}); });
    }
  }

  shell::HeadlessWindow* window() {
    auto w = app_.window("fillin");
    return w ? static_cast<shell::HeadlessWindow*>(w->get()) : nullptr;
  }
  // Makes a request and has the page report ready, as on first use.
  json request(const FillInHandoff& handoff) {
    EXPECT_TRUE(flow_.show_fillin_if_needed(handoff));
    flow_.emit_pending_fillin_request(app_);
    EXPECT_FALSE(events_.empty());
    return events_.empty() ? json() : events_.back().second;
  }
  template <typename T>
  const T* only_queued() {
    EXPECT_EQ(queued_.size(), 1u);
    return queued_.size() == 1 ? std::get_if<T>(&queued_.front()) : nullptr;
  }

  test::LogLines log_;
  shell::App app_;
  shell::App* app_ptr_ = &app_;
  FillInFlow flow_;
  std::vector<ExecutorAction> queued_;
  std::optional<std::string> clipboard_;
  int saves_ = 0;
  fillin_core::pending::Clock::time_point now_{};
  std::vector<std::pair<std::string, json>> events_;
};

// A date asks nothing: alone, it renders without the form.
TEST_F(FillInFlowTest, OnlyFieldsForTheUserOpenTheForm) {
  struct Case {
    const char* content;
    bool form;
  };
  const Case cases[] = {
      {"Hi %filltext&name=who%", true},
      {"%date&format=%Y%", false},
      {"%fillswitch&name=g%%fillcase&opt=a%A%fillend%", true},
      {"%clavier&key=tab% %c% %cv% %filltop%x", false},
      {"plain text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto before = flow_.pending().size();
    EXPECT_EQ(flow_.show_fillin_if_needed(from_expansion(c.content)), c.form);
    EXPECT_EQ(flow_.pending().size(), before + (c.form ? 1 : 0));
  }
}

TEST_F(FillInFlowTest, TheFirstRequestWaitsForThePageAndLaterOnesGoAtOnce) {
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("Dear %filltext&name=who%")));
  auto* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->config().url, "index.html#/fillin");
  EXPECT_EQ(w->config().title, "Fill in the snippet");
  EXPECT_EQ(std::pair(w->config().width, w->config().height), std::pair(580, 520));
  EXPECT_EQ(std::pair(w->config().min_width, w->config().min_height), std::pair(460, 380));
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->is_focused());
  EXPECT_TRUE(events_.empty()) << "a page just made is not listening yet";
  EXPECT_EQ(saves_, 1);

  EXPECT_TRUE(flow_.emit_pending_fillin_request(app_));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "fillin-request");
  EXPECT_EQ(events_[0].second["requestId"].get<std::string>().size(), 36u);
  EXPECT_EQ(events_[0].second["content"], "Dear %filltext&name=who%");
  EXPECT_FALSE(flow_.emit_pending_fillin_request(app_)) << "a second ready report emits nothing";

  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=x%")));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_NE(events_[1].second["requestId"], events_[0].second["requestId"]);
  EXPECT_EQ(w->events().size(), 2u) << "the request reaches the window itself";
}

// A request made while the page of a window just made has not reported
// ready would be sent to nobody: it waits with the first and goes out once,
// in order, when the page is ready.
TEST_F(FillInFlowTest, ARequestBeforeThePageIsReadyIsSentOnceOnReady) {
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=first%")));
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=second%")));
  EXPECT_TRUE(events_.empty()) << "the page is not listening yet";
  EXPECT_TRUE(window()->events().empty());

  EXPECT_TRUE(flow_.emit_pending_fillin_request(app_));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].second["content"], "%filltext&name=first%");
  EXPECT_EQ(events_[1].second["content"], "%filltext&name=second%");
  EXPECT_EQ(log_.with("[Window] Emitted pending fillin-request: ").size(), 2u);
  EXPECT_FALSE(flow_.emit_pending_fillin_request(app_)) << "each is sent once";
  EXPECT_EQ(events_.size(), 2u);

  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=third%")));
  ASSERT_EQ(events_.size(), 3u) << "a listening page gets the next request at once";
  EXPECT_EQ(log_.with("[Executor] Emitted fillin-request: ").size(), 1u);
}

TEST_F(FillInFlowTest, TheFillInWindowIsAPanelClosedByHiding) {
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=a%")));
  const auto panel = windows::panels::find_panel(app_, "fillin");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->style_mask, 136u);
  EXPECT_EQ(panel->collection_behavior, 274u);
  EXPECT_FALSE(panel->hides_on_deactivate);
  EXPECT_TRUE(panel->floating);
  EXPECT_EQ(panel->shown, 1) << "shown as a panel, no fallback";
  EXPECT_TRUE(log_.with("FillIn panel not found").empty());
  app_.window_event("fillin", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(window()->is_visible());
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=b%")));
  EXPECT_TRUE(window()->is_visible()) << "the same window comes back";
  EXPECT_EQ(windows::panels::find_panel(app_, "fillin")->shown, 2);
}

TEST_F(FillInFlowTest, TheRequestCarriesEveryTokenAndCompletedSwitches) {
  const auto req = request(from_expansion(
      "%cv% %filltext&name=who% %fillswitch&name=g%%fillcase&opt=Mr%Sir%fillcase&opt=Ms%Madam%fillend%"
      "%fillswitch&name=g&default=Ms%%fillcase&opt=x%%fillend%"));
  std::vector<std::string> kinds;
  for (const auto& v : req["variables"]) kinds.push_back(v["varType"]);
  EXPECT_THAT(kinds, ElementsAre("clipboard", "text", "switch", "switch"));
  EXPECT_EQ(req["variables"][2]["options"], json::array({"Mr", "Ms"}));
  EXPECT_EQ(req["variables"][2]["default"], "Mr") << "no default: the first case";
  EXPECT_EQ(req["variables"][3]["options"], json::array({"Mr", "Ms"})) << "options of the first block of the name";
  EXPECT_EQ(req["variables"][3]["default"], "Ms") << "its own default stays";
  EXPECT_EQ(req["switches"].size(), 2u);
}

TEST_F(FillInFlowTest, CopyOnlyRequestsRecordNoApplicationAndHaveTheirOwnEvent) {
  const auto req = request(copy_only("%filltext&name=a%"));
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(events_.back().first, "fillin-request-copy-only");
  ASSERT_TRUE(flow_.show_fillin_if_needed(copy_only("%filltext&name=b%")));
  EXPECT_EQ(events_.back().first, "fillin-request-copy-only");
}

TEST_F(FillInFlowTest, WithoutTheApplicationTheRequestWaitsForTheSweep) {
  app_ptr_ = nullptr;
  EXPECT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=a%")));
  EXPECT_EQ(window(), nullptr);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(flow_.pending().size(), 1u);
  EXPECT_EQ(log_.with("[Executor] AppHandle not set, cannot emit fillin-request (copy_only=false)").size(), 1u);
}

TEST_F(FillInFlowTest, RequestsOlderThan300WholeSecondsAreSweptByTheNextOne) {
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=old%")));
  now_ += 100ms;
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=young%")));
  flow_.emit_pending_fillin_request(app_);  // both waited for the page of the window just made
  ASSERT_EQ(events_.size(), 2u);
  const auto old_id = events_.front().second["requestId"].get<std::string>();
  now_ += 300900ms;  // the first is now 301 s old, the second 300.9 s
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=new%")));
  EXPECT_EQ(flow_.pending().size(), 2u);
  EXPECT_THAT(log_.with("[Executor] Cleaning up expired FillIn request: "),
              ElementsAre(HasSubstr("[Executor] Cleaning up expired FillIn request: " + old_id)));
  EXPECT_EQ(log_.with("[Executor] Cleaned up 1 expired FillIn requests").size(), 1u);
  EXPECT_FALSE(flow_.handle_fillin_response({.request_id = old_id}, settings()));
  EXPECT_TRUE(queued_.empty());
}

TEST_F(FillInFlowTest, AnswersQueueTheOutputTheRequestAsksFor) {
  struct Case {
    const char* name;
    FillInHandoff handoff;
    bool keep_trigger_key;
    bool force_copy;
    bool complete;
    std::size_t delete_count;
    const char* abbr;
    const char* snippet_key;
    const char* final_line;
  };
  const Case cases[] = {
      {"typed with a trigger key", from_expansion("Hi %filltext&name=who%"), false, false, true, 4, "sig",
       "snippet_id_sig", "Final content length: 6, copy_only: false"},
      // Kept, the trigger key goes with the abbreviation and comes again
      // after the snippet.
      {"trigger key kept", from_expansion("Hi %filltext&name=who%"), true, false, true, 4, "sig", "snippet_id_sig",
       "copy_only: false"},
      {"no trigger key needed", from_expansion("Hi %filltext&name=who%", "résumé", false), false, false, true, 6,
       "résumé", "snippet_id_résumé", "copy_only: false"},
      {"direct", direct("Hi %filltext&name=who%", 5), false, false, true, 5, "fillin", "", "copy_only: false"},
      {"copy-only request", copy_only("Hi %filltext&name=who%"), false, false, false, 0, "", "",
       "Final content length: 6, copy_only: true"},
      {"forced copy-only", from_expansion("Hi %filltext&name=who%"), false, true, false, 0, "", "",
       "Final content length: 6 (forced copy-only)"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    queued_.clear();
    // The delete count follows the settings as they were when the form opened.
    c.handoff.config.keep_trigger_key = c.keep_trigger_key;
    const auto req = request(c.handoff);
    fillin_core::FillInResponse response{.request_id = req["requestId"], .variables = answer(req, {{"who", "Ann"}})};
    auto submitted = settings();
    submitted.keep_trigger_key = !c.keep_trigger_key;
    ASSERT_TRUE(c.force_copy ? flow_.handle_fillin_response_copy_only(response, submitted)
                             : flow_.handle_fillin_response(response, submitted));
    EXPECT_EQ(log_.with(c.final_line).size() >= 1, true);
    if (c.complete) {
      const auto* done = only_queued<action::FillInComplete>();
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(done->content, c.keep_trigger_key ? "Hi Ann " : "Hi Ann");
      EXPECT_EQ(done->delete_count, c.delete_count);
      EXPECT_EQ(done->abbr, c.abbr);
      EXPECT_EQ(done->snippet_key, c.snippet_key);
      EXPECT_EQ(done->request_id, req["requestId"]);
      EXPECT_EQ(done->config.keep_trigger_key, !c.keep_trigger_key) << "the action carries the submit's settings";
    } else {
      const auto* done = only_queued<action::FillInCopyOnly>();
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(done->content, "Hi Ann");
      EXPECT_EQ(done->env, "plain");
    }
  }
}

TEST_F(FillInFlowTest, ARequestIsAnsweredOnceAndACancelledOneNotAtAll) {
  const auto first = request(from_expansion("%filltext&name=a%"));
  const fillin_core::FillInResponse response{.request_id = first["requestId"]};
  ASSERT_TRUE(flow_.handle_fillin_response(response, settings()));
  const auto again = flow_.handle_fillin_response(response, settings());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "No pending FillIn found for: " + first["requestId"].get<std::string>());
  EXPECT_EQ(queued_.size(), 1u);

  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=b%")));
  const std::string second = events_.back().second["requestId"];
  flow_.cancel_pending_fillin(second);
  flow_.cancel_pending_fillin("never-issued");
  EXPECT_FALSE(flow_.handle_fillin_response_copy_only({.request_id = second}, settings()));
  EXPECT_EQ(queued_.size(), 1u);
  EXPECT_EQ(log_.with("[Executor] Cancelling FillIn: ").size(), 2u);
}

TEST_F(FillInFlowTest, TheAnswerCompletesTheTemplateAtSubmitTime) {
  const auto req = request(from_expansion(
      "%fillswitch&name=t%%fillcase&opt=Mr%Sir%fillcase&opt=Ms%Madam %filltext&name=gone%%fillend%"
      " %cv&trim=1%%c%!%clavier&key=tab%"));
  clipboard_ = "  pasted  ";
  auto vars = answer(req, {{"t", ""}, {"gone", "unused"}});
  // A record returned for the clipboard token would override it: this form
  // returns none.
  std::erase_if(vars, [](const auto& v) { return v.varType == fillin_core::FillInType::clipboard; });
  // The later of two answers for one switch selects.
  auto again = vars[0];
  again.value = "Mr";
  vars.push_back(again);
  ASSERT_TRUE(flow_.handle_fillin_response({.request_id = req["requestId"], .variables = vars}, settings()));
  const auto* done = only_queued<action::FillInComplete>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->content, "Sir pasted!%clavier&key=tab%");
  EXPECT_EQ(done->template_text, "Sir pasted!%clavier&key=tab%");
  EXPECT_EQ(done->cursor, std::optional<std::size_t>(18));
  ASSERT_EQ(done->keystroke_vars.size(), 1u);
  EXPECT_EQ(done->keystroke_vars[0].key, "tab");
  EXPECT_EQ(done->keystroke_vars[0].start, 11u);
}

TEST(FillInPlacement, NearThePointerInsideItsMonitor) {
  using windows::fillin::Point;
  const std::vector<shell::MonitorInfo> hidpi = {{"hidpi", {0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2.0, true}};
  const std::vector<shell::MonitorInfo> two = {{"left", {0, 0, 1920, 1080}, {}, 1.0, true},
                                               {"right", {1920, 0, 1920, 1080}, {}, 1.0, false}};
  struct Case {
    const char* name;
    Point pointer;
    const std::vector<shell::MonitorInfo>* monitors;
    int scale;
    Point expected;
  };
  const std::vector<shell::MonitorInfo> none;
  const Case cases[] = {
      {"room to spare", {100, 100}, &two, 1, {120, 120}},
      {"bottom right of a scaled display", {1800, 1000}, &hidpi, 2, {1320, 540}},
      {"second display keeps the window on it", {3700, 1000}, &two, 1, {3240, 540}},
      {"no monitor at the point", {5000, 5000}, &none, 1, {5020, 5020}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows::fillin::position_near_pointer(c.pointer, *c.monitors, c.scale), c.expected);
  }
}

TEST_F(FillInFlowTest, OnlyTheExactCursorSettingPlacesAtThePointer) {
  auto handoff = from_expansion("%filltext&name=a%");
  handoff.config.fillin_window_position = "Cursor";
  request(handoff);
  // Centred on the headless desktop's one display, 1920 by 1080.
  EXPECT_EQ(std::pair(window()->geometry().x, window()->geometry().y), std::pair((1920 - 580) / 2, (1080 - 520) / 2))
      << "centred";
  handoff.config.fillin_window_position = "cursor";
  ASSERT_TRUE(flow_.show_fillin_if_needed(handoff));
  EXPECT_EQ(std::pair(window()->geometry().x, window()->geometry().y), std::pair(20, 20));
}

// The commands, as the page calls them, over the real store.
class FillInCommandsTest : public FillInFlowTest {
 protected:
  FillInCommandsTest() : dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    app_.manage(db_);
    commands::bind_fillin_commands(dispatcher_, flow_, focus_);
    workspace_.set_running({kEditor, kSelf});
    workspace_.set_foreground(kEditor);
    focus_.save_last_window_pid();
    workspace_.set_foreground(kSelf);
  }
  commands::CommandResult call(const std::string& command, const json& payload = json::object()) {
    return dispatcher_.invoke_and_wait(
        {.command = command, .payload = payload.dump(), .window = "fillin", .webviews = {"fillin"}});
  }
  json submit_payload(const json& req, const std::map<std::string, std::string>& values) {
    json vars = json::array();
    for (const auto& v : answer(req, values)) vars.push_back(v.to_value());
    return {{"requestId", req["requestId"]}, {"variables", vars}};
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  commands::Dispatcher dispatcher_;
  desktop::HeadlessWorkspace workspace_;
  focus::WindowFocus focus_{workspace_};
};

TEST_F(FillInCommandsTest, SubmitGivesTheKeyboardBackHidesTheFormAndQueuesTheOutput) {
  const auto req = request(from_expansion("Hi %filltext&name=who%"));
  EXPECT_EQ(call("submit_fillin", submit_payload(req, {{"who", "Ann"}})), "null");
  EXPECT_EQ(workspace_.activations(), std::vector<std::int32_t>{kEditor.pid});
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);
  EXPECT_FALSE(window()->is_visible());
  const auto* done = only_queued<action::FillInComplete>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->content, "Hi Ann");
  EXPECT_EQ(done->delete_count, 4u);

  const auto again = call("submit_fillin", submit_payload(req, {}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No pending FillIn found for: " + req["requestId"].get<std::string>());
  EXPECT_EQ(queued_.size(), 1u);
}

TEST_F(FillInCommandsTest, CopyOnlySubmitLeavesTheFocusAndTheAbbreviationAlone) {
  const auto req = request(from_expansion("Hi %filltext&name=who%"));
  EXPECT_EQ(call("submit_fillin_copy_only", submit_payload(req, {{"who", "Bo"}})), "null");
  EXPECT_TRUE(workspace_.activations().empty());
  EXPECT_FALSE(window()->is_visible());
  const auto* done = only_queued<action::FillInCopyOnly>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->content, "Hi Bo");
}

TEST_F(FillInCommandsTest, UnreadableSettingsAnswerTheErrorAndKeepTheForm) {
  const auto req = request(from_expansion("Hi %filltext&name=who%"));
  ASSERT_TRUE(db_->put("config_id_shared", "{\"name\":").has_value());
  for (const char* command : {"submit_fillin", "submit_fillin_copy_only"}) {
    SCOPED_TRACE(command);
    const auto answered = call(command, submit_payload(req, {{"who", "Ann"}}));
    ASSERT_FALSE(answered);
    EXPECT_FALSE(answered.error().empty());
  }
  EXPECT_TRUE(window()->is_visible());
  EXPECT_TRUE(workspace_.activations().empty());
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(flow_.pending().size(), 1u);
}

TEST_F(FillInCommandsTest, CancelGivesTheKeyboardBackAndForgetsTheRequest) {
  const auto req = request(from_expansion("Hi %filltext&name=who%"));
  for (const std::string& id : {req["requestId"].get<std::string>(), std::string("never-issued")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call("cancel_fillin", {{"requestId", id}}), "null");
    EXPECT_FALSE(window()->is_visible());
  }
  EXPECT_EQ(workspace_.activations(), (std::vector<std::int32_t>{kEditor.pid, kEditor.pid}));
  EXPECT_EQ(flow_.pending().size(), 0u);
  EXPECT_FALSE(call("submit_fillin", submit_payload(req, {})));
  EXPECT_TRUE(queued_.empty());
}

TEST_F(FillInCommandsTest, ReadyEmitsTheParkedRequestOnce) {
  EXPECT_EQ(call("fillin_window_ready"), "null");
  EXPECT_TRUE(events_.empty());
  ASSERT_TRUE(flow_.show_fillin_if_needed(from_expansion("%filltext&name=a%")));
  EXPECT_EQ(call("fillin_window_ready"), "null");
  EXPECT_EQ(call("fillin_window_ready"), "null");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "fillin-request");
}

TEST_F(FillInCommandsTest, BadArgumentsAreRefused) {
  EXPECT_FALSE(call("submit_fillin", {{"requestId", "x"}}));
  EXPECT_FALSE(call("submit_fillin", {{"requestId", "x"}, {"variables", "not a list"}}));
  EXPECT_FALSE(call("cancel_fillin"));
}

// The user's keys, held from the match, as the key holder counts its ends.
struct CountedHold : keyhook::KeyHold {
  int* released;
  explicit CountedHold(int* count) : released(count) {}
  void release() override { ++*released; }
  void give_back_releases() override {}
  std::string take_slipped() override { return {}; }
};

// What the user typed on after the abbreviation waits for the form: given
// back once the form is on screen and its window has the keyboard, or
// when the form is answered or closed, or at the limit; a form that never
// comes keeps nothing.
TEST_F(FillInFlowTest, KeysTypedOnWaitForTheFormAndNeverLonger) {
  using Events = std::vector<std::pair<std::string, json>>;
  struct Rig {
    shell::App& app;
    fillin_core::pending::Clock::time_point& now;
    Events& events;
    bool focused = false;
    bool stopped = false;  // as a pacer that has stopped: every task at once
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    FillInFlow flow;
    int first = 0;
    int second = 0;
    std::string id;
    Rig(shell::App& a, fillin_core::pending::Clock::time_point& clock, Events& seen)
        : app(a),
          now(clock),
          events(seen),
          flow(FillInPorts{.app = [this] { return &app; },
                           .send_action = [](ExecutorAction) {},
                           .clipboard_text = [] { return std::optional<std::string>(); },
                           .save_last_window = [] {},
                           .now = [this] { return now; },
                           .run_later =
                               [this](std::chrono::milliseconds delay, std::function<void()> task) {
                                 if (stopped) {
                                   task();
                                 } else {
                                   timers.emplace_back(delay, task);
                                 }
                               },
                           .form_focused = [this] { return focused; }}) {}
    void show(int* count) {
      auto handoff = from_expansion("Hi %filltext&name=who%");
      handoff.hold = std::make_shared<CountedHold>(count);
      const std::size_t before = events.size();
      ASSERT_TRUE(flow.show_fillin_if_needed(handoff));
      if (events.size() == before) flow.emit_pending_fillin_request(app);
      ASSERT_GT(events.size(), before);
      id = events.back().second["requestId"].get<std::string>();
    }
    // Runs the timers due after `passed`, as the pacer would.
    void wait(std::chrono::milliseconds passed) {
      now += passed;
      auto due = std::exchange(timers, {});
      for (auto& [delay, task] : due) {
        if (delay <= passed) {
          task();
        } else {
          timers.emplace_back(delay - passed, std::move(task));
        }
      }
    }
  };
  using Step = std::function<void(Rig&)>;
  const auto shown = [](Rig& r) { r.flow.form_shown(r.id); };
  const auto focus = [](Rig& r) { r.focused = true; };
  const auto wait = [](std::chrono::milliseconds ms) { return [ms](Rig& r) { r.wait(ms); }; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int first_released;  // times the hold of the first form ended
  };
  const Case cases[] = {
      {"nothing yet", {}, 0},
      {"shown with the keyboard", {focus, shown}, 1},
      {"shown, the keyboard comes later", {shown, wait(100ms)}, 0},
      {"shown, then the keyboard", {shown, wait(20ms), focus, wait(20ms)}, 1},
      {"shown, the keyboard never comes", {shown, wait(FillInFlow::kFormHoldLimit)}, 1},
      {"never shown", {wait(FillInFlow::kFormHoldLimit - 1ms)}, 0},
      {"never shown, at the limit", {wait(FillInFlow::kFormHoldLimit)}, 1},
      {"shown for another form", {focus, [](Rig& r) { r.flow.form_shown("another"); }}, 0},
      {"closed", {[](Rig& r) { r.flow.cancel_pending_fillin(r.id); }}, 1},
      {"closed, then shown and the limit", {[](Rig& r) { r.flow.cancel_pending_fillin(r.id); }, focus, shown,
                                            wait(FillInFlow::kFormHoldLimit)}, 1},
      {"a second form comes", {[](Rig& r) { r.show(&r.second); }}, 1},
      {"shown as the program stops", {[](Rig& r) { r.stopped = true; }, shown}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(app_, now_, events_);
    rig.show(&rig.first);
    for (const Step& step : c.steps) step(rig);
    EXPECT_EQ(rig.first, c.first_released);
    EXPECT_EQ(rig.second, 0) << "the second form's keys are held until it shows";
  }
}

TEST_F(FillInFlowTest, WithoutATimerKeysTypedOnGoOnAtOnce) {
  int released = 0;
  auto handoff = from_expansion("Hi %filltext&name=who%");
  handoff.hold = std::make_shared<CountedHold>(&released);
  ASSERT_TRUE(flow_.show_fillin_if_needed(handoff));
  EXPECT_EQ(released, 1);
}

// The whole trip: a typed abbreviation opens the form, the answer comes back
// and the executor pastes the result in place of the abbreviation.
TEST_F(FillInFlowTest, ATypedFillInSnippetIsPastedAfterTheForm) {
  std::vector<std::pair<std::string, std::size_t>> tracked;
  std::vector<std::string> last;
  EnginePorts ports;
  ports.show_fillin_if_needed = [this](const FillInHandoff& h) { return flow_.show_fillin_if_needed(h); };
  ports.track_expansion = [&](const std::string& key, std::size_t saved) { tracked.emplace_back(key, saved); };
  ports.set_last_expanded = [&](const std::string& s, const std::string&, const std::string& a,
                                const std::string& t) { last = {s, a, t}; };
  test::ExecutorRig rig(ports);
  action::Expand typed{.config = std::make_shared<const tvl_models::Config>(settings()), .entry = test::make_entry({.abbr_prefix = "sig", .need_trigger_key = true})};
  rig.contents.put(typed.entry, "Hi %filltext&name=who%%c%!");
  test::edit(typed.entry, [&](auto& f) { f.env = "plain"; });
  test::edit(typed.entry, [&](auto& f) { f.super_key = "snippet_id_sig"; });
  typed.input_abbr = "sig";
  typed.typed_after = " ";
  rig.executor.execute_expand(typed);
  EXPECT_TRUE(rig.timeline.take().empty()) << "nothing is deleted before the form is answered";
  flow_.emit_pending_fillin_request(app_);
  ASSERT_EQ(events_.size(), 1u);

  ASSERT_TRUE(flow_.handle_fillin_response(
      {.request_id = events_[0].second["requestId"], .variables = answer(events_[0].second, {{"who", "Ann"}})},
      settings()));
  ASSERT_EQ(queued_.size(), 1u);
  EXPECT_TRUE(rig.executor.handle(std::move(queued_.front())));
  EXPECT_EQ(rig.timeline.take(),
            test::seq("clip Hi Ann!", test::backspaces(4), "sleep 40", test::ctrl_v(), "sleep 50", "+LeftArrow",
                      "sleep 10", "-LeftArrow", "sleep 10"));
  EXPECT_THAT(tracked, ElementsAre(std::pair<std::string, std::size_t>{"sig", 3}));
  EXPECT_THAT(last, ElementsAre("snippet_id_sig", "sig", "Hi Ann!"));
}

TEST(FillInOutput, TheResultGoesOutByItsKind) {
  struct Case {
    const char* name;
    action::FillInComplete done;
    std::vector<std::string> timeline;
    std::vector<std::string> tracked;
  };
  auto base = [](std::string env, std::string content, std::size_t deletes) {
    return action::FillInComplete{.config = settings(),
                                  .request_id = "r",
                                  .content = content,
                                  .template_text = content,
                                  .env = std::move(env),
                                  .abbr = "fillin",
                                  .delete_count = deletes};
  };
  auto clavier = base("plain", "a%clavier&key=tab%", 0);
  clavier.content = "a%clavier&key=tab%";
  clavier.keystroke_vars = {KeystrokeToken{.start = 1, .end = 18, .key = "tab"}};
  const Case cases[] = {
      {"plain after deleting", base("plain", "text", 2),
       test::seq("clip text", test::backspaces(2), "sleep 40", test::ctrl_v()), {"fillin"}},
      {"plain with nothing to delete", base("plain", "text", 0), test::seq("clip text", "sleep 40", test::ctrl_v()),
       {"fillin"}},
      {"keystroke tokens split the paste", clavier, test::seq("clip a", "sleep 40", test::ctrl_v()), {"fillin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tracked;
    std::vector<std::string> last;
    EnginePorts ports;
    ports.track_expansion = [&](const std::string& key, std::size_t) { tracked.push_back(key); };
    ports.set_last_expanded = [&](const std::string& s, const std::string&, const std::string&,
                                  const std::string&) { last.push_back(s); };
    test::ExecutorRig rig(ports);
    rig.executor.execute_fillin_complete(c.done);
    const auto got = rig.timeline.take();
    ASSERT_GE(got.size(), c.timeline.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.timeline.size())), c.timeline);
    EXPECT_EQ(tracked, c.tracked);
    EXPECT_TRUE(last.empty()) << "no snippet key: no last expansion";
  }
}

TEST(FillInOutput, ACopyOnlyResultStaysOnTheClipboard) {
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(pasteboard::Contents{.text = "user's"});
  rig.executor.execute_fillin_copy_only({.config = settings(), .request_id = "r", .content = "Hi Bo", .env = "plain"});
  EXPECT_EQ(rig.timeline.take(), std::vector<std::string>{"clip Hi Bo"});
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "Hi Bo");
  EXPECT_FALSE(rig.listener.detector_paused());
}

TEST(FillInOutput, AFailedRunDeletesNothing) {
  EnginePorts ports;
  ports.render = [](std::string_view, std::string_view, const std::optional<std::string>&,
                    const std::vector<tvl_models::CustomRuntime>&) -> std::expected<RenderedContent, std::string> {
    return std::unexpected("boom");
  };
  test::ExecutorRig rig(ports);
  rig.board.inner.copy_from_elsewhere(pasteboard::Contents{.text = "user's"});
  rig.executor.execute_fillin_complete(
      {.config = settings(), .request_id = "r", .content = "x", .env = "python", .delete_count = 3});
  EXPECT_TRUE(rig.timeline.take().empty());
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
}

}  // namespace
}  // namespace tavrel_lib::keyboard::executor
