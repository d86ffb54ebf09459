// A person puts a piece of the screen where others can fetch it: a folder
// of their own set up as the image host in the settings, a region taken
// with the capture key and uploaded from the overlay; the picture is in
// the folder, its link on the clipboard and in the clipboard history. Then
// a WebDAV server (Debian's Apache on 127.0.0.1) as a second host made the
// default, the same upload landing there; and after a restart the chosen
// host is still the one the settings show.
#include "upload_person.h"

#include "tvl_testing/apache_dav.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

TEST_F(UploadPerson, UploadToAFolder) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::ApacheDav apache;
  std::string error;
  ASSERT_TRUE(apache.start(error)) << error;
  const fs::path folder = home() / "Pictures" / "shots";
  start();

  // A folder of the person's, typed into the hosts form, made the default.
  ::Window settings = images_page();
  ASSERT_NE(settings, 0u);
  ASSERT_NO_FATAL_FAILURE(add_host(settings, "Shots", 8, "A local folder", {{"Folder", folder.string()}}));
  ASSERT_NO_FATAL_FAILURE(choose(settings, "Upload pictures to", 1, "Shots"));
  screenshot(settings, "upload-hosts");

  std::string said;
  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said, "upload-1"));
  ASSERT_TRUE(said.starts_with(kPrefix)) << said << "\n" << output();
  const std::string link = said.substr(kPrefix.size());
  // The picture under the folder by year and month, named after the capture.
  std::vector<fs::path> written;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) written.push_back(entry.path());
    }
  }
  ASSERT_EQ(written.size(), 1u) << said;
  EXPECT_EQ(link, "file://" + written[0].string());
  EXPECT_EQ(written[0].extension(), ".png");
  EXPECT_EQ(png_size(tvl_testing::read_file(written[0])), (std::pair{200u, 120u})) << "not the region's picture";
  EXPECT_EQ(written[0].parent_path().parent_path().parent_path(), folder / "tavrel") << written[0];
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == link; }, 10s)) << clipboard_text();
  ASSERT_NO_FATAL_FAILURE(history_shows(link, "upload-history-1"));

  // The WebDAV server as a second host, made the default in its place.
  settings = images_page();
  ASSERT_NE(settings, 0u);
  ASSERT_NO_FATAL_FAILURE(add_host(settings, "Team server", 7, "WebDAV",
                                   {{"Endpoint", apache.url()},
                                    {"User name", apache.username()},
                                    {"Password", apache.password()}}));
  ASSERT_NO_FATAL_FAILURE(choose(settings, "Upload pictures to", 1, "Team server"));
  EXPECT_EQ(output().find(apache.password()), std::string::npos) << "the password was logged";

  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said, "upload-2"));
  ASSERT_TRUE(said.starts_with(kPrefix)) << said << "\n" << apache.error_log();
  const std::string address = said.substr(kPrefix.size());
  ASSERT_TRUE(address.starts_with(apache.url("/tavrel/"))) << address;
  const fs::path stored = apache.root() / address.substr(apache.url("/").size());
  ASSERT_TRUE(fs::is_regular_file(stored)) << stored;
  EXPECT_EQ(png_size(tvl_testing::read_file(stored)), (std::pair{200u, 120u})) << "not the region's picture";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == address; }, 10s)) << clipboard_text();

  // Started again: the server is still where pictures go.
  restart();
  settings = images_page();
  ASSERT_NE(settings, 0u);
  const std::string chosen = field_expression("Upload pictures to");
  EXPECT_TRUE(page_holds("settings", "(() => { const s = " + chosen + "; return s.options[s.selectedIndex].text === 'Team server'; })()"))
      << page_text("settings");
  screenshot(settings, "upload-hosts-after-restart");
  stop();
  EXPECT_EQ(output().find(apache.password()), std::string::npos) << "the password was logged";
  const auto config = open_store()->get_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->image_hosts.size(), 2u);
  EXPECT_EQ(config->default_image_host_id, config->image_hosts[1].id);
  EXPECT_EQ(config->image_hosts[1].type, tvl_models::ImageHostType::kWebdav);
}

}  // namespace
}  // namespace tvl_person
