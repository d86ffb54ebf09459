#include "tvl_sync/webdav_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl_sync {
namespace {

using Kind = SyncError::Kind;

TEST(WebDavClientCreate, CredentialsTravelOverHttpsOrToThisMachineOnly) {
  const std::string refused = "Invalid URL: WebDAV over plain HTTP is only allowed to this machine; use https";
  struct Case {
    const char* url;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", "Invalid URL: URL is empty"},
      {"https://dav.example.com/remote.php/dav", ""},
      {"HTTPS://dav.example.com", ""},
      {"http://127.0.0.1:8080/dav", ""},
      {"http://127.5.6.7/", ""},
      {"http://localhost:8080", ""},
      {"http://LocalHost/", ""},
      {"http://[::1]:8080/dav", ""},
      {"http://dav.example.com/dav", refused},
      {"HTTP://dav.example.com/dav", refused},
      {"http://192.168.1.10:5005", refused},
      // The HTTP client would take these as http:// to the host they name.
      {"dav.example.com/dav", refused},
      {"dav.example.com:8080", refused},
      // Credentials in the address and look-alike hosts name another machine.
      {"http://127.0.0.1@dav.example.com/", refused},
      {"http://localhost.dav.example.com/", refused},
      {"http://127.0.0.1.dav.example.com/", refused},
      {"http://[::2]/", refused},
      // Not a URL: made, and its first request fails (below).
      {"///", ""},
  };
  for (const auto& c : cases) {
    const auto client = WebDavClient::create(c.url, "user", "pw");
    if (c.error.empty()) {
      EXPECT_TRUE(client.has_value()) << c.url << ": " << client.error().text();
    } else {
      ASSERT_FALSE(client.has_value()) << c.url;
      EXPECT_EQ(client.error().text(), c.error) << c.url;
    }
  }
}

TEST(WebDavClientCreate, TheBaseLosesItsTrailingSlashesAndPathsTheirLeadingOnes) {
  const auto client = WebDavClient::create("https://dav.example.com/dav///", "u", "p").value();
  EXPECT_EQ(client.base_url(), "https://dav.example.com/dav");
  EXPECT_EQ(client.build_url("/tavrel/tavrel.json"), "https://dav.example.com/dav/tavrel/tavrel.json");
  EXPECT_EQ(client.build_url("tavrel/tavrel.json"), "https://dav.example.com/dav/tavrel/tavrel.json");
  EXPECT_EQ(client.build_url(""), "https://dav.example.com/dav");
  EXPECT_EQ(client.build_url("///"), "https://dav.example.com/dav");
  // Nothing is escaped or collapsed here: the HTTP client parses the URL.
  EXPECT_EQ(client.build_url("a//b c"), "https://dav.example.com/dav/a//b c");
  EXPECT_EQ(WebDavClient::create("///", "u", "p")->base_url(), "");
}

TEST(WebDavClientCreate, BasicCredentialsFromTheStart) {
  struct Case {
    const char* user;
    const char* password;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"alice", "secret", "Basic YWxpY2U6c2VjcmV0"},
      {"", "", "Basic Og=="},
      {"ü", "p:w", "Basic w7w6cDp3"},
  };
  for (const auto& c : cases) {
    const auto headers = WebDavClient::create("https://h", c.user, c.password)->default_headers();
    EXPECT_EQ(headers, (tvl_http::Headers{{"Authorization", c.header}})) << c.user;
  }
}

TEST(WebDavClientRequests, AnAddressOfSlashesFailsAtItsRequestsAsHttp) {
  const auto client = WebDavClient::create("///", "u", "p").value();
  const auto tested = client.test_connection();
  ASSERT_FALSE(tested.has_value());
  EXPECT_EQ(tested.error().kind, Kind::Http);
  EXPECT_TRUE(client.create_directory("a/b").has_value());
  EXPECT_EQ(client.download_file("tavrel/tavrel.json").error().kind, Kind::Http);
}

}  // namespace
}  // namespace tvl_sync
