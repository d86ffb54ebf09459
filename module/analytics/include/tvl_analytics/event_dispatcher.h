#pragma once

// The queue of tracked events and their delivery: a flush posts the queue
// in batches of at most 25, one request at a time, as JSON arrays to the
// events URL; batches that got no answer or a 5xx go back to the end of
// the queue, every other status outside 2xx drops them. The queue lives in
// memory only and has no bound. The dispatcher also holds the one HTTP
// client of the plug-in, which the feedback form is sent through.
//
// Thread safety: every member may be called from any thread; two flushes may
// overlap and each batch goes to one of them.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_analytics/config.h"
#include "tvl_analytics/system_props.h"
#include "tvl_http/client.h"

namespace analytics {

inline constexpr std::size_t kBatchSize = 25;

class EventDispatcher {
 public:
  // Fails with "failed to define App Key header value" for a key with a
  // control character other than tab, and with "could not build http
  // client" for a user agent that is no valid header value.
  static std::expected<std::shared_ptr<EventDispatcher>, std::string> create(const AnalyticsConfig& config,
                                                                           const SystemProps& props);
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  void enqueue(nlohmann::json event);
  void enqueue_many(std::vector<nlohmann::json> events);
  // Removes and returns the first min(n, length) events.
  std::vector<nlohmann::json> dequeue_many(std::size_t n);
  bool is_empty() const;
  std::size_t size() const;

  // Sends until the queue is empty, blocking the calling thread. When
  // `abandoned` turns true the request in flight is stopped and the batch
  // it carried, with the failed batches of this flush, is dropped.
  void flush(const std::shared_ptr<const std::atomic<bool>>& abandoned = nullptr);

  // Sends one request with the client's headers (App-Key, the JSON content
  // type unless the request sets its own or is a form), user agent and
  // 10-second limit. The request is stopped when the dispatcher is
  // destroyed or `abandoned` turns true.
  std::expected<tvl_http::Response, tvl_http::HttpError> send(
      tvl_http::Request request, const std::shared_ptr<const std::atomic<bool>>& abandoned = nullptr) const;

  const std::string& events_url() const;
  const std::string& feedback_url() const;

  // Stops every request in flight and every later one (shutdown).
  void stop_sending();

 private:
  struct State;
  explicit EventDispatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace analytics
