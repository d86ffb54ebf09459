// The feedback window on an X display (Xvfb): the analytics plug-in opens
// it in a WebKit web view at its fixed size, focuses it when asked again,
// serves its page in the asked locale and theme, and the page sends the
// form to a fake analytics service on 127.0.0.1 and closes itself.
#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_service.h"
#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/commands/analytics_plugin.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const shell::CallOrigin kMain{"main", "main", true, "app://localhost/index.html#/"};

// What the page shows, reported as an event through the one command the
// page may call that the test can read back: a tracked event.
constexpr char kProbe[] = R"JS(window.__TAVREL__.invoke("plugin:orvaneanalytics|track_event", {
  name: "probe",
  props: {
    title: document.title,
    heading: document.getElementById("heading") ? document.getElementById("heading").textContent : "",
    dark: document.body.classList.contains("dark"),
    submit: document.getElementById("submitBtn") ? document.getElementById("submitBtn").textContent : "",
    bug: document.querySelector('[data-type="bug"]') ? document.querySelector('[data-type="bug"]').textContent : ""
  }
});)JS";

constexpr char kFillAndSubmit[] = R"JS((function () {
  document.querySelector('input[name="type"][value="suggestion"]').checked = true;
  document.querySelector('#stars button[data-value="4"]').click();
  document.getElementById("contact").value = "   ";
  document.getElementById("content").value = "  More themes, please.  ";
  document.getElementById("submitBtn").click();
})();)JS";

class FeedbackWindowX11 : public testing::Test {
 protected:
  FeedbackWindowX11() {
    auto backend = shell::make_gtk_backend();
    EXPECT_TRUE(backend.has_value()) << backend.error().text();
    app_ = std::make_unique<shell::App>(std::move(*backend), tvl_runtime::global());
    app_->configure(tavrel_lib::context::build_app_context());
    analytics::AnalyticsBuilder builder("K-RV-0123456789");
    builder.with_options({.host = service_.base()});
    EXPECT_TRUE(tavrel_lib::commands::install_analytics_plugin(*app_, std::move(builder)).has_value());
  }
  ~FeedbackWindowX11() override {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (app_->calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    app_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the main loop while `steps` runs on a thread of its own.
  void with_loop(const std::function<void()>& steps) {
    std::thread driver([&] {
      steps();
      app_->exit(0);
    });
    app_->run();
    driver.join();
  }

  // Waits, off the main loop, until `done` holds or `limit` passes.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  shell::CommandResult open(const json& args) {
    return app_->call_from_page(kMain, "plugin:orvaneanalytics|open_feedback_window", args.dump());
  }

  // The page's answer to the probe, once its script has run.
  json probe(shell::Window& window) {
    json found;
    eventually([&] {
      window.eval(kProbe);
      std::this_thread::sleep_for(200ms);
      tavrel_lib::commands::flush_app_events(*app_);
      for (const auto& batch : service_.batches()) {
        for (const auto& event : batch.body) {
          if (event["eventName"] == "probe" && !event["props"]["heading"].get<std::string>().empty()) {
            found = event["props"];
          }
        }
      }
      return !found.is_null();
    });
    return found;
  }

  analytics::testing::FakeService service_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(FeedbackWindowX11, OpensFocusesAndSendsTheFormThenCloses) {
  with_loop([&] {
    ASSERT_EQ(open(json::object()), "null");
    auto window = app_->window("feedback-window");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(eventually([&] { return (*window)->geometry().width == 520; }));
    EXPECT_EQ((*window)->geometry().height, 640);
    const auto page = probe(**window);
    EXPECT_EQ(page["title"], "Send Feedback");
    EXPECT_EQ(page["heading"], "Send Feedback");
    EXPECT_EQ(page["submit"], "Submit");
    EXPECT_EQ(page["dark"], false);

    // A second call only brings the open window forward.
    EXPECT_EQ(open({{"options", {{"locale", "zh"}}}}), "null");
    EXPECT_EQ((*window)->title(), "Send Feedback");
    EXPECT_EQ(app_->window_labels().size(), 1u);

    (*window)->eval(kFillAndSubmit);
    ASSERT_TRUE(eventually([&] { return !service_.forms().empty(); }));
    const auto sent = std::chrono::steady_clock::now();
    const auto form = service_.forms()[0];
    std::vector<std::string> names;
    for (const auto& p : form.parts) names.push_back(p.name);
    // No contact (blank), the rating as a number, no image.
    EXPECT_EQ(names, (std::vector<std::string>{"type", "content", "rating", "context"}));
    EXPECT_EQ(form.parts[0].content, "suggestion");
    EXPECT_EQ(form.parts[1].content, "More themes, please.");
    EXPECT_EQ(form.parts[2].content, "4");
    EXPECT_EQ(form.app_key, "K-RV-0123456789");
    // The page closes its window 800 ms after the answer.
    ASSERT_TRUE(eventually([&] { return !(*window)->is_visible(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 700ms);
  });
}

TEST_F(FeedbackWindowX11, ChineseDarkPageAndTheQueryRules) {
  with_loop([&] {
    ASSERT_EQ(open({{"options", {{"locale", "zh"}, {"theme", "dark"}}}}), "null");
    auto window = app_->window("feedback-window");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ((*window)->title(), "发送反馈");
    auto page = probe(**window);
    EXPECT_EQ(page["title"], "发送反馈");
    EXPECT_EQ(page["submit"], "提交");
    EXPECT_EQ(page["bug"], "Bug");
    EXPECT_EQ(page["dark"], true);

    // The page of other queries, loaded in the same window.
    const struct {
      const char* query;
      const char* title;
      bool dark;
    } cases[] = {{"locale=zh-CN&theme=dark", "Send Feedback", true},
                 {"locale=ZH", "Send Feedback", false},
                 {"locale=", "Send Feedback", false},
                 {"locale=zh&theme=dark&theme=blue", "发送反馈", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.query);
      (*window)->eval(std::string("window.location.replace('orvaneanalytics-feedback://localhost/?") + c.query + "');");
      std::this_thread::sleep_for(500ms);
      const auto before = service_.batches().size();
      json shown;
      ASSERT_TRUE(eventually([&] {
        (*window)->eval(kProbe);
        std::this_thread::sleep_for(200ms);
        tavrel_lib::commands::flush_app_events(*app_);
        const auto batches = service_.batches();
        for (std::size_t i = before; i < batches.size(); ++i) {
          for (const auto& event : batches[i].body) {
            if (event["props"]["title"] == c.title && event["props"]["dark"] == c.dark) shown = event["props"];
          }
        }
        return !shown.is_null();
      }));
    }
  });
}

}  // namespace
