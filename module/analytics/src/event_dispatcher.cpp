#include "tvl_analytics/event_dispatcher.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include <strings.h>

#include "orvane_utils/log.h"
#include "tvl_analytics/status_text.h"

namespace analytics {
namespace {

constexpr std::string_view kDispatcherTarget = "analytics_plugin::dispatcher";
constexpr std::chrono::seconds kRequestTimeout{10};

// Tab, visible ASCII and every byte from 0x80: what a header value may hold.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b == 0x7f)) return false;
  }
  return true;
}

bool sets_content_type(const tvl_http::Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.size() == 12 && strncasecmp(name.c_str(), "content-type", 12) == 0) return true;
  }
  return false;
}

}  // namespace

struct EventDispatcher::State {
  State(std::string key, std::string events, std::string feedback, tvl_http::ClientOptions options)
      : app_key(std::move(key)), events_url(std::move(events)), feedback_url(std::move(feedback)),
        client(std::move(options)) {}

  std::string app_key;
  std::string events_url;
  std::string feedback_url;
  tvl_http::Client client;
  mutable std::shared_mutex queue_mutex;
  std::deque<nlohmann::json> queue;
  std::atomic<bool> stopped{false};
};

EventDispatcher::EventDispatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventDispatcher::~EventDispatcher() = default;

std::expected<std::shared_ptr<EventDispatcher>, std::string> EventDispatcher::create(const AnalyticsConfig& config,
                                                                                   const SystemProps& props) {
  if (!valid_header_value(config.app_key)) return std::unexpected(std::string("failed to define App Key header value"));
  const std::string agent = props.user_agent();
  if (!valid_header_value(agent)) return std::unexpected(std::string("could not build http client"));
  auto state = std::make_unique<State>(config.app_key, config.events_url, config.feedback_url,
                                       tvl_http::ClientOptions{.user_agent = agent});
  return std::shared_ptr<EventDispatcher>(new EventDispatcher(std::move(state)));
}

void EventDispatcher::enqueue(nlohmann::json event) {
  std::unique_lock lock(state_->queue_mutex);
  state_->queue.push_back(std::move(event));
}

void EventDispatcher::enqueue_many(std::vector<nlohmann::json> events) {
  std::unique_lock lock(state_->queue_mutex);
  for (auto& e : events) state_->queue.push_back(std::move(e));
}

std::vector<nlohmann::json> EventDispatcher::dequeue_many(std::size_t n) {
  std::unique_lock lock(state_->queue_mutex);
  const std::size_t count = std::min(n, state_->queue.size());
  std::vector<nlohmann::json> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::move(state_->queue.front()));
    state_->queue.pop_front();
  }
  return out;
}

bool EventDispatcher::is_empty() const {
  std::shared_lock lock(state_->queue_mutex);
  return state_->queue.empty();
}

std::size_t EventDispatcher::size() const {
  std::shared_lock lock(state_->queue_mutex);
  return state_->queue.size();
}

const std::string& EventDispatcher::events_url() const { return state_->events_url; }
const std::string& EventDispatcher::feedback_url() const { return state_->feedback_url; }

void EventDispatcher::stop_sending() { state_->stopped = true; }

std::expected<tvl_http::Response, tvl_http::HttpError> EventDispatcher::send(
    tvl_http::Request request, const std::shared_ptr<const std::atomic<bool>>& abandoned) const {
  tvl_http::Headers headers{{"App-Key", state_->app_key}};
  if (request.multipart.empty() && !sets_content_type(request)) headers.emplace_back("Content-Type", "application/json");
  for (auto& h : request.headers) headers.push_back(std::move(h));
  request.headers = std::move(headers);
  request.timeout = kRequestTimeout;
  request.connect_timeout = kRequestTimeout;
  const State* state = state_.get();
  request.cancelled = [state, abandoned] { return state->stopped.load() || (abandoned && abandoned->load()); };
  return state_->client.send(request);
}

void EventDispatcher::flush(const std::shared_ptr<const std::atomic<bool>>& abandoned) {
  orvane_utils::log::trace(kDispatcherTarget, "flushing tracking events");
  if (is_empty()) {
    orvane_utils::log::trace(kDispatcherTarget, "nothing to send");
    return;
  }
  std::vector<nlohmann::json> retry;
  while (true) {
    auto batch = dequeue_many(kBatchSize);
    if (batch.empty()) break;
    const std::size_t n = batch.size();
    orvane_utils::log::trace(kDispatcherTarget, "preparing {} events to send", n);
    nlohmann::json body(std::move(batch));
    auto answer = send({.method = "POST", .url = state_->events_url, .body = body.dump()}, abandoned);
    // Given up by its caller: what this flush holds is dropped, the queue
    // keeps the rest.
    if (abandoned && abandoned->load()) return;
    if (!answer) {
      for (auto& e : body) retry.push_back(std::move(e));
      orvane_utils::log::debug(kDispatcherTarget, "failed to track_event: {}", answer.error().text());
      continue;
    }
    if (answer->ok()) {
      orvane_utils::log::trace(kDispatcherTarget, "sent {} tracking events", n);
      continue;
    }
    orvane_utils::log::debug(kDispatcherTarget, "failed to track_event with status code {}", status_text(answer->status));
    if (answer->status >= 500 && answer->status <= 599) {
      for (auto& e : body) retry.push_back(std::move(e));
    }
  }
  enqueue_many(std::move(retry));
}

}  // namespace analytics
