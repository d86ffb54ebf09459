// The texts, addresses and signatures the image hosts share, against the
// standards' own examples where there are some.
#include <gtest/gtest.h>

#include <chrono>

#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"

namespace tavrel_lib::image_host {
namespace {

using namespace std::chrono;

std::string bytes_of(std::size_t n, char c) { return std::string(n, c); }

TEST(Signing, MacsAndDigestsMatchTheStandardsExamples) {
  const std::string block_key = "Test Using Larger Than Block-Size Key - Hash Key First";
  const struct {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"RFC 2202 case 1", to_hex(hmac_sha1(bytes_of(20, '\x0b'), "Hi There")),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"RFC 2202 case 2", to_hex(hmac_sha1("Jefe", "what do ya want for nothing?")),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"RFC 2202 case 6, a key past the block", to_hex(hmac_sha1(bytes_of(80, '\xaa'), block_key)),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"RFC 4231 case 1", to_hex(hmac_sha256(bytes_of(20, '\x0b'), "Hi There")),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 6, a key past the block", to_hex(hmac_sha256(bytes_of(131, '\xaa'), block_key)),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"SHA-256 of abc", sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"MD5 of nothing", md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"URL-safe base64", urlsafe_base64_no_pad("\xfb\xff"), "-_8"},
      {"URL-safe base64 of three bytes", urlsafe_base64_no_pad("abc"), "YWJj"},
      {"hex of nothing", to_hex(""), ""},
      {"an RFC 1123 date", to_rfc1123_date(sys_days{2025y / December / 9} + 8h + 5min + 3s),
       "Tue, 09 Dec 2025 08:05:03 GMT"},
      {"a digest given as the password", upyun_operator_password(" 0123456789ABCDEF0123456789abcdef\xE3\x80\x80"),
       "0123456789abcdef0123456789abcdef"},
      {"a password hashed", upyun_operator_password("\tsecret "), "5ebe2294ecd0e0f08eab7690d2a6ee69"},
      {"31 hexadecimal digits hashed", upyun_operator_password(std::string(31, 'a')),
       "3b0845db57c200be6052466f87b2198a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ProviderTexts, RefusalsAndAnswersReadAsTheHostsWriteThem) {
  EXPECT_EQ(deny_plugin_origin("main", "main"), std::nullopt);
  for (const char* view : {"plugin_content", "plugin_content_only", "search_plugin_content", "plugin_content_only_wv"}) {
    EXPECT_EQ(deny_plugin_origin(view, "main").value_or(""), "Image host upload is not available in plugin windows");
    EXPECT_EQ(deny_plugin_origin("search", view).value_or(""), "Image host upload is not available in plugin windows");
  }
  EXPECT_EQ(deny_plugin_origin("Plugin_Content", "main"), std::nullopt);

  std::string long_body;
  for (int i = 0; i < 600; ++i) long_body += "é";
  EXPECT_EQ(http_error_body(413, long_body), "(413 Content Too Large): " + long_body.substr(0, 1000));
  EXPECT_EQ(http_error_body(404, ""), "(404 Not Found): ");
  EXPECT_EQ(http_error_body(299, "x"), "(299 <unknown status code>): x");
}

TEST(ProviderAddresses, PathsAndLinksAreJoinedAsWritten) {
  EXPECT_EQ(join_uri_path({"/base/", "my-bucket", "a//b.png"}), "/base/my-bucket/a/b.png");
  EXPECT_EQ(join_uri_path({"", "/", "//"}), "/");
  EXPECT_EQ(join_uri_path({"a/../b"}), "/a/../b");
  EXPECT_EQ(join_public_url("https://cdn.example//", "//a b.png"), "https://cdn.example/a b.png");
  EXPECT_EQ(join_public_url("", "a.png"), "/a.png");

  tvl_models::ImageHostConfig host{.id = "h", .name = "Host"};
  EXPECT_EQ(resolve_public_url(host, "a/b.png", std::nullopt), "a/b.png");
  EXPECT_EQ(resolve_public_url(host, "a/b.png", "https://store/a/b.png"), "https://store/a/b.png");
  host.public_base_url = "";
  EXPECT_EQ(resolve_public_url(host, "/a/b.png", "https://store/a/b.png"), "/a/b.png");
  host.public_base_url = " https://img.example/ ";
  EXPECT_EQ(resolve_public_url(host, "a.png", std::nullopt), " https://img.example/ /a.png");

  EXPECT_EQ(file_url_from_path("/tmp/a b/#x%?.png"), "file:///tmp/a%20b/%23x%25%3F.png");
  EXPECT_EQ(file_url_from_path("/srv/Café/\x7f\"{}`<>\\.png"), "file:///srv/Caf%C3%A9/%7F%22%7B%7D%60%3C%3E%5C.png");
  EXPECT_EQ(file_url_from_path("/"), "file:///");
  EXPECT_EQ(file_url_from_path("pictures/a b.png"), "file://pictures/a b.png");

  const struct {
    std::optional<std::string> value;
    std::string want;
  } names[] = {
      {" octo-cat_1.x\t", "octo-cat_1.x"}, {std::nullopt, "GitHub owner is required"},
      {" ", "GitHub owner is required"},   {"a/b", "Invalid GitHub owner"},
      {"a..b", "Invalid GitHub owner"},    {"ünï", "Invalid GitHub owner"},
      {std::string("a\0b", 3), "Invalid GitHub owner"},
  };
  for (const auto& c : names) {
    const auto got = github_repo_component(c.value, "owner");
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.value.value_or("(none)");
  }
  EXPECT_EQ(github_repo_component("", "repo").error(), "GitHub repo is required");
}

}  // namespace
}  // namespace tavrel_lib::image_host
