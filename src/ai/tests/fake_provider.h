#pragma once

// A stand-in for an AI provider on 127.0.0.1: answers each path with what
// the test set, records every request as it arrived, and can hold an answer
// back to show a time-out. Shared by the subsystem's tests and the person
// scenario of the settings page.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::ai::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;  // the query pairs, decoded
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has_header(const std::string& name) const { return headers.contains(name); }
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::string location;  // sent as the Location header when set
};

class FakeProvider {
 public:
  FakeProvider() : server_(4) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
  }
  ~FakeProvider() {
    stopping_ = true;
    server_.stop();
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  bool start() { return server_.start(); }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::size_t accepted() const { return server_.accepted(); }

  // The answer to every request for `path` (without its query); other paths
  // get a 404.
  void answer(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    CannedAnswer answer{404, R"({"error":{"message":"not here"}})"};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          {req.method, req.path, {req.params.begin(), req.params.end()}, req.headers, req.body});
      if (const auto found = answers_.find(req.path); found != answers_.end())
        answer = found->second;
    }
    const auto until = std::chrono::steady_clock::now() + answer.delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    res.set_content(answer.body, answer.content_type);
  }

  mutable std::mutex mutex_;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  std::atomic<bool> stopping_{false};
  tvl_testing::LoopbackServer server_;
};

}  // namespace tavrel_lib::ai::testing
