// SM.MS and Imgur as they are reached: each service's own host name
// resolved to 127.0.0.1 and served over TLS with a certificate from the
// test's authority, answering what the service answers, and the upload
// judged by the answer's body with its status.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "service_fake.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/test_authority.h"

namespace tavrel_lib::image_host {
namespace {

using tvl_models::ImageHostType;

using Answer = fakes::StoredAnswer;
using FakeService = fakes::StorageService;

class ServiceHostsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes();
    std::string error;
    ASSERT_TRUE(smms_authority_.make(dir_ / "smms", "sm.ms", error)) << error;
    ASSERT_TRUE(imgur_authority_.make(dir_ / "imgur", "api.imgur.com", error)) << error;
  }
  static tvl_models::ImageHostConfig record(ImageHostType type) {
    return {.id = "h", .name = "H", .type = type};
  }
  HostNetwork network(const FakeService& smms, const FakeService& imgur,
                      const std::string& ca) const {
    return {.smms_api = "https://sm.ms:" + std::to_string(smms.port()),
            .imgur_api = "https://api.imgur.com:" + std::to_string(imgur.port()),
            .resolve = {"sm.ms:" + std::to_string(smms.port()) + ":127.0.0.1",
                        "api.imgur.com:" + std::to_string(imgur.port()) + ":127.0.0.1"},
            .ca_file = ca};
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path png_ = dir_ / "Screen Shot.png";
  tvl_testing::TestAuthority smms_authority_;
  tvl_testing::TestAuthority imgur_authority_;
};

TEST_F(ServiceHostsTest, SmmsIsJudgedByItsAnswer) {
  FakeService smms(smms_authority_);
  FakeService imgur(imgur_authority_);
  const auto net = network(smms, imgur, smms_authority_.ca.string());
  const std::string html = "<html>" + std::string(600, 'x') + "</html>";
  const struct {
    const char* name;
    Answer answer;
    std::string expected;  // "url " and the address, or the error
  } cases[] = {
      {"success with data.url",
       {200, R"({"success":true,"data":{"url":"https://s.ee/a.png"}})"},
       "url https://s.ee/a.png"},
      {"already held, whatever the status",
       {400, R"({"success":false,"code":"image_repeated","images":"https://s.ee/b.png"})"},
       "url https://s.ee/b.png"},
      {"already held without an address",
       {200, R"({"success":false,"code":"image_repeated","message":"Repeated"})"},
       "Repeated"},
      {"already held, nothing said", {200, R"({"code":"image_repeated"})"}, "SM.MS upload failed"},
      {"success without an address",
       {200, R"({"success":true,"data":{}})"},
       "SM.MS response missing url"},
      {"the first member there decides",
       {200, R"({"success":true,"data":{"url":null,"images":"https://s.ee/c.png"}})"},
       "SM.MS response missing url"},
      {"success as a string counts as false",
       {200, R"({"success":"true","message":"no","data":{"url":"u"}})"},
       "no"},
      {"success but not 2xx",
       {500, R"({"success":true,"data":{"url":"u"}})"},
       "SM.MS upload failed"},
      {"a page that is no JSON, cut", {502, html}, html.substr(0, 500)},
      {"an empty body", {502, ""}, ""},
  };
  auto host = record(ImageHostType::kSmms);
  host.token = "tok en";
  for (const auto& c : cases) {
    smms.answer(c.answer);
    const auto result = upload_to_smms(host, png_, net);
    EXPECT_EQ(result ? "url " + result->url : result.error(), c.expected) << c.name;
  }
  const auto sent = smms.last();
  EXPECT_EQ(sent.method + " " + sent.target, "POST /api/v2/upload");
  EXPECT_EQ(sent.get_header_value("Authorization"), "tok en");
  ASSERT_TRUE(sent.has_file("smfile"));
  EXPECT_EQ(sent.get_file_value("smfile").filename, "Screen Shot.png");
  EXPECT_EQ(sent.get_file_value("smfile").content_type, "image/png");
  EXPECT_EQ(sent.get_file_value("smfile").content, tvl_image_testing::png_bytes());
}

TEST_F(ServiceHostsTest, ImgurIsJudgedByItsAnswer) {
  FakeService smms(smms_authority_);
  FakeService imgur(imgur_authority_);
  const auto net = network(smms, imgur, imgur_authority_.ca.string());
  const struct {
    const char* name;
    Answer answer;
    std::string expected;
  } cases[] = {
      {"a link",
       {200, R"({"success":true,"data":{"link":"https://i.imgur.com/x.png"}})"},
       "url https://i.imgur.com/x.png"},
      {"no link", {200, R"({"success":true,"data":{"link":null}})"}, "Imgur response missing link"},
      {"not 2xx, whatever success says",
       {403, R"({"success":true,"data":{"error":"Invalid client"}})"},
       "Invalid client"},
      {"an error object with its message",
       {400, R"({"data":{"error":{"message":"Too big"}}})"},
       "Too big"},
      {"an error object without one",
       {400, R"({"data":{"error":{"code":1}}})"},
       "Imgur upload failed"},
      {"a page that is no JSON", {503, "Service Unavailable"}, "Service Unavailable"},
  };
  auto host = record(ImageHostType::kImgur);
  host.client_id = "abc";
  for (const auto& c : cases) {
    imgur.answer(c.answer);
    const auto result = upload_to_imgur(host, png_, net);
    EXPECT_EQ(result ? "url " + result->url : result.error(), c.expected) << c.name;
  }
  EXPECT_EQ(imgur.last().method + " " + imgur.last().target, "POST /3/image");
  EXPECT_EQ(imgur.last().get_header_value("Authorization"), "Client-ID abc");
  EXPECT_EQ(imgur.last().get_file_value("image").content, tvl_image_testing::png_bytes());
}

TEST_F(ServiceHostsTest, TheCommandUploadsThroughTheServiceAndRefusesWhatItMust) {
  FakeService smms(smms_authority_);
  FakeService imgur(imgur_authority_);
  smms.answer({200, R"({"success":true,"data":{"url":"https://s.ee/d.png"}})"});
  const UploadPlaces places{.known_hosts = {},
                            .network = network(smms, imgur, smms_authority_.ca.string())};
  auto host = record(ImageHostType::kSmms);
  host.token = "t";
  const auto result = upload_image("main", "main", png_.string(), host, places);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->url, "https://s.ee/d.png");
  EXPECT_TRUE(result->key.starts_with("tavrel/")) << result->key;
  EXPECT_EQ(result->provider, "smms");

  // Settings before the file; a certificate from no known authority; a
  // key over plain http to another computer.
  auto untrusted = places;
  untrusted.network.ca_file.clear();
  auto plain = places;
  plain.network.imgur_api = "http://api.imgur.com";
  auto imgur_host = record(ImageHostType::kImgur);
  imgur_host.client_id = "c";
  EXPECT_EQ(upload_image("main", "main", dir_.path().string(), record(ImageHostType::kSmms), places)
                .error(),
            "SM.MS token is required");
  EXPECT_EQ(
      upload_image("main", "main", dir_.path().string(), record(ImageHostType::kImgur), places)
          .error(),
      "Imgur client ID is required");
  const auto refused = upload_image("main", "main", png_.string(), host, untrusted);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SM.MS upload failed: ")) << refused.error();
  EXPECT_EQ(upload_image("main", "main", png_.string(), imgur_host, plain).error(),
            "Imgur endpoint must use https: credentials are not sent in clear over http");
}

}  // namespace
}  // namespace tavrel_lib::image_host
