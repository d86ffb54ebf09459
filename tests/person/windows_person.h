#pragma once

// What the window scenarios share: a library a person has after a few days,
// stored before the first start, and the way a person opens a settings page
// (its words typed into the settings' search, the one entry left chosen).

#include "support/person.h"
#include "support/sample_library.h"

namespace tvl_person {

class WindowsPersonTest : public PersonTest {
 protected:
  // The sample library, before the program starts.
  void seed_library() {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(tvl_x11_test::seed_sample_library(*db));
  }

  // The settings window, opened with its shortcut from the main window.
  ::Window open_settings() {
    const ::Window main = window("Tavrel");
    if (main == 0 || !focus(main)) return 0;
    const ::Window shown = window("Settings", 1s);
    if (shown != 0) return focus(shown) ? shown : 0;
    chord({XK_Control_L}, XK_comma);
    const ::Window settings = window("Settings", 60s);
    return settings != 0 && focus(settings) ? settings : 0;
  }

  // The settings page whose entry `words` leave alone in the navigation,
  // opened with the keyboard; its page shown.
  bool open_settings_page(::Window settings, const std::string& words) {
    if (!page_holds("settings", "!!document.querySelector('.tvl-settings-nav input')", 60s)) return false;
    if (!click_element("settings", settings, ".tvl-settings-nav input")) return false;
    // A person looks that the search holds what they typed before going
    // on: on a loaded machine the page may still be taking the keys.
    const std::string field = "document.querySelector('.tvl-settings-nav input')";
    if (!page_holds("settings", "document.activeElement === " + field)) return false;
    for (int i = 0; i < 40; ++i) keys().tap(XK_BackSpace);
    if (!page_holds("settings", field + ".value === ''")) return false;
    type(words);
    if (!page_holds("settings", field + ".value === " + nlohmann::json(words).dump())) return false;
    keys().tap(XK_Tab);
    keys().tap(XK_Return);
    return page_holds("settings", "!!document.querySelector('.tvl-settings-page')");
  }

  // The rectangle of the button reading `text` in the page of `label`:
  // left, top, width, height; none when there is none.
  std::optional<std::array<int, 4>> button_box(std::string_view label, std::string_view text) {
    const auto box = page(label, "(() => { const e = [...document.querySelectorAll('button')].find((b) => b.textContent === " +
                                     nlohmann::json(std::string(text)).dump() +
                                     "); if (!e) return null; const r = e.getBoundingClientRect();"
                                     " return [r.left, r.top, r.width, r.height].map(Math.round); })()");
    if (!box || !box->is_array() || box->size() != 4) return std::nullopt;
    return std::array<int, 4>{(*box)[0].get<int>(), (*box)[1].get<int>(), (*box)[2].get<int>(), (*box)[3].get<int>()};
  }
};

}  // namespace tvl_person
