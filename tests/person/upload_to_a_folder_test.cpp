// A person puts a piece of the screen where others can fetch it: a folder
// of their own set up as the image host in the settings, a region taken
// with the capture key and uploaded from the overlay; the picture is in
// the folder, its link on the clipboard and in the clipboard history. Then
// a WebDAV server (Debian's Apache on 127.0.0.1) as a second host made the
// default, the same upload landing there; and after a restart the chosen
// host is still the one the settings show.
#include "support/person.h"

#include <thread>

#include "tvl_models/config.h"
#include "tvl_testing/apache_dav.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

class UploadPerson : public PersonTest {
 protected:
  // The settings window on its Images page.
  ::Window images_page() {
    if (!window("Settings", 1s)) {
      EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
    }
    const ::Window settings = window("Settings");
    if (settings == 0 || !page_holds("settings", "!!document.querySelector('[data-settings-page=editor-image]')") ||
        !click_element("settings", settings, "[data-settings-page=editor-image]") ||
        !page_holds("settings", "!!document.querySelector('[data-list=imageHosts]')")) {
      ADD_FAILURE() << "no Images page\n" << page_text("settings") << output();
      return 0;
    }
    return settings;
  }

  // The select whose label reads `label`, moved `steps` down with the
  // keyboard as a person does without opening its list. Call inside
  // ASSERT_NO_FATAL_FAILURE.
  void choose(::Window settings, std::string_view label, int steps, std::string_view shown) {
    ASSERT_TRUE(click_text("settings", settings, label)) << page_text("settings");
    const std::string select = field_expression(label);
    ASSERT_TRUE(page_holds("settings", "document.activeElement === " + select)) << label;
    for (int i = 0; i < steps; ++i) keys().tap(XK_Down);
    ASSERT_TRUE(page_holds("settings", "(() => { const s = " + select + "; return s.options[s.selectedIndex].text === " +
                                           nlohmann::json(std::string(shown)).dump() + "; })()"))
        << label << " shows " << page("settings", "(() => { const s = " + select + "; return s.options[s.selectedIndex].text; })()")
                                     .value_or(nullptr);
  }

  // A host added on the Images page: its name, its kind `steps` below
  // GitHub in the list, then `fields` (label, text) typed, and saved.
  // Call inside ASSERT_NO_FATAL_FAILURE.
  void add_host(::Window settings, const std::string& name, int steps, std::string_view kind,
                const std::vector<std::pair<std::string, std::string>>& fields) {
    ASSERT_TRUE(click_text("settings", settings, "Add"));
    ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-list=imageHosts] .tvl-entry-form')"))
        << page_text("settings");
    ASSERT_TRUE(fill_labelled_field("settings", settings, "Name", name));
    ASSERT_NO_FATAL_FAILURE(choose(settings, "Kind", steps, kind));
    for (const auto& [label, text] : fields) ASSERT_TRUE(fill_labelled_field("settings", settings, label, text));
    ASSERT_TRUE(click_text("settings", settings, "Save"));
    ASSERT_TRUE(page_holds("settings", "!document.querySelector('[data-list=imageHosts] .tvl-entry-form') &&"
                                       " document.querySelector('[data-list=imageHosts]').innerText.includes(" +
                                           nlohmann::json(name).dump() + ")"))
        << page_text("settings");
  }

  // A region dragged on the overlay and its Upload pressed; what the
  // overlay then says. Call inside ASSERT_NO_FATAL_FAILURE.
  void capture_and_upload(std::string& said) {
    pointer().move(300, 300);
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
    const ::Window overlay = window("Screenshot");
    ASSERT_NE(overlay, 0u) << output();
    ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
        << page_text("capture");
    pointer().move(200, 200);
    std::this_thread::sleep_for(100ms);
    pointer().button(1, true);
    for (int step = 1; step <= 20; ++step) {
      std::this_thread::sleep_for(10ms);
      pointer().move(200 + step * 10, 200 + step * 6);
    }
    std::this_thread::sleep_for(100ms);
    pointer().button(1, false);
    ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'adjusting'"))
        << page_text("capture");
    ASSERT_TRUE(click_text("capture", overlay, "Upload")) << page_text("capture");
    ASSERT_TRUE(page_holds("capture", "!!document.querySelector('.tvl-capture-message')")) << page_text("capture") << output();
    said = page("capture", "document.querySelector('.tvl-capture-message').innerText.trim()").value_or("").get<std::string>();
    screenshot(overlay, "upload-" + std::to_string(++uploads_));
    keys().tap(XK_Escape);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << output();
  }

  // The clipboard history shows `text`; put away again.
  void history_shows(const std::string& text) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_clipboard_hotkey));
    const ::Window history = window("Clipboard History");
    ASSERT_NE(history, 0u) << output();
    EXPECT_TRUE(page_holds("clipboard", "document.body.innerText.includes(" + nlohmann::json(text).dump() + ")"))
        << page_text("clipboard");
    screenshot(history, "upload-history-" + std::to_string(uploads_));
    keys().tap(XK_Escape);
  }

  // The width and height a PNG's header gives; none for another file.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
    const auto at = [&](std::size_t i) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[i + k]);
      return v;
    };
    return std::pair{at(16), at(20)};
  }

  static constexpr std::string_view kPrefix = "Uploaded; the address is copied: ";
  int uploads_ = 0;
};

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
  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said));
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
  ASSERT_NO_FATAL_FAILURE(history_shows(link));

  // The WebDAV server as a second host, made the default in its place.
  settings = images_page();
  ASSERT_NE(settings, 0u);
  ASSERT_NO_FATAL_FAILURE(add_host(settings, "Team server", 7, "WebDAV",
                                   {{"Endpoint", apache.url()},
                                    {"User name", apache.username()},
                                    {"Password", apache.password()}}));
  ASSERT_NO_FATAL_FAILURE(choose(settings, "Upload pictures to", 1, "Team server"));
  EXPECT_EQ(output().find(apache.password()), std::string::npos) << "the password was logged";

  ASSERT_NO_FATAL_FAILURE(capture_and_upload(said));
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
