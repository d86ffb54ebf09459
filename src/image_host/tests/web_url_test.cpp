// Addresses read as a browser reads them: every case of the table is also
// given to Node's `new URL()`, and both must agree on the written form or
// on the refusal.

#include "tavrel_lib/image_host/web_url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tvl_testing/child_process.h"
#include "tvl_testing/temp_dir.h"

namespace {

using tavrel_lib::image_host::ensure_http_url;
using tavrel_lib::image_host::parse_web_url;

// Cases a typed endpoint meets: letter case, ports, IPv4 in any base,
// IPv6, international names, user and password, dot segments, what each
// part percent-encodes, and what no browser takes.
const std::vector<std::string> kAddresses = {
    "https://Example.COM",
    "HTTPS://H",
    "http://example.com:80/a",
    "https://example.com:443",
    "https://example.com:80/",
    "https://dav.example.com:8443/remote.php/dav/",
    "http://example.com:0080/x",
    "http://example.com:",
    "http://example.com:65535",
    "http://example.com:65536",
    "http://example.com:12a",
    "http://h:80:80",
    "http://0x7f.1",
    "http://0177.0.0.1",
    "http://4294967295",
    "http://4294967296",
    "http://1.2.3",
    "http://1.2.3.4.",
    "http://1.2.3.4.5",
    "http://1.2.3.256",
    "http://09.1",
    "http://foo.0x",
    "http://foo.09",
    "http://1.2.3.example",
    "http://[::1]:8080/",
    "http://[0:0:0:0:0:0:0:1]",
    "http://[1:0:0:2:0:0:0:3]",
    "http://[1:0:0:0:2:0:0:3]",
    "http://[2001:DB8::0:1]",
    "http://[::ffff:127.0.0.1]",
    "http://[1::2::3]",
    "http://[::1",
    "http://[::1]x",
    "http://[1:2:3:4:5:6:7:8:9]",
    "http://[::1.2.3.04]",
    "http://Bücher.de/ä?ä=ö#ü",
    "https://faß.de",
    "http://例え.テスト/パス",
    "http://xn--bcher-kva.de",
    "http://ex%41mple.com",
    "http://exa mple.com",
    "http://exa%20mple.com",
    "http://h_/",
    "http://h^/",
    "http://a/b/../c/./d",
    "http://h/%2e%2E/x",
    "http://h/a/..",
    "http://h/a/.",
    "http://h/a/...",
    "http://h/a/%2e/b",
    "http:\\\\h\\a\\b",
    "http:h/a",
    "http:///h/a",
    "http://u:p@h",
    "http://u@v:p:q@h",
    "http://:p@h",
    "http://u:@h",
    "http://@h",
    "http://u@",
    "http://h/a b\"<>`{}|^",
    "http://h/?a b'\"<>`{}#f `<>\"",
    "http://h/%zz/%41",
    " \t https://h/a\nb \r\n",
    "https://h/#",
    "https://h/?",
    "http://user name:pa ss@h",
    "http://h/\x7f",
};

// Node's written form of each address, or null where it throws.
std::vector<nlohmann::json> node_answers(const std::vector<std::string>& addresses) {
  const tvl_testing::TempDir dir;
  const auto in = dir.path() / "in.json";
  const auto out = dir.path() / "out.json";
  std::ofstream(in) << nlohmann::json(addresses).dump();
  const std::string script =
      "const fs = require('fs');"
      "const list = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));"
      "const hrefs = list.map(a => { try { const u = new URL(a);"
      "  return (u.protocol === 'http:' || u.protocol === 'https:') ? u.href : null; } catch { "
      "return null; } });"
      "fs.writeFileSync(process.argv[2], JSON.stringify(hrefs));";
  tvl_testing::ChildProcess node({"node", "-e", script, in.string(), out.string()});
  const auto code = node.wait_for(std::chrono::seconds(30));
  if (!code || *code != 0) return {};
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str()).get<std::vector<nlohmann::json>>();
}

TEST(WebUrl, EveryAddressIsWrittenOrRefusedAsABrowserDoes) {
  const auto expected = node_answers(kAddresses);
  ASSERT_EQ(expected.size(), kAddresses.size()) << "node did not answer";
  int refused = 0;
  for (std::size_t i = 0; i < kAddresses.size(); ++i) {
    const auto ours = parse_web_url(kAddresses[i]);
    if (expected[i].is_null()) {
      ++refused;
      EXPECT_FALSE(ours.has_value()) << kAddresses[i] << " gave " << ours->href();
    } else {
      ASSERT_TRUE(ours.has_value()) << kAddresses[i] << ": " << ours.error();
      EXPECT_EQ(ours->href(), expected[i].get<std::string>()) << kAddresses[i];
    }
  }
  // The table holds both kinds.
  EXPECT_GT(refused, 10);
}

TEST(WebUrl, AHostRecordsEndpointGetsTheRecordsTexts) {
  struct Case {
    std::string endpoint;
    std::string expected;  // the address, or the refusal
  };
  const std::vector<Case> cases = {
      {"dav.example.com/remote.php/dav/", "https://dav.example.com/remote.php/dav/"},
      {"HTTP://Dav.Example.com", "http://dav.example.com/"},
      {"  https://h:8443  ", "https://h:8443/"},
      {"\u3000\u00a0https://h\u2003", "https://h/"},
      {"user:secret@h", "https://user:secret@h/"},
      {"", "Image host URL is empty"},
      {" \t\u3000 ", "Image host URL is empty"},
      {"ftp://h", "Image host URL must be http or https"},
      {"webdav://h", "Image host URL must be http or https"},
      {"https://exa mple.com", "Invalid image host URL: invalid domain character"},
      {"https://h:99999", "Invalid image host URL: invalid port number"},
      {"https://[::1", "Invalid image host URL: invalid IPv6 address"},
      {"https://1.2.3.999", "Invalid image host URL: invalid IPv4 address"},
      {"https://", "Invalid image host URL: empty host"},
  };
  for (const auto& c : cases) {
    const auto got = ensure_http_url(c.endpoint);
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.endpoint;
  }
}

}  // namespace
