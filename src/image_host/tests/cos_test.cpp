// The Tencent COS host: known vectors for its header string and key
// time, its signature against openssl's MACs, and uploads to a stand-in for
// the bucket's regional host, served over TLS on 127.0.0.1, that signs each
// request again as the service does and refuses it as the service would.

#include "tavrel_lib/image_host/cos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "store_fakes.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using testing::TlsStore;
using tvl_models::ImageHostType;

constexpr const char* kSecretKey = "cos secret/key";
constexpr const char* kCosHost = "photos-1250000000.cos.ap-test.cos.test";

std::string cos_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// The service's side: the bucket's host, a known SecretId, a key time that
// holds now, and the signature made again from the method, the path and
// the headers the request lists.
void cos_store(const httplib::Request& request, httplib::Response& response) {
  const auto refuse = [&](int status, const std::string& code, const std::string& message) {
    response.status = status;
    response.set_content(
        "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n\t<Code>" + code +
            "</Code>\n\t<Message>" + message + "</Message>\n\t<Resource>" + std::string(kCosHost) +
            request.path +
            "</Resource>\n\t<RequestId>NjU1M2E5ZjBfMmQ0NzBiMGFfMjM2NV8x</RequestId>\n\t<TraceId>" +
            std::string(320, 'O') + "</TraceId>\n</Error>",
        "application/xml");
  };
  const std::string host = request.get_header_value("Host");
  if (host.substr(0, host.find(':')) != kCosHost)
    return refuse(404, "NoSuchBucket", "The specified bucket does not exist.");
  std::map<std::string, std::string> q;
  std::string authorization = request.get_header_value("Authorization");
  for (std::size_t start = 0; start <= authorization.size();) {
    const auto end = std::min(authorization.find('&', start), authorization.size());
    const std::string pair = authorization.substr(start, end - start);
    q[pair.substr(0, pair.find('='))] = pair.substr(std::min(pair.find('=') + 1, pair.size()));
    start = end + 1;
  }
  if (q["q-sign-algorithm"] != "sha1" || q["q-ak"] != "AKIDtest")
    return refuse(403, "InvalidAccessKeyId", "The access key Id format you provided is invalid.");
  const std::string key_time = q["q-key-time"];
  const long start = std::atol(key_time.c_str());
  const long end = std::atol(key_time.substr(key_time.find(';') + 1).c_str());
  if (std::time(nullptr) < start || std::time(nullptr) > end)
    return refuse(403, "AccessDenied", "Request has expired");
  std::string header_string;
  const std::string list = q["q-header-list"];
  for (std::size_t from = 0; from <= list.size();) {
    const auto to = std::min(list.find(';', from), list.size());
    const std::string name = list.substr(from, to - from);
    header_string += (header_string.empty() ? "" : "&") + name + "=" +
                     cos_encode(request.get_header_value(name));
    from = to + 1;
  }
  const std::string http_string = "put\n" + request.path + "\n\n" + header_string + "\n";
  const std::string to_sign =
      "sha1\n" + q["q-sign-time"] + "\n" + testing::store_sha1_hex(http_string) + "\n";
  const std::string sign_key = testing::store_hex(testing::store_hmac_sha1(kSecretKey, key_time));
  if (q["q-signature"] != testing::store_hex(testing::store_hmac_sha1(sign_key, to_sign)))
    return refuse(403, "SignatureDoesNotMatch", "The Signature you specified is invalid.");
  response.status = 200;
  response.set_header("ETag", "\"ee8de918d05640145b18f70f4c3aa602\"");
}

tvl_models::ImageHostConfig cos_record() {
  return {.id = "h",
          .name = "COS",
          .type = ImageHostType::kTencent,
          .secret_key = kSecretKey,
          .bucket = "Photos",
          .region = "AP-Test",
          .secret_id = "AKIDtest",
          .app_id = "1250000000"};
}

TEST(CosSigningTest, TheKnownVectorsAndOpensslsMacs) {
  auto host = cos_record();
  host.region = "AP-Guangzhou";
  const auto at = std::chrono::system_clock::from_time_t(1700000000);
  const auto put = sign_cos_put(host, "tavrel/2023/a b.png", "image/png", "myqcloud.com", at);
  ASSERT_TRUE(put) << put.error();
  EXPECT_EQ(put->host, "photos-1250000000.cos.ap-guangzhou.myqcloud.com");
  EXPECT_EQ(put->url,
            "https://photos-1250000000.cos.ap-guangzhou.myqcloud.com/tavrel/2023/a%20b.png");
  EXPECT_EQ(put->date, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(put->key_time, "1700000000;1700003600");
  EXPECT_EQ(put->header_string,
            "content-type=image%2Fpng&date=Tue%2C%2014%20Nov%202023%2022%3A13%3A20%20GMT"
            "&host=photos-1250000000.cos.ap-guangzhou.myqcloud.com");
  EXPECT_EQ(put->http_string, "put\n/tavrel/2023/a%20b.png\n\n" + put->header_string + "\n");
  EXPECT_EQ(testing::count_of(put->http_string, '\n'), 4);
  EXPECT_EQ(put->string_to_sign,
            "sha1\n1700000000;1700003600\n" + testing::openssl_sha1_hex(put->http_string) + "\n");
  EXPECT_EQ(testing::count_of(put->string_to_sign, '\n'), 3);
  const std::string sign_key = testing::openssl_hmac_sha1_hex(kSecretKey, put->key_time);
  EXPECT_EQ(put->authorization,
            "q-sign-algorithm=sha1&q-ak=AKIDtest&q-sign-time=1700000000;1700003600&q-key-time="
            "1700000000;1700003600"
            "&q-header-list=content-type;date;host&q-url-param-list=&q-signature=" +
                testing::openssl_hmac_sha1_hex(sign_key, put->string_to_sign));

  // The bucket, account and region make a host name, and nothing else.
  for (const char* bucket : {"evil.example/x", "evil.example#", "me@evil.example", "a b"}) {
    host.bucket = bucket;
    const auto refused = sign_cos_put(host, "k.png", "image/png", "myqcloud.com", at);
    ASSERT_FALSE(refused) << bucket;
    EXPECT_TRUE(refused.error().starts_with("Invalid Tencent COS host ")) << refused.error();
  }
}

class CosUploadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_authority(kCosHost));
    store_.emplace(authority_, cos_store);
  }
  UploadPlaces places() const {
    const std::string port = std::to_string(store_->port());
    UploadPlaces places{.network = network(kCosHost, port)};
    places.network.cos_domain = "cos.test:" + port;
    return places;
  }

  std::optional<TlsStore> store_;
};

TEST_F(CosUploadTest, TheServiceTakesTheSignedPutAndRefusesAWrongOne) {
  const auto result = upload_image("main", "main", png_.string(), cos_record(), places());
  ASSERT_TRUE(result) << result.error();
  const std::string base =
      std::string("https://") + kCosHost + ":" + std::to_string(store_->port());
  EXPECT_EQ(result->url, base + "/" + result->key);
  EXPECT_EQ(result->provider, "tencent");
  ASSERT_EQ(store_->requests().size(), 1u);
  const auto sent = store_->requests().front();
  EXPECT_EQ(sent.path, "/" + result->key);
  EXPECT_EQ(sent.get_header_value("Host"), base.substr(8));
  EXPECT_EQ(sent.body, tvl_image_testing::png_bytes());

  auto published = cos_record();
  published.public_base_url = "https://img.example//";
  const auto public_result = upload_image("main", "main", png_.string(), published, places());
  ASSERT_TRUE(public_result) << public_result.error();
  EXPECT_EQ(public_result->url, "https://img.example/" + public_result->key);

  auto wrong = cos_record();
  wrong.secret_key = "not the key";
  const auto refused = upload_image("main", "main", png_.string(), wrong, places());
  ASSERT_FALSE(refused);
  const std::string prefix = "Tencent COS upload failed (403 Forbidden): ";
  EXPECT_TRUE(refused.error().starts_with(prefix +
                                          "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n\t"
                                          "<Code>SignatureDoesNotMatch</Code>"))
      << refused.error();
  EXPECT_EQ(refused.error().size(), prefix.size() + 500);
}

TEST(CosSettingsTest, AreCheckedInOrderBeforeTheFile) {
  const tvl_testing::TempDir dir;
  using Host = tvl_models::ImageHostConfig;
  const struct {
    std::function<void(Host&)> change;
    std::string error;
  } cases[] = {
      {[](Host& h) { h.bucket.reset(), h.app_id.reset(); }, "Tencent COS bucket is required"},
      {[](Host& h) { h.app_id = "", h.region.reset(); }, "Tencent COS appId is required"},
      {[](Host& h) { h.region.reset(), h.secret_id.reset(); }, "Tencent COS region is required"},
      {[](Host& h) { h.secret_id.reset(), h.secret_key.reset(); },
       "Tencent COS secretId is required"},
      {[](Host& h) { h.secret_key = ""; }, "Tencent COS secretKey is required"},
      {[](Host& h) { h.secret_key = " "; }, "Image path is not a file"},
  };
  for (const auto& c : cases) {
    auto host = cos_record();
    c.change(host);
    EXPECT_EQ(upload_image("main", "main", dir.path().string(), host).error(), c.error);
  }
}

}  // namespace
}  // namespace tavrel_lib::image_host
