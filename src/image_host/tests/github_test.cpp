// The GitHub host against a stand-in of the contents API: api.github.com
// served on 127.0.0.1 over TLS, checking the PUT's path, headers and body,
// answering as GitHub does (201 with the new file, 422 and its text).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../src/github_request.h"
#include "service_fake.h"
#include "tavrel_lib/image_host/github.h"
#include "tavrel_lib/image_host/signing.h"
#include "tvl_image_testing/pictures.h"

namespace tavrel_lib::image_host {
namespace {

using fakes::HostedServiceTest;
using fakes::StoredAnswer;

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class GithubTest : public HostedServiceTest {
 protected:
  GithubTest() : HostedServiceTest("api.github.com", "Screen Shot.png") {
    network_.github_api = "https://" + reach("api.github.com");
  }
  static tvl_models::ImageHostConfig record() {
    tvl_models::ImageHostConfig host{.id = "g", .name = "G"};  // no type: GitHub
    host.owner = " me ";
    host.repo = "pics.v2";
    host.token = "tok en";
    return host;
  }
};

TEST_F(GithubTest, TheCommandCreatesTheFileWithOnePut) {
  service_.answer({201, R"({"content":{"download_url":"https://raw.example/me/a.png"},"commit":{}})"});
  const auto result = upload_image("main", "main", png_.string(), record(), {.network = network_});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->url, "https://raw.example/me/a.png");
  EXPECT_EQ(result->provider, "github");
  EXPECT_EQ(result->mime, "image/png");

  ASSERT_EQ(service_.requests().size(), 1u);
  const auto sent = service_.last();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/repos/me/pics.v2/contents/" + result->key);
  EXPECT_EQ(sent.get_header_value("User-Agent"), "Tavrel");
  EXPECT_EQ(sent.get_header_value("Accept"), "application/vnd.github+json");
  EXPECT_EQ(sent.get_header_value("Authorization"), "Bearer tok en");
  EXPECT_EQ(sent.get_header_value("Content-Type"), "application/json");
  const std::string content = base64(tvl_image_testing::png_bytes());
  EXPECT_EQ(sent.body, R"({"branch":"main","content":")" + content + R"(","message":"Upload Screen Shot.png"})");

  // The headers leave in the API's documented order.
  const auto request = github_request(network_, "me", "p", "t", "k", "");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Accept", "Authorization", "Content-Type"}));
}

TEST_F(GithubTest, TheAddressIsChosenInItsOrder) {
  const std::string created = R"({"content":{"download_url":"https://dl.example/f.png"}})";
  const std::string refusal = "\xC3\xA9" + std::string(600, 'x');  // two bytes, one character
  const struct {
    const char* name;
    std::optional<std::string> cdn, public_base, branch;
    StoredAnswer answer;
    std::string expected;  // "{key}" stands for the object key
  } cases[] = {
      {"the download address", {}, {}, {}, {201, created}, "https://dl.example/f.png"},
      {"a CDN base, the answer not read", "https://cdn.example/gh/", {}, {}, {200, created},
       "https://cdn.example/gh/{key}"},
      {"an empty CDN base", "", {}, {}, {201, created}, "/{key}"},
      {"a public base over the CDN", "https://cdn.example", "https://img.example//", {}, {201, created},
       "https://img.example/{key}"},
      {"a public base over the download address", {}, "https://img.example", {}, {201, created},
       "https://img.example/{key}"},
      {"no content: the raw address", {}, {}, {}, {201, R"({"content":null})"},
       "https://raw.githubusercontent.com/me/pics.v2/main/{key}"},
      {"a branch kept as written", {}, {}, " dev/x ", {201, R"({"content":{}})"},
       "https://raw.githubusercontent.com/me/pics.v2/ dev/x /{key}"},
      {"a 2xx that is no JSON", "https://cdn.example", {}, {}, {201, ""},
       "Read GitHub response failed: [json.exception.parse_error.101] parse error at line 1, column 1: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"a refusal cut at 500 characters", {}, {}, {}, {422, refusal},
       "GitHub upload failed (422 Unprocessable Content): " + refusal.substr(0, 501)},
      {"a redirect is not followed", {}, {}, {}, {307, "", network_.github_api + "/elsewhere"},
       "GitHub upload failed (307 Temporary Redirect): "},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto host = record();
    host.cdn_base_url = c.cdn;
    host.public_base_url = c.public_base;
    host.branch = c.branch;
    service_.answer(c.answer);
    const auto result = upload_to_github(host, png_, network_);
    const std::string key = result ? result->key : "";
    EXPECT_EQ(result ? result->url : result.error(), replaced(c.expected, "{key}", key)) << c.name;
    EXPECT_EQ(service_.requests().size(), ++sent) << c.name;
    const auto body = nlohmann::json::parse(service_.last().body);
    EXPECT_EQ(body["branch"], c.branch.value_or("main")) << c.name;
  }
}

TEST_F(GithubTest, SettingsAreCheckedBeforeTheFileIsRead) {
  const struct {
    const char* name;
    std::optional<std::string> owner, repo, token, branch;
    std::string expected;
  } cases[] = {
      {"no owner, no repo", {}, {}, {}, {}, "GitHub owner is required"},
      {"an owner of blanks", " \t", "r", "t", {}, "GitHub owner is required"},
      {"an owner with a slash", "me/you", "r", "t", {}, "Invalid GitHub owner"},
      {"an owner with a blank inside", "m e", "r", "t", {}, "Invalid GitHub owner"},
      {"a parent step", "..", "r", "t", {}, "Invalid GitHub owner"},
      {"a letter beyond ASCII", "m\xC3\xA9", "r", "t", {}, "Invalid GitHub owner"},
      {"no repo", "me", {}, "t", {}, "GitHub repo is required"},
      {"a repo with a backslash", "me", "a\\b", "t", {}, "Invalid GitHub repo"},
      {"no token", "me", "r", {}, {}, "GitHub token is required"},
      {"an empty token", "me", "r", "", {}, "GitHub token is required"},
      {"a NUL in the branch", "me", "r", "t", std::string("a\0b", 3), "Invalid GitHub branch"},
      {"then the file", "me", "r", "t", "", "Image path is not a file"},
  };
  for (const auto& c : cases) {
    tvl_models::ImageHostConfig host{.id = "g", .name = "G"};
    host.owner = c.owner;
    host.repo = c.repo;
    host.token = c.token;
    host.branch = c.branch;
    EXPECT_EQ(upload_to_github(host, dir_.path(), network_).error(), c.expected) << c.name;
  }
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace tavrel_lib::image_host
