// The Aliyun OSS host: its string to sign and signature against openssl's
// MAC, its request address, and uploads to a stand-in for the bucket's own
// host name, served over TLS on 127.0.0.1, that signs each request again
// as the service does and refuses it as the service would.

#include "tavrel_lib/image_host/oss.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "store_fakes.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using testing::TlsStore;
using tvl_models::ImageHostType;

constexpr const char* kOssSecret = "s3cr3t key/+=";

// The service's side: bucket from the host name, the date within its
// window, the key id known, and the signature made again from what arrived
// (Content-MD5, type, date, x-oss- headers, the decoded resource).
void oss_store(const httplib::Request& request, httplib::Response& response) {
  const auto refuse = [&](int status, const std::string& code, const std::string& more) {
    response.status = status;
    response.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
                             "</Code>\n" + more +
                             "  <RequestId>5C3D9175B6FC201293AD****</RequestId>\n</Error>\n",
                         "application/xml");
  };
  const std::string host = request.get_header_value("Host");
  const std::string bucket = host.substr(0, host.find('.'));
  if (bucket != "photos" || host.find(".oss-test.example") == std::string::npos)
    return refuse(404, "NoSuchBucket",
                  "  <Message>The specified bucket does not exist.</Message>\n");
  std::tm date{};
  const std::string date_text = request.get_header_value("Date");
  if (strptime(date_text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date) == nullptr ||
      !testing::store_time_fits(timegm(&date)))
    return refuse(403, "RequestTimeTooSkewed",
                  "  <Message>The difference between the request time and the current "
                  "time is too large.</Message>\n");
  const std::string authorization = request.get_header_value("Authorization");
  if (!authorization.starts_with("OSS LTAI5tTest:"))
    return refuse(403, "InvalidAccessKeyId",
                  "  <Message>The OSS Access Key Id you provided does not exist in our "
                  "records.</Message>\n");
  std::string oss_headers;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("x-oss-")) oss_headers += name + ":" + value + "\n";
  }
  const std::string to_sign = "PUT\n" + request.get_header_value("Content-MD5") + "\n" +
                              request.get_header_value("Content-Type") + "\n" + date_text + "\n" +
                              oss_headers + "/" + bucket + request.path;
  if (authorization != "OSS LTAI5tTest:" + base64(testing::store_hmac_sha1(kOssSecret, to_sign))) {
    std::string bytes;
    for (const char c : testing::store_hex(to_sign))
      bytes += bytes.size() % 3 == 2 ? std::string(" ") + c : std::string(1, c);
    return refuse(
        403, "SignatureDoesNotMatch",
        "  <Message>The request signature we calculated does not match the signature you provided. "
        "Check your key and signing method.</Message>\n  <StringToSign>" +
            to_sign + "</StringToSign>\n  <StringToSignBytes>" + bytes + "</StringToSignBytes>\n");
  }
  response.status = 200;
  response.set_header("ETag", "\"5B3C1A2E053D763E1B002CC607C5A0FE\"");
}

TEST(OssSigningTest, TheStringToSignAndItsMac) {
  const std::string to_sign = oss_string_to_sign("image/png", "Tue, 14 Nov 2023 22:13:20 GMT",
                                                 "photos", "tavrel/2023/11/a b.png");
  EXPECT_EQ(to_sign,
            "PUT\n\nimage/png\nTue, 14 Nov 2023 22:13:20 GMT\n/photos/tavrel/2023/11/a b.png");
  EXPECT_EQ(testing::count_of(to_sign, '\n'), 4);
  const std::string authorization = oss_authorization("LTAI5tTest", kOssSecret, to_sign);
  EXPECT_EQ(authorization,
            "OSS LTAI5tTest:" + testing::openssl_hmac_sha1_base64(kOssSecret, to_sign));
  EXPECT_EQ(authorization.size(), std::string("OSS LTAI5tTest:").size() + 28);
}

TEST(OssSigningTest, TheRequestAddressHasTheBucketInItsHostOnce) {
  const struct {
    std::string endpoint, bucket, key, expected;
  } cases[] = {
      {"oss-cn-hangzhou.aliyuncs.com", "photos", "a/b.png",
       "https://photos.oss-cn-hangzhou.aliyuncs.com/a/b.png"},
      {"https://photos.oss-cn-hangzhou.aliyuncs.com", "photos", "a/b.png",
       "https://photos.oss-cn-hangzhou.aliyuncs.com/a/b.png"},
      {"HTTPS://OSS-CN-Beijing.aliyuncs.com///", "photos", "k.png",
       "https://photos.oss-cn-beijing.aliyuncs.com/k.png"},
      {"http://oss.internal:9000/", "photos", "a/b c.png",
       "http://photos.oss.internal:9000/a/b%20c.png"},
      {"oss.example:8443/base/", "photos", "k.png", "https://photos.oss.example:8443/base/k.png"},
      // The bucket would name another host, or cut the address short.
      {"oss-cn-hangzhou.aliyuncs.com", "evil.example/x", "k.png", "Invalid Aliyun OSS bucket"},
      {"oss-cn-hangzhou.aliyuncs.com", "evil.example#", "k.png", "Invalid Aliyun OSS bucket"},
      {"oss-cn-hangzhou.aliyuncs.com", "me@evil.example", "k.png", "Invalid Aliyun OSS bucket"},
      {"ftp://oss.example", "photos", "k.png", "Image host URL must be http or https"},
      {"  ", "photos", "k.png", "Image host URL is empty"},
  };
  for (const auto& c : cases) {
    const auto url = oss_request_url(c.endpoint, c.bucket, c.key);
    EXPECT_EQ(url ? *url : url.error(), c.expected) << c.endpoint << " " << c.bucket;
  }
}

class OssUploadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_authority("photos.oss-test.example"));
    store_.emplace(authority_, oss_store);
  }
  std::string port() const { return std::to_string(store_->port()); }
  tvl_models::ImageHostConfig record() const {
    return {.id = "h",
            .name = "OSS",
            .type = ImageHostType::kAliyun,
            .bucket = "photos",
            .endpoint = "oss-test.example:" + port() + "/",
            .access_key_id = "LTAI5tTest",
            .access_key_secret = kOssSecret};
  }
  UploadPlaces places() const { return {.network = network("photos.oss-test.example", port())}; }

  std::optional<TlsStore> store_;
};

TEST_F(OssUploadTest, TheServiceTakesTheSignedPut) {
  const auto result = upload_image("main", "main", png_.string(), record(), places());
  ASSERT_TRUE(result) << result.error();
  const std::string base = "https://photos.oss-test.example:" + port();
  EXPECT_EQ(result->url, base + "/" + result->key);
  EXPECT_EQ(result->provider, "aliyun");
  EXPECT_EQ(result->mime, "image/png");
  ASSERT_EQ(store_->requests().size(), 1u);
  const auto sent = store_->requests().front();
  EXPECT_EQ(sent.path, "/" + result->key);
  EXPECT_EQ(sent.body, tvl_image_testing::png_bytes());
  EXPECT_EQ(sent.get_header_value("Content-Type"), "image/png");
  EXPECT_FALSE(sent.has_header("Content-MD5"));

  auto published = record();
  published.public_base_url = "https://cdn.example/img/";
  const auto public_result = upload_image("main", "main", png_.string(), published, places());
  ASSERT_TRUE(public_result) << public_result.error();
  EXPECT_EQ(public_result->url, "https://cdn.example/img/" + public_result->key);
}

TEST_F(OssUploadTest, RefusalsAndSettings) {
  auto wrong_secret = record();
  wrong_secret.access_key_secret = "not the secret";
  auto unknown_id = record();
  unknown_id.access_key_id = "LTAI5tOther";
  const auto without = [&](auto field) {
    auto r = record();
    r.*field = std::nullopt;
    return r;
  };
  auto empty_secret = record();
  empty_secret.access_key_secret = "";
  auto plain = record();
  plain.endpoint = "http://oss-test.example";
  const struct {
    const char* name;
    tvl_models::ImageHostConfig host;
    std::string path;
    std::string error_start;
  } cases[] = {
      {"a wrong secret", wrong_secret, png_.string(),
       "Aliyun OSS upload failed (403 Forbidden): <?xml version=\"1.0\" "
       "encoding=\"UTF-8\"?>\n<Error>\n  "
       "<Code>SignatureDoesNotMatch</Code>"},
      {"an unknown key id", unknown_id, png_.string(),
       "Aliyun OSS upload failed (403 Forbidden): <?xml version=\"1.0\" "
       "encoding=\"UTF-8\"?>\n<Error>\n  "
       "<Code>InvalidAccessKeyId</Code>"},
      {"no endpoint, before the bucket", without(&tvl_models::ImageHostConfig::endpoint),
       dir_.path().string(), "Aliyun OSS endpoint is required"},
      {"no bucket", without(&tvl_models::ImageHostConfig::bucket), dir_.path().string(),
       "Aliyun OSS bucket is required"},
      {"no key id", without(&tvl_models::ImageHostConfig::access_key_id), dir_.path().string(),
       "Aliyun OSS access key id is required"},
      {"an empty secret", empty_secret, dir_.path().string(),
       "Aliyun OSS access key secret is required"},
      {"then the file", record(), dir_.path().string(), "Image path is not a file"},
      {"the key over plain http to another computer", plain, png_.string(),
       "Aliyun OSS endpoint must use https: credentials are not sent in clear over http"},
  };
  for (const auto& c : cases) {
    const auto result = upload_image("main", "main", c.path, c.host, places());
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
  // The store's long refusal, cut after its first 500 characters; only the
  // two signed requests reached it.
  const auto refused = upload_image("main", "main", png_.string(), wrong_secret, places()).error();
  EXPECT_EQ(refused.size(), std::string("Aliyun OSS upload failed (403 Forbidden): ").size() + 500);
  EXPECT_EQ(store_->requests().size(), 3u);
}

}  // namespace
}  // namespace tavrel_lib::image_host
