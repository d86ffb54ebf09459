// The analytics plug-in as pages and the application reach it: its page
// commands through the program's own access table, the feedback window on
// the in-memory shell, the scheme that serves the page, and the bounded
// flushes at exit against a service that never answers.
#include "tavrel_lib/commands/analytics_plugin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_service.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const shell::CallOrigin kMain{"main", "main", true, "app://localhost/index.html#/"};
const shell::CallOrigin kFeedbackPage{"feedback-window", "feedback-window", false,
                                      "orvaneanalytics-feedback://localhost/?locale=en&theme=light"};

class AnalyticsPluginTest : public testing::Test {
 protected:
  void install(analytics::AnalyticsOptions options = {}) {
    app_.configure(context::build_app_context());
    if (!options.host) options.host = service_.base();
    analytics::AnalyticsBuilder builder("K-RV-0123456789");
    builder.with_options(std::move(options));
    ASSERT_TRUE(install_analytics_plugin(app_, std::move(builder)).has_value());
  }

  shell::CommandResult call(const shell::CallOrigin& from, const std::string& command, const json& args) {
    return app_.call_from_page(from, "plugin:orvaneanalytics|" + command, args.dump());
  }

  analytics::testing::FakeService service_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(AnalyticsPluginTest, TrackEventCommandAndApplicationTracking) {
  install();
  EXPECT_EQ(call(kMain, "track_event", {{"name", "opened_settings"}, {"props", {{"tab", "general"}}}}), "null");
  EXPECT_EQ(call(kMain, "track_event", {{"name", "x"}, {"props", nullptr}}), "null");
  EXPECT_EQ(call(kMain, "track_event", {{"name", "x"}, {"props", json::array()}}).error(),
            "event properties must be absent or a JSON object");
  EXPECT_EQ(call(kMain, "track_event", json::object()).error(),
            "invalid args `name` for command `track_event`: command track_event missing required key name");
  EXPECT_EQ(call(kMain, "track_event", {{"name", 3}}).error(),
            "invalid args `name` for command `track_event`: invalid type: number, expected a string");
  ASSERT_TRUE(track_app_event(app_, "app_started").has_value());
  flush_app_events(app_);
  const auto batches = service_.batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].body.size(), 3u);
  EXPECT_EQ(batches[0].body[0]["props"], (json{{"tab", "general"}}));
  EXPECT_EQ(batches[0].body[2]["eventName"], "app_started");
  EXPECT_TRUE(batches[0].body[2]["props"].is_null());
}

TEST_F(AnalyticsPluginTest, FeedbackPageHasOnlyItsOwnGrants) {
  install();
  EXPECT_EQ(call(kFeedbackPage, "track_event", {{"name", "feedback_opened"}}), "null");
  const auto refused = app_.call_from_page(kFeedbackPage, "plugin:code|run_code", "{}");
  EXPECT_FALSE(refused.has_value());
  EXPECT_FALSE(app_.call_from_page(kFeedbackPage, "get_config", "{}").has_value());
  // The page sends the form: the service receives it.
  service_.feedback_answer(201, R"({"id":7,"status":"received"})");
  EXPECT_EQ(call(kFeedbackPage, "submit_feedback", {{"payload", {{"type", "bug"}, {"content", "broken"}}}}),
            R"({"id":7,"status":"received"})");
  EXPECT_EQ(service_.forms().size(), 1u);
  EXPECT_EQ(call(kFeedbackPage, "submit_feedback", {{"payload", {{"type", "bug"}}}}).error(),
            "invalid args `payload` for command `submit_feedback`: missing field `content`");
}

TEST_F(AnalyticsPluginTest, FeedbackWindowOpensOnceAndIsFocusedAfter) {
  install();
  EXPECT_EQ(call(kMain, "open_feedback_window", {{"options", {{"locale", "zh"}}}}), "null");
  auto window = app_.window("feedback-window");
  ASSERT_TRUE(window.has_value());
  const auto& config = (*window)->config();
  EXPECT_EQ(config.width, 520);
  EXPECT_EQ(config.height, 640);
  EXPECT_FALSE(config.resizable);
  EXPECT_EQ(config.url, "orvaneanalytics-feedback://localhost/?locale=zh&theme=light");
  EXPECT_EQ((*window)->title(), "发送反馈");
  auto* headless = dynamic_cast<shell::HeadlessWindow*>(window->get());
  ASSERT_NE(headless, nullptr);
  const int focused = headless->focus_count();
  // Open: only focused, its page and title stay.
  EXPECT_EQ(call(kMain, "open_feedback_window", {{"options", {{"theme", "dark"}}}}), "null");
  EXPECT_EQ(headless->focus_count(), focused + 1);
  EXPECT_EQ((*window)->title(), "发送反馈");
  EXPECT_TRUE(headless->scripts().empty());
  // Closed (hidden): the next opening loads the page of its own options.
  (*window)->hide();
  EXPECT_EQ(call(kMain, "open_feedback_window", json::object()), "null");
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_EQ((*window)->title(), "Send Feedback");
  ASSERT_EQ(headless->scripts().size(), 1u);
  EXPECT_NE(headless->scripts()[0].find("orvaneanalytics-feedback://localhost/?locale=en&theme=light"),
            std::string::npos);
  for (const auto& bad : {json{{"locale", "fr"}}, json{{"locale", "ZH"}}}) {
    const auto refused = call(kMain, "open_feedback_window", {{"options", bad}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("invalid args `options` for command `open_feedback_window`: unknown variant"))
        << refused.error();
  }
}

TEST_F(AnalyticsPluginTest, SchemeServesThePageOfTheQuery) {
  install();
  const auto page = app_.handle_scheme("orvaneanalytics-feedback",
                                       {.uri = "orvaneanalytics-feedback://localhost/?locale=zh&theme=dark",
                                        .path = "/", .query = "locale=zh&theme=dark", .window = "feedback-window"});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>发送反馈</title>"), std::string::npos);
  EXPECT_NE(page.body.find(R"({"theme":"dark")"), std::string::npos);
}

TEST_F(AnalyticsPluginTest, BothExitFlushesKeepTheirLimits) {
  service_.never_answer();
  install({.exit_flush_timeout = 1s});
  ASSERT_TRUE(track_app_event(app_, "app_exited").has_value());
  auto started = std::chrono::steady_clock::now();
  flush_analytics_on_exit(app_);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 2500ms);
  ASSERT_TRUE(track_app_event(app_, "app_exited").has_value());
  started = std::chrono::steady_clock::now();
  flush_app_events(app_);
  waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 4500ms);
}

TEST(AnalyticsPluginDefaults, EmptyHostLeavesTheBuildKeyDisabled) {
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  app.configure(context::build_app_context());
  ASSERT_TRUE(install_analytics_plugin(app, analytics::AnalyticsBuilder("K-RV-2604950273")).has_value());
  EXPECT_TRUE(track_app_event(app, "app_started").has_value());
  tvl_testing::LogCapture log;
  const auto refused = app.call_from_page(kMain, "plugin:orvaneanalytics|submit_feedback",
                                          R"({"payload":{"type":"bug","content":"The export lost my notes"}})");
  EXPECT_EQ(refused.error(), "Orvaneanalytics client is disabled");
  // The log says why the feedback went nowhere, never what it said.
  EXPECT_EQ(log.count("[Analytics] feedback not sent: Orvaneanalytics client is disabled"), 1u);
  EXPECT_EQ(log.count("lost my notes"), 0u);
  // Nobody is asked to write feedback that cannot be sent: the window does
  // not open, and the page says why in words the user knows.
  const auto opened = app.call_from_page(kMain, "plugin:orvaneanalytics|open_feedback_window", "{}");
  EXPECT_EQ(opened.error(),
            "Sending feedback is not available in this version of Tavrel: it was built without a feedback service.");
  EXPECT_FALSE(app.window("feedback-window").has_value());
  // A host that makes no URL stops the set-up.
  shell::App other{shell::make_headless_backend(), tvl_runtime::global()};
  analytics::AnalyticsBuilder bad("K-RV-1");
  bad.with_options({.host = "not a url"});
  EXPECT_FALSE(install_analytics_plugin(other, std::move(bad)).has_value());
}

}  // namespace
}  // namespace tavrel_lib::commands
