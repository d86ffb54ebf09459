#include "tavrel_lib/app/log_forward.h"

#include <nlohmann/json.hpp>

#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::app::log_forward {
namespace {

// Lines logged while an event is being sent are not sent again: a log line
// from inside the sending would otherwise feed itself for ever.
thread_local bool sending = false;

// A plug-in's page runs code the user installed from elsewhere; log lines
// can carry what the user typed and the tokens of replies, so they go only
// to the application's own pages.
bool shows_plugin_page(const shell::Window& window) {
  // The page shown now: a window of the application's own page may have
  // been sent to a plug-in's since.
  const std::string url = orvane_utils::text::ascii_lower(window.url());
  return url.starts_with("tavrel-plugin:") || url.starts_with("https://tavrel-plugin.localhost") ||
         url.starts_with("http://tavrel-plugin.localhost");
}

void send_to_own_windows(shell::App& app, std::string_view payload) {
  for (const auto& label : app.window_labels()) {
    const auto window = app.window(label);
    if (window && !shows_plugin_page(**window)) (*window)->deliver_event("log://log", payload);
  }
}

}  // namespace

orvane_utils::log::LineListener Forwarder::listener() {
  return [self = shared_from_this()](std::string_view line, orvane_utils::log::Level level) {
    self->forward(line, level);
  };
}

void Forwarder::forward(std::string_view line, orvane_utils::log::Level level) {
  if (sending) return;
  std::shared_lock lock(mutex_);
  if (app_ == nullptr) return;
  nlohmann::ordered_json payload;
  payload["message"] = std::string(line);
  payload["level"] = orvane_utils::log::level_number(level);
  // Posted while the application is held attached: `detach` waits for the
  // post, and the task finds the application gone or still there. A line
  // the posting itself logs is not forwarded, or it would take the lock
  // again on this thread.
  sending = true;
  app_->runtime().spawn([self = shared_from_this(), text = payload.dump()] {
    std::shared_lock task_lock(self->mutex_);
    if (self->app_ == nullptr) return;
    sending = true;
    send_to_own_windows(*self->app_, text);
    sending = false;
  });
  sending = false;
}

void Forwarder::attach(shell::App& app) {
  std::unique_lock lock(mutex_);
  app_ = &app;
}

void Forwarder::detach() {
  std::unique_lock lock(mutex_);
  app_ = nullptr;
}

}  // namespace tavrel_lib::app::log_forward
