// The UPYUN host against a stand-in of its REST interface
// (v0.api.upyun.com on 127.0.0.1 over TLS): the PUT's path, its Basic
// authentication with the password's MD5, the Date and the Content-MD5,
// with known answers from md5sum and openssl.

#include <gtest/gtest.h>

#include <regex>

#include "service_fake.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upyun.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using fakes::HostedServiceTest;
using fakes::tool_output;

class UpyunTest : public HostedServiceTest {
 protected:
  UpyunTest() : HostedServiceTest("v0.api.upyun.com", "cat.png") {
    network_.upyun_api = reach("v0.api.upyun.com");
  }
  static tvl_models::ImageHostConfig record() {
    tvl_models::ImageHostConfig host{.id = "u", .name = "U", .type = tvl_models::ImageHostType::kUpyun};
    host.bucket = "my/svc";
    host.operator_name = "op";
    host.password = " pass word\t";
    return host;
  }
  // The Authorization UPYUN expects for `digest` as the operator's password.
  std::string basic(const std::string& digest) {
    return "Basic " + tool_output(dir_.path(), "printf %s 'op:" + digest + "' | base64 -w0");
  }
};

TEST_F(UpyunTest, TheCommandPutsTheImageAsTheOperator) {
  service_.answer({200, "any body at all"});
  const auto result = upload_image("main", "main", png_.string(), record(), {.network = network_});
  ASSERT_TRUE(result) << result.error();
  const std::string address = "https://" + network_.upyun_api + "/my%2Fsvc/" + result->key;
  EXPECT_EQ(result->url, address);
  EXPECT_EQ(result->provider, "upyun");

  ASSERT_EQ(service_.requests().size(), 1u);
  const auto sent = service_.last();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/my%2Fsvc/" + result->key);
  const std::string digest = tool_output(dir_.path(), "printf %s 'pass word' | md5sum | cut -c1-32");
  EXPECT_EQ(sent.get_header_value("Authorization"), basic(digest));
  EXPECT_EQ(sent.get_header_value("Content-MD5"),
            tool_output(dir_.path(), "openssl dgst -md5 -binary '" + png_.string() + "' | base64"));
  EXPECT_EQ(sent.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(sent.body, tvl_image_testing::png_bytes());
  const std::string date = sent.get_header_value("Date");
  EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                "20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
      << date;
  // The moment of the upload, as date(1) reads it back.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto stamped = std::stoll(tool_output(dir_.path(), "LC_ALL=C date -u -d '" + date + "' +%s"));
  EXPECT_LE(stamped, now);
  EXPECT_GE(stamped, now - 5);
}

TEST_F(UpyunTest, ThePasswordIsTakenAsItsDigest) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const struct {
    const char* name;
    std::string password;
    std::string digest;  // the known answer
  } cases[] = {
      {"32 hexadecimal digits, lowered", " " + upper + " ", "0123456789abcdef0123456789abcdef"},
      {"31 digits, hashed", upper.substr(1), tool_output(dir_.path(), "printf %s '" + upper.substr(1) + "' | md5sum | cut -c1-32")},
      {"a password, hashed", "secret", tool_output(dir_.path(), "printf secret | md5sum | cut -c1-32")},
  };
  for (const auto& c : cases) {
    auto host = record();
    host.password = c.password;
    ASSERT_TRUE(upload_to_upyun(host, png_, network_)) << c.name;
    EXPECT_EQ(service_.last().get_header_value("Authorization"), basic(c.digest)) << c.name;
  }
}

TEST_F(UpyunTest, EndpointsAndRefusals) {
  auto with = [](auto change) {
    auto host = record();
    change(host);
    return host;
  };
  const std::string page = "\xE2\x82\xAC" + std::string(700, 'p');
  const std::string base = "https://v0.api.upyun.com:" + std::to_string(service_.port());
  const fakes::UploadCase cases[] = {
      {"no service name first", with([](auto& h) { h.bucket.reset(); h.operator_name.reset(); h.password.reset(); }),
       200, "Upyun service name is required", false, true},
      {"no operator", with([](auto& h) { h.operator_name = ""; }), 200, "Upyun operator is required", false, true},
      {"no password", with([](auto& h) { h.password.reset(); }), 200, "Upyun password is required", false, true},
      {"an empty endpoint", with([](auto& h) { h.endpoint = ""; }), 200, "Image host URL is empty", false},
      {"plain http to another computer", with([](auto& h) { h.endpoint = "http://files.example.com"; }), 200,
       "Upyun endpoint must use https: credentials are not sent in clear over http", false},
      {"an endpoint with slashes", with([&](auto& h) { h.endpoint = base + "//"; }), 201, base + "/my%2Fsvc/tavrel/",
       true},
      {"a public base", with([](auto& h) { h.public_base_url = "https://img.example/"; }), 200,
       "https://img.example/tavrel/", true},
      {"a refusal cut at 500 characters", record(), 403,
       "Upyun upload failed (403 Forbidden): " + page.substr(0, 502), true},
  };
  check_cases(upload_to_upyun, cases, page);
}

}  // namespace
}  // namespace tavrel_lib::image_host
