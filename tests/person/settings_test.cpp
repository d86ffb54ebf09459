// Settings as a person looks for them and switches them: the settings
// search finds a setting by its own label ("port"), not only by page
// titles; the local API switched on without a port of the person's
// choosing takes a free one, shows it, and answers there; the MCP server
// switched on at a port the person types shows its address, which an MCP
// client given it reaches to insert a snippet into the person's text
// window, and switched off closes the port. The pages say in words what the
// record keeps as names (trigger keys, the match rule), where to find what
// they point to, and what runs without set-up.
#include "support/person.h"

#include "tvl_mcp/execute_tool.h"
#include "tvl_models/config.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ports.h"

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
  // Each entry found is named by its page, under its category, not by the
  // category alone.
  EXPECT_TRUE(page_holds("settings", "document.querySelector('[data-settings-page=localApi]').innerText === 'Local API' && "
                                     "document.querySelector('[data-settings-page=ai-mcp]').innerText === 'MCP'"))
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

TEST_F(Settings, TheMcpServerAnswersAtTheAddressItShowsUntilSwitchedOff) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  std::string snippet_key;
  {
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->create_root_group().has_value());
    auto made = tvl_mcp::execute_tool(*db, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_snippet",
                                      {{"description", "Sign-off"},
                                       {"files", {{{"filename", "sign.txt"}, {"content", "Kind regards, Sam"}}}}});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    snippet_key = (*made)["snippetKey"].get<std::string>();
  }
  const std::string port = std::to_string(tvl_testing::free_loopback_port());
  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=ai-mcp]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=ai-mcp]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-setting=mcpServerPort] input')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=mcpServerPort] input"));
  chord({XK_Control_L}, XK_a);
  type(port);
  keys().tap(XK_Return);
  // The page shows the address once the port is stored, the server still
  // off.
  EXPECT_TRUE(page_holds("settings", "(document.querySelector('[data-testid=mcp-json]')?.innerText ?? '')"
                                     ".includes('127.0.0.1:" + port + "/mcp')"))
      << page_text("settings");
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=mcpServerEnabled] input"));
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-setting=mcpServerEnabled] input').checked"));
  const std::string address = "http://127.0.0.1:" + port + "/mcp";
  EXPECT_TRUE(page_holds("settings", "(document.querySelector('[data-testid=mcp-json]')?.innerText ?? '')"
                                     ".includes('" + address + "')"))
      << page_text("settings") << "\n" << output();
  screenshot(settings, "settings-mcp-on");

  // The person goes back to their text, and the assistant, given the
  // address the page shows, inserts the snippet there.
  auto text = text_window();
  const auto out = dir() / "sdk.out";
  tvl_testing::ChildProcess client({TVL_NODE, std::string(TVL_MCP_SDK_DIR) + "/insert_snippet.mjs", address, snippet_key},
                                   {.output_file = out.string()});
  EXPECT_EQ(client.wait_for(60s), 0) << tvl_testing::read_file(out) << "\n" << output();
  EXPECT_NE(tvl_testing::read_file(out).find("tools 25"), std::string::npos) << tvl_testing::read_file(out);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "Kind regards, Sam"; }, 30s))
      << text->text() << "\n" << output();

  ASSERT_TRUE(focus(settings));
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=mcpServerEnabled] input"));
  ASSERT_TRUE(page_holds("settings", "!document.querySelector('[data-setting=mcpServerEnabled] input').checked"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = tvl_testing::loopback_address(static_cast<std::uint16_t>(std::stoi(port)));
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0;
    ::close(fd);
    return refused;
  }, 10s)) << output();
  stop();
  const auto stored = open_store()->get_config().value();
  EXPECT_FALSE(stored.mcp_server_enabled);
  EXPECT_EQ(std::to_string(stored.mcp_server_port), port);
}

TEST_F(Settings, PagesSayInWordsWhatTheyKeepAndWhereToLook) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->create_root_group().has_value());
    ASSERT_TRUE(db->update_config([](tvl_models::Config& c) {
      c.ai_providers = {{.id = "mine", .name = "My AI", .provider = "openai"}};
    }));
  }
  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  const auto open = [&](const std::string& key) {
    return page_holds("settings", "!!document.querySelector('[data-settings-page=" + key + "]')") &&
           click_element("settings", settings, "[data-settings-page=" + key + "]") &&
           page_holds("settings", "document.querySelector('[aria-current=page]')?.dataset.settingsPage === '" + key + "'");
  };
  const auto shown = [&](const std::string& expression) {
    const auto value = page("settings", expression);
    return value && value->is_string() ? value->get<std::string>() : std::string("(none)");
  };

  // Triggers: the keys and choices of a new installation, in words.
  ASSERT_TRUE(open("general-trigger"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-setting=triggerKeys] input')"));
  const auto choice = [](const std::string& key) {
    return "(() => { const s = document.querySelector('[data-setting=" + key + "] select'); return s.options[s.selectedIndex].text; })()";
  };
  EXPECT_EQ(shown("document.querySelector('[data-setting=triggerKeys] input').value"), "Space");
  EXPECT_EQ(shown("document.querySelector('[data-setting=tabstopJumpKeys] input').value"), "Alt");
  EXPECT_EQ(shown(choice("triggerMatchType")), "At the end of what I type");
  // The text cursor is found only where the desktop tells it; the choice
  // says what happens elsewhere.
  EXPECT_NE(shown(choice("inlineSearchPosition")).find("pointer"), std::string::npos) << shown(choice("inlineSearchPosition"));
  screenshot(settings, "settings-triggers");
  // The keys written as the page shows them are kept as the listener knows them.
  // A person looks that the caret is in the field and that it holds what
  // they typed before leaving it: on a loaded machine the page may still
  // be taking the keys.
  const std::string keys_field = "document.querySelector('[data-setting=triggerKeys] input')";
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=triggerKeys] input"));
  ASSERT_TRUE(page_holds("settings", "document.activeElement === " + keys_field));
  chord({XK_Control_L}, XK_a);
  type("Space, Enter");
  EXPECT_TRUE(page_holds("settings", keys_field + ".value === 'Space, Enter'")) << shown(keys_field + ".value");
  keys().tap(XK_Tab);
  EXPECT_TRUE(page_holds("settings", "!document.querySelector('[data-setting=triggerKeys] [role=alert]')"));

  // Support names the page that exports the logs, as the navigation shows it.
  ASSERT_TRUE(open("support"));
  const std::string support = shown("document.querySelector('.tvl-settings-page').innerText");
  const auto arrow = support.find(" › ");
  ASSERT_NE(arrow, std::string::npos) << support;
  const auto from = support.rfind(' ', arrow - 1) + 1;
  const std::string category = support.substr(from, arrow - from);
  const std::string page_name = support.substr(arrow + 5, support.find(' ', arrow + 5) - arrow - 5);
  EXPECT_TRUE(page_holds("settings", "[...document.querySelectorAll('.tvl-settings-category')].some((c) => "
                                     "c.querySelector('h3')?.innerText === " + nlohmann::json(category).dump() + " && "
                                     "[...c.querySelectorAll('button')].some((b) => b.innerText === " + nlohmann::json(page_name).dump() + " && "
                                     "b.dataset.settingsPage === 'data-advanced'))"))
      << category << " › " << page_name;
  ASSERT_TRUE(open("data-advanced"));
  EXPECT_TRUE(page_holds("settings", "[...document.querySelectorAll('.tvl-settings-page button')].some((b) => b.innerText === 'Export logs')"));

  // Runtimes lists the languages that run with no runtime set up.
  ASSERT_TRUE(open("runtimes"));
  EXPECT_TRUE(page_holds("settings", "['Shell', 'Python', 'JavaScript (Node.js)'].every((name) => "
                                     "[...document.querySelectorAll('.tvl-settings-page li')].some((li) => li.innerText.startsWith(name)))"))
      << page_text("settings");

  // A listed provider's name and buttons stand apart.
  ASSERT_TRUE(open("ai-providers"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('.tvl-record-list li')"));
  const auto gaps = page("settings", "(() => { const parts = [...document.querySelector('.tvl-record-list li').querySelectorAll(':scope > span:not(.tvl-entry-extra), :scope > button, .tvl-entry-extra > button')];"
                                     " return parts.slice(1).map((p, i) => Math.round(p.getBoundingClientRect().left - parts[i].getBoundingClientRect().right)); })()");
  ASSERT_TRUE(gaps && gaps->is_array() && gaps->size() == 3) << (gaps ? gaps->dump() : "none");
  for (const auto& gap : *gaps) EXPECT_GE(gap.get<int>(), 4) << gaps->dump();
  screenshot(settings, "settings-ai-providers");
  stop();
  EXPECT_EQ(open_store()->get_config().value().trigger_keys, (std::vector<std::string>{"spacebar", "enter"}));
}

}  // namespace
}  // namespace tvl_person
