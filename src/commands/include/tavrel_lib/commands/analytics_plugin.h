#pragma once

// The analytics plug-in "orvaneanalytics" as the application runs it: its
// set-up (one client over the build's App Key and host, its periodic flush,
// kept as managed state), its page commands "plugin:orvaneanalytics|
// track_event", "open_feedback_window" and "submit_feedback", the
// "orvaneanalytics-feedback" scheme that serves the feedback page, and the
// flushes at exit.

#include <chrono>
#include <expected>
#include <string>

#include "tvl_analytics/config.h"

namespace shell {
class App;
}

namespace tavrel_lib::commands {

// Sets the plug-in up on `app`. Fails where start-up must stop: a host that
// makes no URL, an App Key that is no header value. Call once, before the
// loop runs.
std::expected<void, std::string> install_analytics_plugin(shell::App& app, analytics::AnalyticsBuilder builder);

// The application's own tracking: queues `name` without properties (a no-op
// while tracking is disabled). An error when the plug-in is not set up.
std::expected<void, std::string> track_app_event(shell::App& app, const std::string& name);

// Sends what is queued, waiting at most three seconds.
void flush_app_events(shell::App& app);

// The plug-in's own flush at exit, bounded by its exit time-out.
void flush_analytics_on_exit(shell::App& app);

}  // namespace tavrel_lib::commands
