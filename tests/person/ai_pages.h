#pragma once

// What the AI scenarios share: a provider added on the settings page as a
// person adds one, its fields clicked and typed into.

#include <nlohmann/json.hpp>
#include <string>

#include "support/person.h"
#include "tvl_models/config.h"

namespace tvl_person {

class AiPagesTest : public PersonTest {
 protected:
  // A script that finds the settings field labelled `label` as `e` and
  // answers `answer` of it.
  static std::string of_field(const std::string& label, const std::string& answer) {
    return "(() => { const l = [...document.querySelectorAll('.tvl-entry-form label')].find((l) => "
           "l.innerText.trim() === " +
           nlohmann::json(label).dump() + "); const e = l && l.control; " + answer + " })()";
  }
  // A click in the middle of that field, then the text typed into it.
  void fill(::Window settings, const std::string& label, const std::string& text) {
    const auto box = page(
        "settings",
        of_field(label,
                 "if (!e) return null; const r = e.getBoundingClientRect();"
                 " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"));
    ASSERT_TRUE(box && box->is_array()) << label << "\n" << page_text("settings");
    click(settings, (*box)[0].get<int>(), (*box)[1].get<int>());
    ASSERT_TRUE(page_holds("settings", of_field(label, "return document.activeElement === e;")))
        << label;
    // The fixture's typist has no Shift; a person holds it for the colons
    // of an address.
    std::size_t from = 0;
    for (std::size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', from)) {
      type(text.substr(from, colon - from), 30ms);
      chord({XK_Shift_L}, XK_semicolon);
      from = colon + 1;
    }
    type(text.substr(from), 30ms);
    ASSERT_TRUE(page_holds(
        "settings", of_field(label, "return e.value === " + nlohmann::json(text).dump() + ";")))
        << label;
  }
  // Opens the settings on the AI providers page, adds `name` with `key` at
  // `address` and saves it; answers the settings window.
  ::Window add_provider(const std::string& name, const std::string& key, const std::string& address) {
    EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
    const ::Window settings = window("Settings");
    EXPECT_NE(settings, 0u) << output();
    EXPECT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=ai-providers]')"));
    EXPECT_TRUE(click_element("settings", settings, "[data-settings-page=ai-providers]"));
    EXPECT_TRUE(page_holds("settings", "!!document.querySelector('[data-list=aiProviders]')"))
        << page_text("settings");
    EXPECT_TRUE(click_text("settings", settings, "Add"));
    EXPECT_TRUE(page_holds("settings", "!!document.querySelector('.tvl-entry-form')")) << page_text("settings");
    fill(settings, "Name", name);
    fill(settings, "API key", key);
    fill(settings, "Address (empty for the standard one)", address);
    EXPECT_TRUE(click_text("settings", settings, "Save"));
    EXPECT_TRUE(page_holds("settings", "!!document.querySelector('button[aria-label=\"Models of " + name + "\"]')"))
        << page_text("settings");
    return settings;
  }
};

}  // namespace tvl_person
