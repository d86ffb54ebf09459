// Delivery of queued events to a fake analytics service on 127.0.0.1:
// batching, what each status does to a batch, transport errors, events
// tracked during a flush, abandoned flushes and the client's construction.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "fake_service.h"
#include "tvl_analytics/client.h"
#include "tvl_runtime/runtime.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::client_of;

// The "n" property of every event the service received, in order.
std::vector<int> numbers_of(const std::vector<testing::Received>& batches) {
  std::vector<int> out;
  for (const auto& b : batches) {
    for (const auto& e : b.body) out.push_back(e["props"]["n"].get<int>());
  }
  return out;
}

std::vector<std::size_t> sizes_of(const std::vector<testing::Received>& batches) {
  std::vector<std::size_t> out;
  for (const auto& b : batches) out.push_back(b.body.size());
  return out;
}

void track_numbers(OrvaneanalyticsClient& client, int from, int to) {
  for (int n = from; n < to; ++n) ASSERT_TRUE(client.track_event("e", nlohmann::json{{"n", n}}).has_value());
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n < to; ++n) out.push_back(n);
  return out;
}

// The queue's events' numbers, taken out of it.
std::vector<int> drain(OrvaneanalyticsClient& client) {
  std::vector<int> out;
  for (const auto& e : client.dispatcher().dequeue_many(1000)) out.push_back(e["props"]["n"].get<int>());
  return out;
}

// Requests as they arrive on a plain socket of 127.0.0.1 (the fake
// service's library drops a header whose value is empty). The first
// `dropped` connections are closed without an answer, a transport error to
// the client; later ones are answered 200 with the request recorded.
class RawListener {
 public:
  explicit RawListener(int connections = 1, int dropped = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this, connections, dropped] {
      for (int i = 0; i < connections; ++i) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buffer[65536];
        // The whole request: its head, then as many body bytes as it announces.
        while (true) {
          const auto head_end = request.find("\r\n\r\n");
          if (head_end != std::string::npos) {
            const auto at = request.find("Content-Length: ");
            const std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
            if (request.size() >= head_end + 4 + body) break;
          }
          const auto n = read(c, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        if (i >= dropped) {
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)!write(c, answer, sizeof answer - 1);
        }
        close(c);
      }
    });
  }
  ~RawListener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The "n" properties of the batch a recorded request carried.
std::vector<int> numbers_in(const std::string& request) {
  std::vector<int> out;
  for (const auto& e : nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4))) {
    out.push_back(e["props"]["n"].get<int>());
  }
  return out;
}

TEST(EventDelivery, BatchesOfTwentyFiveInTrackingOrderWithHeaders) {
  FakeService service;
  auto client = client_of(service);
  track_numbers(*client, 0, 60);
  client->flush_blocking_with_timeout(std::nullopt);
  const auto batches = service.batches();
  EXPECT_EQ(sizes_of(batches), (std::vector<std::size_t>{25, 25, 10}));
  EXPECT_EQ(numbers_of(batches), range(0, 60));
  EXPECT_TRUE(client->dispatcher().is_empty());
  EXPECT_EQ(batches[0].app_key, "K-RV-0123456789");
  EXPECT_EQ(batches[0].content_type, "application/json");
  EXPECT_EQ(batches[0].user_agent, "Linux/12 WebKit/2.40.0 en-GB");
  const auto& event = batches[0].body[0];
  EXPECT_EQ(event["eventName"], "e");
  EXPECT_EQ(event["systemProps"]["appVersion"], "1.4.0");
  EXPECT_EQ(event["sessionId"], batches[2].body[9]["sessionId"]);
  // An empty queue makes no request.
  client->flush_blocking_with_timeout(std::nullopt);
  EXPECT_EQ(service.batches().size(), 3u);
}

TEST(EventDelivery, StatusDecidesBetweenRetryAndDrop) {
  const struct {
    long status;
    bool kept;
  } cases[] = {{200, false}, {299, false}, {300, false}, {404, false}, {499, false},
               {500, true},  {503, true},  {599, true},  {600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeService service;
    service.answer({c.status});
    auto client = client_of(service);
    track_numbers(*client, 0, 3);
    client->flush_blocking_with_timeout(std::nullopt);
    EXPECT_EQ(service.batches().size(), 1u);
    EXPECT_EQ(drain(*client), c.kept ? range(0, 3) : std::vector<int>{});
  }
}

TEST(EventDelivery, FailedBatchesGoBehindAndAreSentByTheNextFlush) {
  FakeService service;
  // 503 for every batch: all are back, batch by batch, in their order.
  service.answer({503});
  auto client = client_of(service);
  track_numbers(*client, 0, 60);
  client->flush_blocking_with_timeout(std::nullopt);
  EXPECT_EQ(client->dispatcher().size(), 60u);
  service.answer({200});
  client->flush_blocking_with_timeout(std::nullopt);
  EXPECT_EQ(numbers_of(service.batches()), [] {
    auto twice = range(0, 60);
    auto again = range(0, 60);
    twice.insert(twice.end(), again.begin(), again.end());
    return twice;
  }());
  EXPECT_TRUE(client->dispatcher().is_empty());

  // A 404 drops its batch only; the later ones still go.
  FakeService other;
  other.answer({404, 200});
  auto second = client_of(other);
  track_numbers(*second, 0, 30);
  second->flush_blocking_with_timeout(std::nullopt);
  EXPECT_EQ(sizes_of(other.batches()), (std::vector<std::size_t>{25, 5}));
  EXPECT_TRUE(second->dispatcher().is_empty());
}

TEST(EventDelivery, TransportErrorKeepsTheBatchAndTheRestStillGoes) {
  RawListener service(2, 1);
  auto config = AnalyticsConfig::from_key("K-RV-1", {.host = service.base()});
  auto client = *OrvaneanalyticsClient::create(*config, "1", testing::test_props());
  track_numbers(*client, 0, 30);
  client->flush_blocking_with_timeout(std::nullopt);
  // The second batch arrived; the first, which got no answer, waits.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(numbers_in(requests[0]), range(25, 30));
  EXPECT_EQ(drain(*client), range(0, 25));
}

TEST(EventDelivery, EventsTrackedDuringAFlushGoInTheSameFlushAheadOfTheFailedBatch) {
  FakeService service;
  service.answer({503, 200});
  auto client = client_of(service);
  track_numbers(*client, 0, 3);
  service.during_next_batch([&] { track_numbers(*client, 3, 5); });
  client->flush_blocking_with_timeout(std::nullopt);
  const auto batches = service.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(numbers_of({batches[1]}), (std::vector<int>{3, 4}));
  // The failed batch waits at the back for the next flush.
  EXPECT_EQ(drain(*client), range(0, 3));
}

TEST(EventDelivery, AbandonedFlushLosesOnlyItsBatchInFlight) {
  FakeService service;
  service.never_answer();
  auto client = client_of(service);
  track_numbers(*client, 0, 30);
  const auto started = std::chrono::steady_clock::now();
  client->flush_blocking_with_timeout(500ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, 2s);
  EXPECT_GE(waited, 500ms);
  // The batch in flight is gone; the rest never left the queue.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(drain(*client), range(25, 30));
  EXPECT_EQ(service.batches().size(), 1u);
}

TEST(EventDelivery, BlockingFlushFromInsideARuntimeTask) {
  FakeService service;
  auto client = client_of(service);
  track_numbers(*client, 0, 2);
  // A runtime with one worker: waiting on that worker would never end.
  tvl_runtime::Runtime runtime(tvl_runtime::RuntimeOptions{.workers = 1, .blocking = 1});
  std::promise<void> done;
  runtime.spawn([&] {
    client->flush_blocking_with_timeout(3s);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(service.batches().size(), 1u);
}

TEST(EventDelivery, PeriodicFlushComesOneIntervalAfterStart) {
  FakeService service;
  auto config = AnalyticsConfig::from_key("K-RV-1", {.host = service.base(), .flush_interval = 300ms});
  auto client = *OrvaneanalyticsClient::create(*config, "1", testing::test_props());
  client->start_polling(config->flush_interval);
  track_numbers(*client, 0, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service.batches().empty());
  for (int i = 0; i < 50 && service.batches().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(service.batches().size(), 1u);
}

TEST(AnalyticsClient, KeyHeaderAndPropsRules) {
  FakeService service;
  // A control character other than tab cannot travel as a header.
  auto bad = AnalyticsConfig::from_key("K-DEV-1\x01", {.host = service.base()});
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(OrvaneanalyticsClient::create(*bad, "1", testing::test_props()).error(),
            "failed to define App Key header value");
  auto tab = AnalyticsConfig::from_key("K-DEV-1\t", {.host = service.base()});
  EXPECT_TRUE(OrvaneanalyticsClient::create(*tab, "1", testing::test_props()).has_value());

  // An empty key disables tracking, and still sends an empty header.
  auto disabled = *OrvaneanalyticsClient::create(AnalyticsConfig::disabled(), "1", testing::test_props());
  EXPECT_FALSE(disabled->enabled());
  EXPECT_TRUE(disabled->track_event("e", nlohmann::json::array()).has_value());
  EXPECT_TRUE(disabled->dispatcher().is_empty());
  RawListener raw;
  auto empty_key = AnalyticsConfig{.app_key = "", .events_url = raw.base() + "/api/v0/events"};
  auto sender = *OrvaneanalyticsClient::create(empty_key, "1", testing::test_props());
  sender->dispatcher().enqueue(nlohmann::json{{"props", {{"n", 1}}}});
  sender->flush_blocking_with_timeout(std::nullopt);
  ASSERT_EQ(raw.requests().size(), 1u);
  EXPECT_NE(raw.requests()[0].find("\r\nApp-Key:\r\n"), std::string::npos);
  EXPECT_TRUE(sender->dispatcher().is_empty());

  // Enabled: only an object or nothing.
  auto client = client_of(service);
  for (const auto& wrong : {nlohmann::json::array(), nlohmann::json("x"), nlohmann::json(1), nlohmann::json(true)}) {
    EXPECT_EQ(client->track_event("e", wrong).error(), "event properties must be absent or a JSON object");
  }
  EXPECT_TRUE(client->dispatcher().is_empty());
  EXPECT_TRUE(client->track_event("e", std::nullopt).has_value());
  EXPECT_TRUE(client->dispatcher().dequeue_many(1)[0]["props"].is_null());
}

}  // namespace
}  // namespace analytics
