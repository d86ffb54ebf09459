// The S3-compatible host against botocore, the S3 SDK's own signer: the
// same canonical request and signature at a frozen moment, and uploads to
// an S3 peer on 127.0.0.1 over TLS that signs every request again with
// botocore and keeps what it accepts.

#include "tavrel_lib/image_host/s3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "s3_peer.h"
#include "store_fakes.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_http/client.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using tvl_models::ImageHostType;

using tvl_s3_testing::kPython;
using tvl_s3_testing::kS3AccessKey;
using tvl_s3_testing::kS3Bucket;
using tvl_s3_testing::kS3Region;
using tvl_s3_testing::kS3Secret;

tvl_models::ImageHostConfig s3_record(std::string endpoint) {
  return {.id = "h",
          .name = "S3",
          .type = ImageHostType::kS3,
          .bucket = kS3Bucket,
          .region = kS3Region,
          .endpoint = std::move(endpoint),
          .access_key_id = kS3AccessKey,
          .secret_access_key = kS3Secret};
}

void need_botocore() {
  if (!tvl_s3_testing::have_botocore())
    GTEST_FAIL() << "python3-botocore is missing: run scripts/install-deps.sh";
}

TEST(S3SigningTest, BotocoreSignsTheSameRequest) {
  need_botocore();
  const auto at = std::chrono::sys_days{std::chrono::November / 14 / 2023} +
                  std::chrono::hours(22) + std::chrono::minutes(13) + std::chrono::seconds(20);
  const struct {
    std::string endpoint, key, url;
  } cases[] = {
      {"s3.test:9000", "tavrel/2023/a b.png", "https://s3.test:9000/photos/tavrel/2023/a%20b.png"},
      {"https://S3.Test:443/storage/", "k.png", "https://s3.test/storage/photos/k.png"},
      {"  http://127.0.0.1:9000//", "x/y/z.webp", "http://127.0.0.1:9000/photos/x/y/z.webp"},
      {"http://[::1]:80/a/b", "k~.png", "http://[::1]/a/b/photos/k~.png"},
  };
  const std::string body = "\x89PNG body";
  nlohmann::json asked = nlohmann::json::array();
  std::vector<S3SignedPut> puts;
  for (const auto& c : cases) {
    auto put = sign_s3_put(s3_record(c.endpoint), c.key, body, at);
    ASSERT_TRUE(put) << put.error();
    EXPECT_EQ(put->url, c.url);
    asked.push_back({{"url", c.url},
                     {"region", kS3Region},
                     {"access_key", kS3AccessKey},
                     {"secret", kS3Secret},
                     {"amz_date", put->amz_date},
                     {"body", "\u0089PNG body"}});
    puts.push_back(*std::move(put));
  }
  // The body's bytes reach botocore as the code points 0 to 255.
  const tvl_testing::TempDir dir;
  std::ofstream(dir / "cases.json") << asked.dump();
  tvl_testing::ChildProcess boto({kPython, TVL_S3_PEER, "sign", (dir / "cases.json").string()},
                                 {.output_file = (dir / "out").string()});
  ASSERT_EQ(boto.wait_for(std::chrono::seconds(60)), 0) << tvl_testing::read_file(dir / "out");
  const auto answers = nlohmann::json::parse(tvl_testing::read_file(dir / "out"));
  ASSERT_EQ(answers.size(), puts.size());
  for (std::size_t i = 0; i < puts.size(); ++i) {
    const auto& put = puts[i];
    EXPECT_EQ(put.amz_date, "20231114T221320Z");
    EXPECT_EQ(put.canonical_request, answers[i]["canonical_request"]) << cases[i].endpoint;
    EXPECT_EQ(put.string_to_sign, answers[i]["string_to_sign"]) << cases[i].endpoint;
    EXPECT_EQ(put.authorization, answers[i]["authorization"]) << cases[i].endpoint;
    EXPECT_EQ(testing::count_of(put.canonical_request, '\n'), 8);
    EXPECT_EQ(testing::count_of(put.string_to_sign, '\n'), 3);
    EXPECT_TRUE(put.canonical_request.ends_with("\n" + put.payload_hash));
    EXPECT_EQ(put.payload_hash.size(), 64u);
  }
  EXPECT_EQ(puts[0].host, "s3.test:9000");
  EXPECT_EQ(puts[1].host, "s3.test");
  EXPECT_EQ(puts[0].object_url, "https://s3.test:9000/photos/tavrel/2023/a b.png");
  EXPECT_EQ(puts[1].object_url, "https://s3.test/storage/photos/k.png");
}

class S3UploadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    need_botocore();
    ASSERT_NO_FATAL_FAILURE(make_authority("s3.test"));
    peer_.emplace(dir_.path(), &authority_);
    ASSERT_FALSE(peer_->port().empty()) << peer_->log();
    places_.network = network("s3.test", peer_->port());
  }
  std::string endpoint() const { return "s3.test:" + peer_->port(); }

  std::optional<tvl_s3_testing::S3Peer> peer_;
  UploadPlaces places_;
};

TEST_F(S3UploadTest, ThePeerKeepsTheObjectAtTheAddressAnswered) {
  const struct {
    std::optional<bool> force_path_style;
    std::optional<std::string> public_base;
    std::string url_before_key;  // "" for the object's own address
  } cases[] = {
      // A bucket in front of the host would name no server: the object's
      // address is the one the upload reached, whatever forcePathStyle says.
      {std::nullopt, std::nullopt, ""},
      {false, std::nullopt, ""},
      {true, std::nullopt, ""},
      {false, "https://cdn.example/i/", "https://cdn.example/i/"},
  };
  const tvl_http::Client client;
  for (const auto& c : cases) {
    auto host = s3_record(endpoint());
    host.force_path_style = c.force_path_style;
    host.public_base_url = c.public_base;
    const auto result = upload_image("main", "main", png_.string(), host, places_);
    ASSERT_TRUE(result) << result.error() << "\n" << peer_->log();
    EXPECT_EQ(result->provider, "s3");
    if (!c.url_before_key.empty()) {
      EXPECT_EQ(result->url, c.url_before_key + result->key);
      continue;
    }
    EXPECT_EQ(result->url, "https://s3.test:" + peer_->port() + "/photos/" + result->key);
    tvl_http::Request get;
    get.url = result->url;
    get.resolve = places_.network.resolve;
    get.ca_file = places_.network.ca_file;
    const auto stored = client.send(get);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(stored->status, 200);
    EXPECT_EQ(stored->body, tvl_image_testing::png_bytes());
    EXPECT_EQ(stored->header("Content-Type"), "image/png");
  }
}

TEST_F(S3UploadTest, RefusalsAndSettings) {
  using Host = tvl_models::ImageHostConfig;
  const std::string signature_refused =
      "S3 upload failed (403 Forbidden): <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>"
      "SignatureDoesNotMatch</Code>";
  const struct {
    const char* name;
    std::function<void(Host&)> change;
    bool folder;  // a folder instead of the image: the file is never read
    std::string error_start;
  } cases[] = {
      {"a wrong secret", [](Host& h) { h.secret_access_key = "wrong"; }, false, signature_refused},
      {"another region", [](Host& h) { h.region = "us-east-1"; }, false, signature_refused},
      {"an unknown key", [](Host& h) { h.access_key_id = "AKIAOTHER"; }, false,
       "S3 upload failed (403 Forbidden): <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>"
       "InvalidAccessKeyId</Code>"},
      {"another bucket", [](Host& h) { h.bucket = "others"; }, false,
       "S3 upload failed (404 Not Found): <?xml version=\"1.0\" "
       "encoding=\"UTF-8\"?>\n<Error><Code>NoSuchBucket"},
      {"no endpoint, before the region", [](Host& h) { h.endpoint.reset(), h.region.reset(); },
       true, "S3 endpoint is required"},
      {"no region assumed", [](Host& h) { h.region = ""; }, true, "S3 region is required"},
      {"no bucket", [](Host& h) { h.bucket.reset(); }, true, "S3 bucket is required"},
      {"no access key", [](Host& h) { h.access_key_id.reset(); }, true,
       "S3 access key is required"},
      {"no secret", [](Host& h) { h.secret_access_key = ""; }, true, "S3 secret key is required"},
      {"then the file", [](Host&) {}, true, "Image path is not a file"},
      {"an endpoint of blanks", [](Host& h) { h.endpoint = "  "; }, false,
       "Image host URL is empty"},
      {"another scheme", [](Host& h) { h.endpoint = "ftp://s3.test"; }, false,
       "Image host URL must be http or https"},
      {"the key over plain http to another computer",
       [](Host& h) { h.endpoint = "http://s3.test"; }, false,
       "S3 endpoint must use https: credentials are not sent in clear over http"},
  };
  for (const auto& c : cases) {
    auto host = s3_record(endpoint());
    c.change(host);
    const auto result = upload_image(
        "main", "main", c.folder ? dir_.path().string() : png_.string(), host, places_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
    if (c.error_start.starts_with("S3 upload failed (")) {
      EXPECT_LE(result.error().size(), c.error_start.find("): ") + 3 + 500) << c.name;
    }
  }
  // The peer's refusal quotes botocore's canonical request and more: cut.
  auto wrong = s3_record(endpoint());
  wrong.secret_access_key = "wrong";
  EXPECT_EQ(upload_image("main", "main", png_.string(), wrong, places_).error().size(),
            std::string("S3 upload failed (403 Forbidden): ").size() + 500);
}

}  // namespace
}  // namespace tavrel_lib::image_host
