// The program's own index page in a WebKit web view on an X display
// (Xvfb): its inline script runs and reaches the back end, and the browser
// enforces the content security policy header exactly as configured.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::context {
namespace {

using namespace std::chrono_literals;

// The web view GTK holds in the window titled `title`.
WebKitWebView* find_web_view(const char* title) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (t != nullptr && std::string(t) == title && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST(IndexPageInTheBrowser, ArrivesWithThePolicyHeaderAndRunsItsInlineScript) {
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  auto app = std::make_unique<shell::App>(std::move(*backend), tvl_runtime::global());
  app->configure(build_app_context());

  // The page's script asks for the version: that call is the sign it ran.
  std::mutex mutex;
  std::condition_variable cv;
  bool asked = false;
  app->register_plugin_command("plugin:app|version", [&](const shell::PluginCall& call) -> shell::CommandResult {
    std::lock_guard lock(mutex);
    EXPECT_EQ(call.origin.window, "main");
    EXPECT_TRUE(call.origin.local);
    asked = true;
    cv.notify_all();
    return std::string(R"("7.1.0")");
  });
  ASSERT_TRUE(app->create_declared_windows().has_value());

  // Once the page has run, it is asked to show a frame that the policy
  // does not allow; the browser's report quotes the policy it received.
  struct Probe {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::string report;
    bool done = false;
  } probe{&mutex, &cv};
  std::thread watcher([&] {
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 60s, [&] { return asked; });
    }
    app->run_on_main_thread([&probe] {
      WebKitWebView* view = find_web_view("Tavrel");
      if (view == nullptr) {
        std::lock_guard lock(*probe.mutex);
        probe.done = true;
        probe.cv->notify_all();
        return;
      }
      static constexpr char kScript[] = R"JS(
        return await new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation",
              (e) => resolve(e.violatedDirective + "\n" + e.originalPolicy));
          const frame = document.createElement("iframe");
          frame.src = "data:text/html,<p>not allowed</p>";
          document.body.appendChild(frame);
          setTimeout(() => resolve("no violation"), 10000);
        });)JS";
      webkit_web_view_call_async_javascript_function(
          view, kScript, -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::lock_guard lock(*p->mutex);
            if (value != nullptr) {
              char* text = jsc_value_to_string(value);
              p->report = text;
              g_free(text);
              g_object_unref(value);
            } else {
              p->report = std::string("error: ") + error->message;
              g_error_free(error);
            }
            p->done = true;
            p->cv->notify_all();
          },
          &probe);
    });
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 30s, [&] { return probe.done; });
    }
    app->exit(0);
  });
  app->run();
  watcher.join();
  ASSERT_TRUE(asked) << "the page's script never called the back end";

  WebKitWebView* view = find_web_view("Tavrel");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "app://localhost/index.html");
  // The policy reached the browser exactly as configured, nothing added.
  EXPECT_EQ(probe.report, "frame-src\n" + content_security_policy());

  app.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace tavrel_lib::context
