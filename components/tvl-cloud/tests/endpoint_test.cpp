// The choice of the API base (override, probe, fall-back, the probe tried
// again) and the sign-in page moved onto its region's console.
#include "tvl_cloud/endpoint.h"

#include <atomic>
#include <thread>

#include "cloud_fixture.h"

namespace tvl_cloud::endpoint {
namespace {

using namespace std::chrono_literals;
using tvl_cloud::test::test_endpoints;

TEST(ConfiguredApiBase, BlanksAndTrailingSlashesGo) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> usable;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"  https://eu.tvl.test/api///  ", "https://eu.tvl.test/api"},
      {"///", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(configured_cloud_api_base(c.value), c.usable) << c.value.value_or("(none)");
}

class ProbeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(status_.start()); }

  Endpoint endpoint(std::chrono::milliseconds timeout = 4000ms) {
    Endpoints e = test_endpoints();
    e.primary_health_url = status_.url("/health");
    return Endpoint(
        {.endpoints = e, .clock = [this] { return now_.load(); }, .probe_timeout = timeout});
  }

  std::size_t probes() const {
    std::size_t n = 0;
    for (const auto& r : status_.requests()) n += r.path == "/health" ? 1 : 0;
    return n;
  }

  tvl_testing::CloudFake status_;
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} +
                                                          1h};
};

TEST_F(ProbeTest, AnOverrideIsUsedWithoutAProbe) {
  auto e = endpoint();
  EXPECT_EQ(e.resolve_api_base("  http://127.0.0.1:9/api//  "), "http://127.0.0.1:9/api");
  EXPECT_EQ(e.resolve_api_base("///"), "");
  EXPECT_TRUE(status_.requests().empty());
}

TEST_F(ProbeTest, TheProbeRunsOnceForTenFirstCallersAndItsAnswerHolds) {
  // Slow enough that all ten arrive while it runs.
  status_.inject("GET /health", {.delay = 300ms});
  auto e = endpoint();
  std::vector<std::string> bases(10);
  std::vector<std::thread> callers;
  for (auto& base : bases) callers.emplace_back([&] { base = e.resolve_api_base(std::nullopt); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(probes(), 1u);
  for (const auto& base : bases) EXPECT_EQ(base, "https://api.tvl.test");
  // Reachable holds for the life of the value, a day later too.
  now_ = now_.load() + 24h;
  EXPECT_EQ(e.resolve_api_base(""), "https://api.tvl.test");
  EXPECT_EQ(probes(), 1u);
  // The probe carries nothing of the account or the program.
  const auto probe = status_.requests().front();
  EXPECT_FALSE(probe.header("authorization"));
  EXPECT_FALSE(probe.header("user-agent"));
  EXPECT_FALSE(probe.header("x-tvl-device-id"));
}

TEST_F(ProbeTest, AnythingButAFinal200ChoosesTheFallback) {
  tvl_testing::CloudFake other;
  ASSERT_TRUE(other.start());
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* base;
  } cases[] = {
      {204, {}, "https://api-fallback.tvl.test"},
      {404, {}, "https://api-fallback.tvl.test"},
      {500, {}, "https://api-fallback.tvl.test"},
      {302, {{"Location", other.url("/health")}}, "https://api.tvl.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    status_.inject("GET /health", {.status = c.status, .headers = c.headers});
    EXPECT_EQ(endpoint().resolve_api_base(std::nullopt), c.base);
  }
}

TEST_F(ProbeTest, ASilentHostFallsBackInTimeAndIsProbedAgainTenMinutesLater) {
  status_.inject("GET /health", {.delay = 60s, .times = 1});
  auto e = endpoint();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(e.resolve_api_base(std::nullopt), "https://api-fallback.tvl.test");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4500ms);
  EXPECT_EQ(probes(), 1u);

  now_ = now_.load() + 9min + 59s;
  EXPECT_EQ(e.resolve_api_base(std::nullopt), "https://api-fallback.tvl.test");
  EXPECT_EQ(probes(), 1u);

  // The host answers again: the next call after ten minutes finds it.
  now_ = now_.load() + 1s;
  EXPECT_EQ(e.resolve_api_base(std::nullopt), "https://api.tvl.test");
  EXPECT_EQ(probes(), 2u);
}

TEST(Endpoint, WithoutAHealthUrlNothingIsProbed) {
  EXPECT_EQ(Endpoint({}).resolve_api_base(std::nullopt), "");
  Endpoints fallback_only;
  fallback_only.fallback_api_base = "https://api-fallback.tvl.test";
  EXPECT_EQ(Endpoint({.endpoints = fallback_only}).resolve_api_base(std::nullopt),
            "https://api-fallback.tvl.test");
  Endpoints primary;
  primary.primary_api_base = "https://api.tvl.test";
  EXPECT_EQ(Endpoint({.endpoints = primary}).resolve_api_base(std::nullopt),
            "https://api.tvl.test");
}

TEST(VerificationUrl, MovedOntoTheConsoleOfTheBasesRegion) {
  const Endpoints e = test_endpoints();
  struct Case {
    const char* url;
    const char* base;
    const char* rewritten;
  } cases[] = {
      {"https://admin.tvl.test/device?user_code=AB#top", "https://api.tvl.test",
       "https://console.tvl.test/device?user_code=AB#top"},
      {"https://console.tvl.test/device", "https://api-fallback.tvl.test",
       "https://admin.tvl.test/device"},
      {"https://console.tvl.test:8443/device", "https://api2.tvl.test",
       "https://console.tvl.test/device"},
      {"https://CONSOLE.tvl.test/d", "https://admin.tvl.test:9000/x", "https://admin.tvl.test/d"},
      {"http://admin.tvl.test", "https://console.tvl.test", "https://console.tvl.test/"},
      // Base looked up by its host alone.
      {"https://admin.tvl.test/d", "https://API.tvl.test:444/prefix", "https://console.tvl.test/d"},
      // Unchanged, byte for byte.
      {"https://elsewhere.test/d", "https://api.tvl.test", "https://elsewhere.test/d"},
      {"https://admin.tvl.test/d", "https://unknown.test", "https://admin.tvl.test/d"},
      {"https://admin.tvl.test/d", "not a url", "https://admin.tvl.test/d"},
      {"::not a url::", "https://api.tvl.test", "::not a url::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(rewrite_verification_url(c.url, c.base, e), c.rewritten);
  }
}

// Only the service's own console over https reaches the system's opener.
TEST(VerificationUrl, OnlyAConsolePageOverHttpsMayBeOpened) {
  const Endpoints e = test_endpoints();
  EXPECT_EQ(
      openable_verification_url("https://admin.tvl.test/device?c=1", "https://api.tvl.test", e)
          .value(),
      "https://console.tvl.test/device?c=1");
  for (const char* url : {"file:///etc/passwd", "https://evil.test/device", "javascript:alert(1)",
                          "http://console.tvl.test/device", "ftp://console.tvl.test/device", ""}) {
    SCOPED_TRACE(url);
    auto refused = openable_verification_url(url, "http://127.0.0.1:9", e);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, tvl_cloud::CloudError::Kind::InvalidUrl);
  }
  // A build that names no console opens nothing.
  EXPECT_FALSE(
      openable_verification_url("https://console.tvl.test/device", "https://api.tvl.test", {})
          .has_value());
}

}  // namespace
}  // namespace tvl_cloud::endpoint
