// The Qiniu host: the put policy and upload token against known answers
// (the policy of the service's documentation, the signature by openssl),
// and the form upload against a stand-in of Qiniu's upload hosts, every
// region's name resolved to 127.0.0.1 and served over TLS.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "service_fake.h"
#include "tavrel_lib/image_host/qiniu.h"
#include "tavrel_lib/image_host/signing.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using fakes::HostedServiceTest;
using fakes::tool_output;

// The policy inside a token, read back from its URL-safe base64.
nlohmann::json token_policy(const std::string& token) {
  std::string encoded = token.substr(token.rfind(':') + 1);
  for (char& c : encoded) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (encoded.size() % 4 != 0) encoded += '=';
  std::string decoded(encoded.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  decoded.resize(static_cast<std::size_t>(n));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  return nlohmann::json::parse(decoded);
}

class QiniuTest : public HostedServiceTest {
 protected:
  QiniuTest() : HostedServiceTest("*.qiniup.com", "cat.png") {
    for (const char* name : {"upload", "upload-z1", "upload-z2", "upload-na0", "upload-as0"})
      reach(std::string(name) + ".qiniup.com");
    network_.qiniu_upload_domain = "qiniup.com:" + std::to_string(service_.port());
  }
  static tvl_models::ImageHostConfig record() {
    tvl_models::ImageHostConfig host{.id = "q", .name = "Q", .type = tvl_models::ImageHostType::kQiniu};
    host.access_key = "AK";
    host.secret_key = "s3cr3t key";
    host.bucket = "photos";
    host.domain = "cdn.example.com//";
    return host;
  }
};

TEST_F(QiniuTest, ThePolicyAndTokenAreTheKnownAnswers) {
  const std::string policy = qiniu_put_policy("photos", "images/cat.png", 1700000000 + 3600);
  EXPECT_EQ(policy, R"({"deadline":1700003600,"scope":"photos:images/cat.png"})");
  const std::string encoded = urlsafe_base64_no_pad(policy);
  const std::string signature = tool_output(
      dir_.path(), "printf %s '" + encoded + "' | openssl dgst -sha1 -hmac 's3cr3t key' -binary | base64 | tr '+/' '-_' | tr -d '='");
  ASSERT_EQ(signature.size(), 27u);
  const std::string token = qiniu_upload_token("AK", "s3cr3t key", policy);
  EXPECT_EQ(token, "AK:" + signature + ":" + encoded);
  EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
}

TEST_F(QiniuTest, TheFormGoesToTheRegionsHost) {
  const struct {
    std::optional<std::string> region;
    std::string host;
  } cases[] = {{{}, "upload"},           {"z0", "upload"},         {"", "upload"},           {"z9", "upload"},
               {"z1", "upload-z1"},      {"cn-north-1", "upload-z1"}, {"z2", "upload-z2"},  {"cn-south-1", "upload-z2"},
               {"na0", "upload-na0"},    {"us-north-1", "upload-na0"}, {"as0", "upload-as0"},
               {"ap-southeast-1", "upload-as0"}};
  service_.answer({200, "not JSON, and not read"});
  for (const auto& c : cases) {
    auto host = record();
    host.region = c.region;
    const auto before = std::chrono::system_clock::now();
    const auto result = upload_image("main", "main", png_.string(), host, {.network = network_});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->url, "https://cdn.example.com/" + result->key);
    EXPECT_EQ(result->provider, "qiniu");

    const auto sent = service_.last();
    const std::string where = c.region.value_or("(none)");
    EXPECT_EQ(sent.get_header_value("Host"), c.host + "." + network_.qiniu_upload_domain) << where;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/");
    EXPECT_FALSE(sent.has_header("Authorization"));
    ASSERT_EQ(sent.files.size(), 3u);
    EXPECT_EQ(sent.get_file_value("key").content, result->key);
    EXPECT_EQ(sent.get_file_value("file").filename, "cat.png");
    EXPECT_EQ(sent.get_file_value("file").content_type, "image/png");
    EXPECT_EQ(sent.get_file_value("file").content, tvl_image_testing::png_bytes());
    const std::string token = sent.get_file_value("token").content;
    EXPECT_TRUE(token.starts_with("AK:")) << token;
    const auto policy = token_policy(token);
    EXPECT_EQ(policy["scope"], "photos:" + result->key);
    const auto deadline = std::chrono::floor<std::chrono::seconds>(before).time_since_epoch().count() + 3600;
    EXPECT_GE(policy["deadline"].get<std::int64_t>(), deadline);
    EXPECT_LE(policy["deadline"].get<std::int64_t>(), deadline + 5);
    EXPECT_EQ(sent.get_file_value("token").content,
              qiniu_upload_token("AK", "s3cr3t key", qiniu_put_policy("photos", result->key, policy["deadline"])));
  }
  EXPECT_EQ(service_.requests().size(), std::size(cases));
}

TEST_F(QiniuTest, RefusalsComeBeforeAnyRequestOrQuoteTheService) {
  auto with = [](auto change) {
    auto host = record();
    change(host);
    return host;
  };
  const std::string page(2000, 'e');
  const fakes::UploadCase cases[] = {
      {"no access key, nothing read",
       with([](auto& h) { h.access_key = ""; h.secret_key.reset(); }), 200, "Qiniu access key is required", false, true},
      {"no secret key", with([](auto& h) { h.secret_key.reset(); h.bucket.reset(); }), 200,
       "Qiniu secret key is required", false, true},
      {"no bucket", with([](auto& h) { h.bucket = ""; }), 200, "Qiniu bucket is required", false, true},
      {"no domain", with([](auto& h) { h.domain.reset(); }), 200, "Qiniu domain is required", false, true},
      {"a domain that is no web address", with([](auto& h) { h.domain = "ftp://cdn.example.com"; }), 200,
       "Image host URL must be http or https", false},
      {"a domain under a public base, still checked",
       with([](auto& h) { h.domain = "  "; h.public_base_url = "https://img.example"; }), 200,
       "Image host URL is empty", false},
      {"a refusal cut at 500 characters", record(), 401, "Qiniu upload failed (401 Unauthorized): " + page.substr(0, 500),
       true},
      {"a public base", with([](auto& h) { h.public_base_url = "https://img.example/"; }), 200,
       "https://img.example/", true},
  };
  check_cases(upload_to_qiniu, cases, page);
}

}  // namespace
}  // namespace tavrel_lib::image_host
