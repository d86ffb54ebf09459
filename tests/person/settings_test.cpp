// Settings as a person looks for them and switches them: the settings
// search finds a setting by its own label ("port"), not only by page
// titles; the local API switched on without a port of the person's
// choosing takes a free one, shows it, and answers there.
#include "support/person.h"

#include "tvl_models/config.h"
#include "tvl_testing/files.h"

namespace tvl_person {
namespace {

class Settings : public PersonTest {};

TEST_F(Settings, PortFindsTheLocalApiWhichListensOnThePortItShows) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('nav input[type=search]')")) << page_text("settings");
  ASSERT_TRUE(click_element("settings", settings, "nav input[type=search]"));
  type("port");
  EXPECT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=localApi]') && "
                                     "!!document.querySelector('[data-settings-page=ai-mcp]')"))
      << page("settings", "document.querySelector('nav').innerText")->dump();
  screenshot(settings, "settings-search-port");
  // The search emptied, every page is listed again.
  chord({XK_Control_L}, XK_a);
  keys().tap(XK_BackSpace);
  ASSERT_TRUE(page_holds("settings", "document.querySelectorAll('[data-settings-page]').length > 20"));

  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=localApi]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-setting=localApiEnabled] input')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=localApiEnabled] input"));
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-setting=localApiEnabled] input').checked"));
  const auto shown = [&] {
    const auto value = page("settings", "document.querySelector('[data-setting=localApiPort] input')?.value ?? ''");
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !shown().empty() && shown() != "0"; }, 30s))
      << "port shown: \"" << shown() << "\"\n" << output();
  const std::string port = shown();
  // What the page shows is where it answers.
  const auto out = dir() / "curl.out";
  tvl_testing::ChildProcess curl({"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                                  "http://127.0.0.1:" + port + "/api/groups"},
                                 {.output_file = out.string()});
  EXPECT_EQ(curl.wait_for(20s), 0);
  EXPECT_EQ(tvl_testing::read_file(out), "200") << output();
  stop();
  EXPECT_EQ(std::to_string(open_store()->get_config().value().local_api_port), port);
}

}  // namespace
}  // namespace tvl_person
