#pragma once

// What the upload scenarios share: a host added on the settings' Images
// page as a person adds one, made the default, and a region taken with the
// capture key and uploaded from the overlay.

#include "support/person.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_models/config.h"

namespace tvl_person {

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
  // overlay then says, kept as the screenshot `shot`. Call inside
  // ASSERT_NO_FATAL_FAILURE.
  void capture_and_upload(std::string& said, const std::string& shot) {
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
    screenshot(overlay, shot);
    keys().tap(XK_Escape);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << output();
  }

  // The clipboard history shows `text` (kept as the screenshot `shot`);
  // put away again.
  void history_shows(const std::string& text, const std::string& shot) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_clipboard_hotkey));
    const ::Window history = window("Clipboard History");
    ASSERT_NE(history, 0u) << output();
    EXPECT_TRUE(page_holds("clipboard", "document.body.innerText.includes(" + nlohmann::json(text).dump() + ")"))
        << page_text("clipboard");
    screenshot(history, shot);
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
};

}  // namespace tvl_person
