// A person keeps their screenshots in an S3 bucket of their own server: the
// server's address on this computer, the bucket, the region and the key
// pair typed into the hosts form, the host made the default, a region taken
// with the capture key and uploaded from the overlay. The server (the S3
// peer of the image hosts' tests, botocore checking every request's
// signature) holds the picture the program saved, byte for byte, at the
// link on the clipboard. Then the host is edited to put the pictures in a
// folder, its keys left blind and kept, and the next upload lands there.
// The secret is nowhere in what the program printed.
#include "upload_person.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "s3_peer.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;
using tvl_s3_testing::kS3AccessKey;
using tvl_s3_testing::kS3Bucket;
using tvl_s3_testing::kS3Region;
using tvl_s3_testing::kS3Secret;

// What a browser given `url` gets: the body, or nothing on another status.
std::optional<std::string> fetched(const fs::path& dir, const std::string& url) {
  const fs::path body = dir / "fetched";
  tvl_testing::ChildProcess curl({"curl", "-s", "-f", "-o", body.string(), url});
  if (curl.wait_for(30s) != 0) return std::nullopt;
  return tvl_testing::read_file(body);
}

// The capture the program wrote before uploading it, named by its log line.
std::optional<fs::path> saved_capture(const std::string& output) {
  static constexpr std::string_view kSaved = "Temp screenshot saved to: ";
  const auto at = output.rfind(kSaved);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + kSaved.size();
  return fs::path(output.substr(from, output.find('\n', from) - from));
}

TEST_F(UploadPerson, UploadToS3) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_s3_testing::have_botocore()) << "python3-botocore is missing: run scripts/install-deps.sh";
  const fs::path peer_dir = dir().path() / "s3";
  fs::create_directories(peer_dir);
  const tvl_s3_testing::S3Peer peer(peer_dir);
  ASSERT_FALSE(peer.port().empty()) << peer.log();
  const std::string endpoint = "http://127.0.0.1:" + peer.port();
  start();

  ::Window settings = images_page();
  ASSERT_NE(settings, 0u);
  ASSERT_NO_FATAL_FAILURE(add_host(settings, "Own bucket", 6, "S3",
                                   {{"Access key id", kS3AccessKey},
                                    {"Secret access key", kS3Secret},
                                    {"Bucket", kS3Bucket},
                                    {"Region", kS3Region},
                                    {"Endpoint", endpoint}}));
  ASSERT_NO_FATAL_FAILURE(choose(settings, "Upload pictures to", 1, "Own bucket"));
  screenshot(settings, "upload-s3-host");

  // The server gives back at `link` what the program saved and sent,
  // nothing re-encoded, under the name of the file the capture went to.
  const auto holds_the_capture = [&](const std::string& link) {
    const auto stored = fetched(dir().path(), link);
    ASSERT_TRUE(stored) << link << " is not there\n" << peer.log();
    EXPECT_EQ(png_size(*stored), (std::pair{200u, 120u})) << "not the region's picture";
    const auto capture = saved_capture(output());
    ASSERT_TRUE(capture) << output();
    ASSERT_TRUE(fs::is_regular_file(*capture)) << *capture;
    EXPECT_TRUE(*stored == tvl_testing::read_file(*capture)) << "the server holds other bytes than " << *capture;
    EXPECT_NE(link.find("/" + capture->stem().string() + "-"), std::string::npos) << link << " for " << *capture;
    EXPECT_TRUE(link.ends_with(".png")) << link;
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == link; }, 10s)) << clipboard_text();
  };

  std::string said;
  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said, "upload-s3"));
  ASSERT_TRUE(said.starts_with(kPrefix)) << said << "\n" << peer.log() << output();
  std::string link = said.substr(kPrefix.size());
  // Path style on the server's own address: no bucket in front of 127.0.0.1.
  const std::string bucket = endpoint + "/" + kS3Bucket + "/";
  EXPECT_TRUE(link.starts_with(bucket + "tavrel/")) << link;
  ASSERT_NO_FATAL_FAILURE(holds_the_capture(link));

  // Later the pictures go to a folder of the bucket: the host edited, its
  // keys not typed again but kept.
  settings = images_page();
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(click_text("settings", settings, "Edit"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-list=imageHosts] .tvl-entry-form')"))
      << page_text("settings");
  EXPECT_EQ(field_value("settings", "Secret access key"), "");
  EXPECT_TRUE(page_holds("settings", field_expression("Secret access key") +
                                         ".placeholder === 'Kept; type a new one to replace it'"));
  ASSERT_TRUE(fill_labelled_field("settings", settings, "Path of uploaded pictures", "shots"));
  screenshot(settings, "upload-s3-edited");
  ASSERT_TRUE(click_text("settings", settings, "Save"));
  ASSERT_TRUE(page_holds("settings", "!document.querySelector('[data-list=imageHosts] .tvl-entry-form')"))
      << page_text("settings");

  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said, "upload-s3-2"));
  ASSERT_TRUE(said.starts_with(kPrefix)) << said << "\n" << peer.log() << output();
  link = said.substr(kPrefix.size());
  EXPECT_TRUE(link.starts_with(bucket + "shots/")) << link;
  ASSERT_NO_FATAL_FAILURE(holds_the_capture(link));

  stop();
  EXPECT_EQ(output().find(kS3Secret), std::string::npos) << "the secret was printed";
  const auto config = open_store()->get_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->image_hosts.size(), 1u);
  EXPECT_EQ(config->default_image_host_id, config->image_hosts[0].id);
  EXPECT_EQ(config->image_hosts[0].type, tvl_models::ImageHostType::kS3);
  EXPECT_EQ(config->image_hosts[0].endpoint, endpoint);
}

}  // namespace
}  // namespace tvl_person
