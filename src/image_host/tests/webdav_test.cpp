// The WebDAV host against real servers on 127.0.0.1 (Apache's mod_dav and
// rclone's), and against a scripted one for the answers a real server does
// not give on demand.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_http/client.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/scripted_http_server.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;
using tvl_models::ImageHostType;

class WebDavTest : public testing::Test {
 protected:
  WebDavTest() { std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes(); }

  static tvl_models::ImageHostConfig host(std::string endpoint, std::string username,
                                          std::string password) {
    tvl_models::ImageHostConfig record{.id = "dav", .name = "DAV", .type = ImageHostType::kWebdav};
    record.endpoint = std::move(endpoint);
    record.username = std::move(username);
    record.password = std::move(password);
    return record;
  }

  tvl_testing::TempDir dir_;
  fs::path png_ = dir_ / "Screen Shot.png";
};

TEST_F(WebDavTest, TheSettingsAreCheckedBeforeTheFileAndCredentialsNeverTravelInClear) {
  const fs::path folder = dir_.path();
  auto no_password = host("https://dav.example", "me", "");
  no_password.password.reset();
  const struct {
    const char* name;
    tvl_models::ImageHostConfig record;
    fs::path path;
    std::string error;
  } cases[] = {
      {"no endpoint", host("", "me", "pw"), folder, "WebDAV endpoint is required"},
      {"no user", host("https://dav.example", "", "pw"), folder, "WebDAV username is required"},
      {"no password, for a folder too", no_password, folder, "WebDAV password is required"},
      {"a blank endpoint, after the file", host(" \t", "me", "pw"), png_,
       "Image host URL is empty"},
      {"the folder is refused by the preparation", host("https://dav.example", "me", ""), folder,
       "Image path is not a file"},
      {"plain http to another computer", host("http://dav.example/files", "me", "pw"), png_,
       "WebDAV endpoint must use https: credentials are not sent in clear over http"},
  };
  for (const auto& c : cases) {
    const auto result = upload_to_webdav(c.record, c.path);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Which requests go where, and how each answer ends the upload.
TEST_F(WebDavTest, FoldersThenTheFileAndEachAnswerAsTheHostReadsIt) {
  struct Case {
    const char* name;
    std::string endpoint_path;  // after the server's address
    std::optional<std::string> base_path;
    std::string password;
    int folder_status;
    int put_status;
    std::vector<std::string> targets;  // method and target of each request
    std::string error;                 // empty: uploaded
  };
  const std::string long_body = std::string(498, 'a') + "éé" + "cut";
  const std::vector<Case> cases = {
      {"three folders then the file",
       "/dav/",
       std::nullopt,
       "pw",
       201,
       201,
       {"MKCOL /dav/tavrel", "MKCOL /dav/tavrel/YYYY", "MKCOL /dav/tavrel/YYYY/MM",
        "PUT /dav/tavrel/YYYY/MM/FILE"},
       ""},
      {"trailing slashes and folders there already",
       "/dav///",
       std::nullopt,
       "pw",
       405,
       204,
       {"MKCOL /dav/tavrel", "MKCOL /dav/tavrel/YYYY", "MKCOL /dav/tavrel/YYYY/MM",
        "PUT /dav/tavrel/YYYY/MM/FILE"},
       ""},
      {"a key of one segment: only the file", "", "/", "pw", 201, 201, {"PUT /FILE"}, ""},
      {"a segment that needs encoding",
       "",
       "Café Menu/{{mm}}",
       "pw",
       201,
       200,
       {"MKCOL /Caf--Menu", "MKCOL /Caf--Menu/MM", "PUT /Caf--Menu/MM/FILE"},
       ""},
      {"an empty password", "", "/", "", 201, 201, {"PUT /FILE"}, ""},
      {"a redirect is not followed",
       "",
       "a",
       "pw",
       301,
       201,
       {"MKCOL /a"},
       "WebDAV create folder failed (301 Moved Permanently): moved"},
      {"a conflict stops before the file",
       "",
       "a/b",
       "pw",
       409,
       201,
       {"MKCOL /a"},
       "WebDAV create folder failed (409 Conflict): moved"},
      {"a locked file",
       "",
       "/",
       "pw",
       201,
       423,
       {"PUT /FILE"},
       "WebDAV upload failed (423 Locked): " + long_body.substr(0, 502)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int folder_status = c.folder_status;
    const int put_status = c.put_status;
    tvl_testing::ScriptedHttpServer server([&](const tvl_testing::ScriptedRequest& request) {
      if (request.method == "MKCOL")
        return tvl_testing::ScriptedAnswer{.status = folder_status, .body = "moved"};
      return tvl_testing::ScriptedAnswer{.status = put_status, .body = long_body};
    });
    auto record = host(server.url(c.endpoint_path), "me", c.password);
    record.base_path = c.base_path;
    const auto result = upload_to_webdav(record, png_);

    const auto requests = server.requests();
    std::vector<std::string> seen;
    for (const auto& request : requests) seen.push_back(request.method + " " + request.target);
    ASSERT_EQ(seen.size(), c.targets.size()) << testing::PrintToString(seen);
    // The key's date and file part are the upload's own; a failed upload
    // tells no key, so its file part is not compared.
    const auto expand = [&](std::string want) {
      if (!result) return want;
      const std::string& key = result->key;
      const auto last = key.rfind('/');
      const auto put = [&](std::string_view mark, const std::string& value) {
        if (const auto at = want.find(mark); at != std::string::npos)
          want.replace(at, mark.size(), value);
      };
      put("FILE", key.substr(last + 1));
      if (last != std::string::npos && last >= 2) put("/MM", "/" + key.substr(last - 2, 2));
      if (key.size() > 11) put("YYYY", key.substr(7, 4));
      return want;
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const std::string want = expand(c.targets[i]);
      if (want.ends_with("FILE")) {
        EXPECT_TRUE(seen[i].starts_with(want.substr(0, want.size() - 4))) << seen[i];
      } else {
        EXPECT_EQ(seen[i], want);
      }
      EXPECT_EQ(requests[i].header("Authorization"), "Basic " + base64("me:" + c.password));
    }
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(requests.back().header("Content-Type"), "image/png");
      EXPECT_EQ(requests.back().body, tvl_image_testing::png_bytes());
      // The reply's address is the one written to.
      EXPECT_EQ(result->url, server.url(requests.back().target));
      EXPECT_EQ(result->provider, "webdav");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(WebDavTest, NoServerIsATransportFailure) {
  const auto port = tvl_testing::free_loopback_port();
  auto record = host("http://127.0.0.1:" + std::to_string(port), "me", "pw");
  const auto folders = upload_to_webdav(record, png_);
  ASSERT_FALSE(folders);
  EXPECT_TRUE(folders.error().starts_with("WebDAV create folder failed: ")) << folders.error();
  record.base_path = "/";
  const auto file = upload_to_webdav(record, png_);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("WebDAV upload failed: ")) << file.error();
}

TEST_F(WebDavTest, ApacheKeepsTheFileInItsFoldersAndASecondUploadFindsThemThere) {
  tvl_testing::ApacheDav apache;
  std::string error;
  ASSERT_TRUE(apache.start(error)) << error;
  auto record = host(apache.url("/"), apache.username(), apache.password());
  record.public_base_url = "https://img.example/pub/";

  for (int round = 0; round < 2; ++round) {
    const auto result = upload_to_webdav(record, png_);
    ASSERT_TRUE(result) << result.error() << "\n" << apache.error_log();
    EXPECT_EQ(tvl_testing::read_file(apache.root() / result->key), tvl_image_testing::png_bytes());
    EXPECT_EQ(result->url, "https://img.example/pub/" + result->key);
  }

  // An endpoint whose own folder is missing: Apache's 409 ends the upload
  // at the first folder, with its page in the text, and no PUT follows.
  auto missing = record;
  missing.endpoint = apache.url("/no-such-folder/");
  const auto conflict = upload_to_webdav(missing, png_);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().starts_with("WebDAV create folder failed (409 Conflict): "))
      << conflict.error();
  EXPECT_FALSE(fs::exists(apache.root() / "no-such-folder"));

  // A wrong password.
  auto wrong = host(apache.url(), apache.username(), "not it");
  wrong.base_path = "/";
  const auto refused = upload_to_webdav(wrong, png_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("WebDAV upload failed (401 Unauthorized): "))
      << refused.error();
}

TEST_F(WebDavTest, RcloneKeepsTheFileToo) {
  if (std::system("command -v rclone >/dev/null") != 0)
    GTEST_FAIL() << "rclone is missing: run scripts/install-deps.sh";
  const tvl_testing::TempDir served;
  const auto port = tvl_testing::free_loopback_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  tvl_testing::ChildProcess rclone(
      {"rclone", "serve", "webdav", served.path().string(), "--addr", address, "--user", "me",
       "--pass", "pa:ss word", "--config", "/dev/null"},
      {.output_file = (dir_ / "rclone.log").string()});
  // Up once it answers.
  const tvl_http::Client client;
  for (int i = 0; i < 200; ++i) {
    tvl_http::Request probe;
    probe.method = "OPTIONS";
    probe.url = "http://" + address + "/";
    if (client.send(probe)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto result = upload_to_webdav(host("http://" + address, "me", "pa:ss word"), png_);
  ASSERT_TRUE(result) << result.error() << "\n" << tvl_testing::read_file(dir_ / "rclone.log");
  EXPECT_EQ(tvl_testing::read_file(served.path() / result->key), tvl_image_testing::png_bytes());
  EXPECT_EQ(result->url, "http://" + address + "/" + result->key);
}

}  // namespace
}  // namespace tavrel_lib::image_host
