#pragma once

// The one analytics client of the process: stamps tracked events with the
// time, the session and the system properties and queues them (no I/O), and
// flushes the queue on a runtime of its own, periodically and on demand
// with a time-out. Safe from any thread; shared by the plug-in's commands,
// the application's own tracking and the exit handler.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_analytics/config.h"
#include "tvl_analytics/event_dispatcher.h"
#include "tvl_analytics/system_props.h"

namespace analytics {

class OrvaneanalyticsClient {
 public:
  // Takes the configuration over and starts the client's runtime. Fails
  // where the dispatcher cannot be made (an App Key that is no header
  // value).
  static std::expected<std::shared_ptr<OrvaneanalyticsClient>, std::string> create(AnalyticsConfig config,
                                                                                   std::string app_version,
                                                                                   SystemProps props);
  // Stops the requests in flight and joins the runtime's threads.
  ~OrvaneanalyticsClient();
  OrvaneanalyticsClient(const OrvaneanalyticsClient&) = delete;
  OrvaneanalyticsClient& operator=(const OrvaneanalyticsClient&) = delete;

  // Queues one event. Disabled: succeeds and does nothing. Properties that
  // are present and not a JSON object are refused with a text; nothing is
  // queued then.
  std::expected<void, std::string> track_event(std::string_view name, std::optional<nlohmann::json> props);

  // Flushes every `interval`, the first one interval from now. Call once.
  void start_polling(std::chrono::nanoseconds interval);

  // Runs one flush and returns when it is done or `timeout` has passed (the
  // flush is then abandoned: the batch in flight is lost, the queue keeps
  // the rest). From inside a runtime task it waits on a thread of its own,
  // never on the caller's pool. Reports nothing.
  void flush_blocking_with_timeout(std::optional<std::chrono::nanoseconds> timeout);

  bool enabled() const;
  const SystemProps& system_props() const;
  const std::string& app_version() const;
  EventDispatcher& dispatcher() const;

 private:
  struct State;
  explicit OrvaneanalyticsClient(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace analytics
