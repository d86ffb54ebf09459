#include "tvl_analytics/client.h"

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "orvane_utils/log.h"
#include "tvl_analytics/session.h"
#include "tvl_runtime/runtime.h"

namespace analytics {
namespace {

constexpr std::string_view kClientTarget = "analytics_plugin::client";

// "3s", "1.5s", "250ms": a duration as a person writes it.
std::string duration_text(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto ns = d.count();
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + "s";
  if (ns >= 1'000'000'000) return std::to_string(static_cast<double>(ns) / 1e9) + "s";
  if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
  return std::to_string(ns) + "ns";
}

}  // namespace

struct OrvaneanalyticsClient::State {
  std::string app_version;
  SystemProps props;
  nlohmann::json props_object;
  bool enabled = false;
  std::shared_ptr<EventDispatcher> dispatcher;
  std::mutex session_mutex;
  AnalyticsSession session;
  // Two workers for the timer, flushes on the blocking pool: a flush waits
  // on the network for up to ten seconds a batch.
  tvl_runtime::Runtime runtime{tvl_runtime::RuntimeOptions{.workers = 1, .blocking = 2}};
  std::atomic<bool> stopping{false};
  std::shared_ptr<std::function<void()>> polling_loop;
};

OrvaneanalyticsClient::OrvaneanalyticsClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

OrvaneanalyticsClient::~OrvaneanalyticsClient() {
  state_->stopping = true;
  state_->dispatcher->stop_sending();
  state_->runtime.shutdown();
}

std::expected<std::shared_ptr<OrvaneanalyticsClient>, std::string> OrvaneanalyticsClient::create(
    AnalyticsConfig config, std::string app_version, SystemProps props) {
  auto dispatcher = EventDispatcher::create(config, props);
  if (!dispatcher) return std::unexpected(dispatcher.error());
  auto state = std::make_shared<State>();
  state->props_object = system_props_object(props, app_version);
  state->app_version = std::move(app_version);
  state->props = std::move(props);
  state->enabled = config.enabled();
  state->dispatcher = std::move(*dispatcher);
  state->session = AnalyticsSession::begin_now();
  return std::shared_ptr<OrvaneanalyticsClient>(new OrvaneanalyticsClient(std::move(state)));
}

std::expected<void, std::string> OrvaneanalyticsClient::track_event(std::string_view name,
                                                                    std::optional<nlohmann::json> props) {
  if (!state_->enabled) return {};
  if (props && !props->is_object()) {
    return std::unexpected(std::string("event properties must be absent or a JSON object"));
  }
  std::string session_id;
  {
    std::lock_guard lock(state_->session_mutex);
    session_id = state_->session.touch(std::chrono::system_clock::now(), [] { return AnalyticsSession::begin_now(); });
  }
  state_->dispatcher->enqueue(
      event_object(name, std::move(props), session_id, state_->props_object, std::chrono::system_clock::now()));
  return {};
}

void OrvaneanalyticsClient::start_polling(std::chrono::nanoseconds interval) {
  // Each wait starts after the previous flush ends: the next flush is one
  // interval after it, never while it still runs.
  auto weak = std::weak_ptr<State>(state_);
  auto loop = std::make_shared<std::function<void()>>();
  *loop = [weak, interval, loop_ref = std::weak_ptr<std::function<void()>>(loop)] {
    auto state = weak.lock();
    if (!state || state->stopping) return;
    state->runtime.after(interval, [weak, loop_ref] {
      auto s = weak.lock();
      auto next = loop_ref.lock();
      if (!s || !next || s->stopping) return;
      auto dispatcher = s->dispatcher;
      s->runtime.spawn_blocking([dispatcher, next] {
        dispatcher->flush();
        (*next)();
      });
    });
  };
  // The client owns the loop; its steps hold it weakly.
  state_->polling_loop = loop;
  (*loop)();
}

void OrvaneanalyticsClient::flush_blocking_with_timeout(std::optional<std::chrono::nanoseconds> timeout) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto dispatcher = state_->dispatcher;
  // A limit too long to add to the clock is no limit.
  if (timeout && *timeout > std::chrono::hours(24 * 365 * 100)) timeout.reset();
  auto job = [this, timeout, abandoned, dispatcher] {
    auto done = state_->runtime.spawn_blocking([dispatcher, abandoned] { dispatcher->flush(abandoned); });
    if (!timeout) {
      done.wait();
      return;
    }
    if (done.wait_for(*timeout) == std::future_status::ready) return;
    abandoned->store(true);
    orvane_utils::log::debug(kClientTarget, "analytics flush timed out after {}", duration_text(*timeout));
  };
  // The caller may be a task of some runtime, whose thread belongs to its
  // pool: the wait happens on a short-lived thread of its own, joined
  // before returning, and the flush on the client's own pool.
  std::thread waiter(job);
  waiter.join();
}

bool OrvaneanalyticsClient::enabled() const { return state_->enabled; }
const SystemProps& OrvaneanalyticsClient::system_props() const { return state_->props; }
const std::string& OrvaneanalyticsClient::app_version() const { return state_->app_version; }
EventDispatcher& OrvaneanalyticsClient::dispatcher() const { return *state_->dispatcher; }

}  // namespace analytics
