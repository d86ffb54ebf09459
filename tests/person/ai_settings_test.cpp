// The AI settings as a person sets up a provider: a provider of their own
// (here a stand-in on 127.0.0.1) added with its key and address, and its
// model list asked for and shown on the page.
#include "fake_provider.h"
#include "support/person.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class AiSettings : public PersonTest {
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
};

TEST_F(AiSettings, AProvidersModelsAreListedFromTheProvider) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr const char* kKey = "sk-person-0042";
  tavrel_lib::ai::testing::FakeProvider provider;
  ASSERT_TRUE(provider.start());
  provider.answer(
      "/v1/models",
      {200, R"({"object":"list","data":[{"id":"fake-model-b"},{"id":"fake-model-a"}]})"});

  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(
      page_holds("settings", "!!document.querySelector('[data-settings-page=ai-providers]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=ai-providers]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-list=aiProviders]')"))
      << page_text("settings");
  ASSERT_TRUE(click_text("settings", settings, "Add"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('.tvl-entry-form')"))
      << page_text("settings");
  fill(settings, "Name", "local");
  fill(settings, "API key", kKey);
  fill(settings, "Address (empty for the standard one)", provider.url("/v1"));
  ASSERT_TRUE(click_text("settings", settings, "Save"));
  ASSERT_TRUE(
      page_holds("settings", "!!document.querySelector('button[aria-label=\"Models of local\"]')"))
      << page_text("settings");

  ASSERT_TRUE(click_element("settings", settings, "button[aria-label=\"Models of local\"]"));
  EXPECT_TRUE(page_holds(
      "settings",
      "[...document.querySelectorAll('[data-list=aiProviders] [role=status]')].some((s) => "
      "s.innerText.includes('fake-model-a, fake-model-b'))"))
      << page_text("settings") << "\n"
      << output();
  screenshot(settings, "ai-provider-models");

  const auto requests = provider.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/models");
  EXPECT_EQ(requests.back().header("Authorization"), std::string("Bearer ") + kKey);
  stop();
  EXPECT_EQ(output().find(kKey), std::string::npos) << "the key was logged";
  const auto config = open_store()->get_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->ai_providers.size(), 1U);
  EXPECT_EQ(config->ai_providers[0].endpoint, provider.url("/v1"));
}

}  // namespace
}  // namespace tvl_person
