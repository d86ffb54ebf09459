#pragma once

// A stand-in for an AI provider on 127.0.0.1: answers each path with what
// the test set (one answer for every request, or a sequence taken in turn
// whose last answer repeats), records every request as it arrived, can hold
// an answer back to show a time-out, and can send a body in pieces with a
// pause between them, as a provider streams. Shared by the subsystem's tests
// and the person scenarios of the AI pages.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tvl_models/ai_provider_config.h"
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
  // When not empty, the body goes out chunked, one piece at a time with
  // `gap` between them (`body` is then not sent).
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{3};
  httplib::Headers headers;  // extra headers, Content-Encoding say
};

// The body of a streamed answer: one "data: " line per JSON chunk and the
// end marker.
inline std::string sse_lines(const std::vector<std::string>& chunks, bool done = true) {
  std::string out;
  for (const auto& chunk : chunks) out += "data: " + chunk + "\n\n";
  if (done) out += "data: [DONE]\n\n";
  return out;
}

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
    answers_[path] = {std::move(answer)};
  }
  // The answers to the requests for `path` in turn; the last one repeats.
  void answer_in_turn(const std::string& path, std::vector<CannedAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answers);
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
      if (const auto found = answers_.find(req.path); found != answers_.end() && !found->second.empty()) {
        answer = found->second.front();
        if (found->second.size() > 1) found->second.erase(found->second.begin());
      }
    }
    const auto until = std::chrono::steady_clock::now() + answer.delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.pieces.empty()) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    res.set_chunked_content_provider(
        answer.content_type, [this, pieces = answer.pieces, gap = answer.gap](std::size_t, httplib::DataSink& sink) {
          for (const auto& piece : pieces) {
            if (stopping_ || !sink.write(piece.data(), piece.size())) return false;
            const auto next = std::chrono::steady_clock::now() + gap;
            while (!stopping_ && std::chrono::steady_clock::now() < next)
              std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(gap.count(), 20)));
          }
          sink.done();
          return true;
        });
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<CannedAnswer>> answers_;
  std::vector<RecordedRequest> requests_;
  std::atomic<bool> stopping_{false};
  tvl_testing::LoopbackServer server_;
};

// An OpenAI-style provider of the settings that reaches `provider` at /v1.
inline tvl_models::AiProviderConfig settings_provider(const FakeProvider& provider, std::string id,
                                                std::string key) {
  tvl_models::AiProviderConfig p;
  p.id = id;
  p.name = std::move(id);
  p.provider = "openai";
  p.api_key = std::move(key);
  p.endpoint = provider.url("/v1");
  return p;
}

}  // namespace tavrel_lib::ai::testing
