// The analytics plug-in's page commands, feedback window and scheme.
// `track_event` runs where the page's call is handled, `open_feedback_window`
// on a runtime worker (the window is made on the main thread), and
// `submit_feedback`, which waits on the network, on the blocking pool.

#include "tavrel_lib/commands/analytics_plugin.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/web_engine.h"
#include "tvl_analytics/client.h"
#include "tvl_analytics/feedback.h"
#include "tvl_analytics/feedback_window.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
namespace fw = analytics::feedback_window;

constexpr std::string_view kAnalyticsTarget = "analytics_plugin";
constexpr std::chrono::seconds kAppFlushLimit{3};
constexpr std::string_view kFeedbackUnavailable =
    "Sending feedback is not available in this version of Tavrel: it was built without a feedback service.";

// What the application shares: the one client and the exit time-out.
struct AnalyticsPlugin {
  std::shared_ptr<analytics::OrvaneanalyticsClient> client;
  std::chrono::nanoseconds exit_flush_timeout;
};

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The call's arguments as an object; anything else has no arguments.
std::expected<json, std::string> arguments(const shell::PluginCall& call) {
  if (call.payload.empty()) return json::object();
  auto args = tvl_models::json::parse_tree(call.payload);
  if (!args) return std::unexpected(args.error().text());
  if (!args->is_object()) return json::object();
  return std::move(*args);
}

// The value of `key`, none when absent or null.
const json* argument(const json& args, std::string_view key) {
  const auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

std::expected<std::shared_ptr<AnalyticsPlugin>, std::string> plugin_of(const shell::App& app) {
  auto plugin = app.state<AnalyticsPlugin>();
  if (!plugin) return std::unexpected(plugin.error().text());
  return *plugin;
}

shell::CommandResult track_event(shell::App& app, const shell::PluginCall& call) {
  constexpr std::string_view kCommand = "track_event";
  const auto args = arguments(call);
  if (!args) return std::unexpected(args.error());
  const json* name = argument(*args, "name");
  if (name == nullptr) return std::unexpected(invalid(kCommand, "name", "command track_event missing required key name"));
  if (!name->is_string()) {
    return std::unexpected(invalid(kCommand, "name", fmt::format("invalid type: {}, expected a string", name->type_name())));
  }
  const json* props = argument(*args, "props");
  auto plugin = plugin_of(app);
  if (!plugin) return std::unexpected(plugin.error());
  auto tracked = (*plugin)->client->track_event(name->get<std::string>(),
                                                props ? std::optional<json>(*props) : std::nullopt);
  if (!tracked) return std::unexpected(tracked.error());
  return std::string("null");
}

// Opens the feedback window, or brings the open one forward. A window
// closed earlier is only hidden: it gets a fresh page with this call's
// options.
shell::CommandResult open_feedback_window(shell::App& app, const shell::PluginCall& call) {
  const auto args = arguments(call);
  if (!args) return std::unexpected(args.error());
  // A build without a feedback service would show a form whose every
  // sending fails: the user is told before writing anything.
  if (auto plugin = plugin_of(app); plugin && !(*plugin)->client->enabled()) {
    return std::unexpected(std::string(kFeedbackUnavailable));
  }
  tvl_models::FeedbackWindowOptions options;
  if (const json* given = argument(*args, "options")) {
    auto read = tvl_models::FeedbackWindowOptions::from_value(*given);
    if (!read) return std::unexpected(invalid("open_feedback_window", "options", read.error().text()));
    options = *read;
  }
  const std::string url = fw::feedback_url(options);
  const std::string title(fw::feedback_title(options));
  if (auto open = app.window(fw::kLabel)) {
    auto& window = **open;
    if (!window.is_visible()) {
      window.set_title(title);
      window.eval("window.location.replace(" + json(url).dump() + ");");
      window.center();
      window.show();
    }
    window.set_focus();
    return std::string("null");
  }
  shell::WindowConfig config{.label = fw::kLabel, .title = title, .url = url, .width = fw::kWidth,
                             .height = fw::kHeight, .visible = true, .center = true, .resizable = false};
  auto created = app.create_window(config);
  if (!created) return std::unexpected("failed to build feedback window: " + created.error().text());
  (*created)->set_focus();
  return std::string("null");
}

shell::CommandResult submit_feedback(shell::App& app, const shell::PluginCall& call) {
  const auto args = arguments(call);
  if (!args) return std::unexpected(args.error());
  const auto given = args->find("payload");
  if (given == args->end()) {
    return std::unexpected(invalid("submit_feedback", "payload", "command submit_feedback missing required key payload"));
  }
  auto payload = tvl_models::FeedbackPayload::from_value(*given);
  if (!payload) return std::unexpected(invalid("submit_feedback", "payload", payload.error().text()));
  auto plugin = plugin_of(app);
  if (!plugin) return std::unexpected(plugin.error());
  auto answer = analytics::feedback::submit_feedback(*(*plugin)->client, *payload);
  if (!answer) {
    // Why a user's feedback never arrived is a support question; what they
    // wrote stays out of the log.
    orvane_utils::log::warn(kAnalyticsTarget, "[Analytics] feedback not sent: {}", answer.error());
    return std::unexpected(answer.error());
  }
  return tvl_models::json::write_text(*answer);
}

}  // namespace

std::expected<void, std::string> install_analytics_plugin(shell::App& app, analytics::AnalyticsBuilder builder) {
  auto config = analytics::AnalyticsConfig::from_key(builder.app_key, builder.options);
  if (!config) return std::unexpected(config.error());
  const auto interval = config->flush_interval;
  auto client = analytics::OrvaneanalyticsClient::create(
      std::move(*config), app.identity().version,
      analytics::SystemProps::collect(shell::web_engine_version(app.backend())));
  if (!client) return std::unexpected(client.error());
  (*client)->start_polling(interval);
  app.manage(std::make_shared<AnalyticsPlugin>(AnalyticsPlugin{
      .client = std::move(*client),
      .exit_flush_timeout = builder.options.exit_flush_timeout.value_or(analytics::kDefaultExitFlushTimeout)}));

  app.register_plugin_command("plugin:orvaneanalytics|track_event",
                              [&app](const shell::PluginCall& call) { return track_event(app, call); });
  app.register_plugin_command("plugin:orvaneanalytics|open_feedback_window",
                              [&app](const shell::PluginCall& call) { return open_feedback_window(app, call); });
  app.register_blocking_plugin_command("plugin:orvaneanalytics|submit_feedback",
                                       [&app](const shell::PluginCall& call) { return submit_feedback(app, call); });
  // Only the query is read, and only for its two known values: nothing of
  // the URL reaches the page as text.
  app.register_scheme(fw::kScheme, [](const shell::SchemeRequest& request) {
    return shell::SchemeResponse{.status = 200, .mime_type = "text/html; charset=utf-8",
                                 .body = fw::serve_feedback_page(request.query.value_or(""))};
  });
  return {};
}

std::expected<void, std::string> track_app_event(shell::App& app, const std::string& name) {
  auto plugin = plugin_of(app);
  if (!plugin) return std::unexpected(plugin.error());
  return (*plugin)->client->track_event(name, std::nullopt);
}

void flush_app_events(shell::App& app) {
  if (auto plugin = plugin_of(app)) {
    (*plugin)->client->flush_blocking_with_timeout(kAppFlushLimit);
  } else {
    orvane_utils::log::debug(kAnalyticsTarget, "no analytics client to flush: {}", plugin.error());
  }
}

void flush_analytics_on_exit(shell::App& app) {
  if (auto plugin = plugin_of(app)) (*plugin)->client->flush_blocking_with_timeout((*plugin)->exit_flush_timeout);
}

}  // namespace tavrel_lib::commands
