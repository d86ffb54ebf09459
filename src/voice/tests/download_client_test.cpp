// The download client against a loopback server: its user agent, and the
// limit of ten redirects.
#include "tavrel_lib/voice/local_asr.h"

#include <gtest/gtest.h>

#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::voice::local_asr {
namespace {

TEST(DownloadClient, SendsTheProductAgentAndFollowsAtMostTenRedirects) {
  tvl_testing::LoopbackServer server;
  server.server().Get("/agent", [](const httplib::Request& req, httplib::Response& r) {
    r.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  // /hop/N sends the client on to /hop/N-1; /hop/0 answers.
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& r) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      r.set_content("arrived", "text/plain");
    } else {
      r.set_redirect("/hop/" + std::to_string(n - 1));
    }
  });
  ASSERT_TRUE(server.start());

  const tvl_http::Client client = make_download_client();
  auto agent = client.send(download_request(server.url("/agent")));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->body, "Tavrel/7.1.0");

  auto ten = client.send(download_request(server.url("/hop/10")));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->body, "arrived");
  auto eleven = client.send(download_request(server.url("/hop/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, tvl_http::HttpError::Kind::TooManyRedirects);
}

}  // namespace
}  // namespace tavrel_lib::voice::local_asr
