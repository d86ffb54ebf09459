#pragma once

// The analytics service as the tests fake it on 127.0.0.1: it records every
// event batch and feedback form it receives, with their headers, and
// answers with the status the test sets (one per request, then the last
// one again).

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tvl_analytics/client.h"
#include "tvl_testing/loopback_server.h"

namespace analytics::testing {

struct Received {
  nlohmann::json body;  // the batch
  std::string app_key;
  std::string content_type;
  std::string user_agent;
};

struct ReceivedForm {
  std::vector<httplib::MultipartFormData> parts;  // in the order sent
  std::string app_key;
  std::string content_type;
  std::string raw_body;
};

class FakeService {
 public:
  FakeService() {
    auto& s = server_.server();
    s.Post("/api/v0/events", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> during;
      long status = 200;
      {
        std::lock_guard lock(mutex_);
        batches_.push_back({nlohmann::json::parse(req.body), req.get_header_value("App-Key"),
                            req.get_header_value("Content-Type"), req.get_header_value("User-Agent")});
        status = next_status();
        during = std::exchange(during_next_, nullptr);
      }
      if (during) during();
      for (int i = 0; i < 300 && hang_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.status = static_cast<int>(status);
    });
    s.Post("/api/v0/feedback", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
      ReceivedForm form{{}, req.get_header_value("App-Key"), req.get_header_value("Content-Type"), {}};
      if (req.is_multipart_form_data()) {
        read(
            [&](const httplib::MultipartFormData& part) {
              form.parts.push_back(part);
              return true;
            },
            [&](const char* data, std::size_t n) {
              form.parts.back().content.append(data, n);
              return true;
            });
      } else {
        read([&](const char* data, std::size_t n) {
          form.raw_body.append(data, n);
          return true;
        });
      }
      std::lock_guard lock(mutex_);
      forms_.push_back(std::move(form));
      res.status = static_cast<int>(next_status());
      res.set_content(feedback_body_, feedback_type_);
    });
    server_.start();
  }
  ~FakeService() {
    hang_ = false;
    server_.stop();
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string base() const { return server_.url(); }

  void answer(std::vector<long> statuses) {
    std::lock_guard lock(mutex_);
    statuses_.assign(statuses.begin(), statuses.end());
  }
  void feedback_answer(long status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    statuses_ = {status};
    feedback_body_ = std::move(body);
    feedback_type_ = std::move(type);
  }
  // Runs `action` while the next batch waits for its answer.
  void during_next_batch(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    during_next_ = std::move(action);
  }
  // Every request waits longer than any client limit.
  void never_answer() { hang_ = true; }

  std::vector<Received> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<ReceivedForm> forms() const {
    std::lock_guard lock(mutex_);
    return forms_;
  }
  void stop() { server_.stop(); }

 private:
  long next_status() {
    if (statuses_.empty()) return 200;
    const long s = statuses_.front();
    if (statuses_.size() > 1) statuses_.pop_front();
    return s;
  }

  mutable std::mutex mutex_;
  std::deque<long> statuses_;
  std::vector<Received> batches_;
  std::vector<ReceivedForm> forms_;
  std::function<void()> during_next_;
  std::string feedback_body_ = R"({"id":7,"status":"received"})";
  std::string feedback_type_ = "application/json";
  std::atomic<bool> hang_{false};
  // Last, so that it stops before the state its handlers use goes away.
  tvl_testing::LoopbackServer server_;
};

inline SystemProps test_props() {
  return SystemProps{.os_name = "Linux", .os_version = "12", .locale = "en-GB", .engine_version = "2.40.0"};
}

// An enabled client of the fake service.
inline std::shared_ptr<OrvaneanalyticsClient> client_of(const FakeService& service,
                                                        const std::string& key = "K-RV-0123456789") {
  auto config = AnalyticsConfig::from_key(key, {.host = service.base()});
  auto client = OrvaneanalyticsClient::create(std::move(*config), "1.4.0", test_props());
  return std::move(*client);
}

}  // namespace analytics::testing
