#include "tvl_http/url_origin.h"

#include <gtest/gtest.h>

namespace tvl_http {
namespace {

TEST(UrlOrigin, AbsoluteUrlsOnly) {
  auto upper = absolute_url_target("HTTPS://Console.Example.COM:8443/device?x=1");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->scheme, "https");
  EXPECT_EQ(upper->host, "Console.Example.COM");

  auto file = absolute_url_target("file:///etc/passwd");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->scheme, "file");
  EXPECT_EQ(file->host, "");

  for (const char* text :
       {"console.example.com/device", "", "https://", "not a url", "javascript:alert(1)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(absolute_url_target(text).has_value());
  }
}

TEST(UrlOrigin, MovesSchemeHostAndPortAndKeepsTheRest) {
  struct Case {
    const char* url;
    const char* origin;
    const char* moved;
  } cases[] = {
      {"https://admin.example/device?code=AB#top", "https://console.example",
       "https://console.example/device?code=AB#top"},
      {"https://admin.example:8443/a", "https://console.example", "https://console.example/a"},
      {"http://admin.example", "https://console.example", "https://console.example/"},
      {"https://user:pw@admin.example/p", "https://console.example:9000",
       "https://user:pw@console.example:9000/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto moved = with_origin(c.url, c.origin);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, c.moved);
  }
  EXPECT_FALSE(with_origin("no scheme/here", "https://console.example").has_value());
  EXPECT_FALSE(with_origin("https://admin.example/", "").has_value());
}

}  // namespace
}  // namespace tvl_http
