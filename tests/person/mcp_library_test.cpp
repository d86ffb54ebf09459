// What an AI assistant stored through the MCP tools, as the person finds
// it: the group and its snippets in the main window after the program
// starts, and a shell snippet the assistant wrote refused when the person
// runs it from the editor, until they have changed and saved it there
// themselves; then it runs.
#include "support/person.h"

#include "tvl_mcp/execute_tool.h"

namespace tvl_person {
namespace {

using nlohmann::json;

class McpLibrary : public PersonTest {};

TEST_F(McpLibrary, WhatTheAssistantStoredIsListedAndItsCodeRunsOnlyOnceSaved) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    auto group = tvl_mcp::execute_tool(*db, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_group", {{"title", "Assistant"}});
    ASSERT_TRUE(group.has_value()) << group.error().text();
    for (const auto& [description, name, content] :
         {std::tuple{"Greeting", "greeting.txt", "Hello from the assistant"},
          std::tuple{"Deploy", "deploy.sh", "printf deployed"}}) {
      auto made = tvl_mcp::execute_tool(*db, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_snippet",
                                        {{"description", description},
                                         {"files", {{{"filename", name}, {"content", content}}}},
                                         {"groupKey", (*group)["key"]}});
      ASSERT_TRUE(made.has_value()) << made.error().text();
    }
  }
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "Assistant")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "(() => { const t = document.querySelector('.tvl-snippet-list')?.innerText ?? '';"
                                 " return t.includes('Greeting') && t.includes('Deploy'); })()"))
      << page_text("main");

  ASSERT_TRUE(click_text("main", main, "Deploy")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-code-editor .cm-content')")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Run")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-run-output')?.innerText.includes("
                                 "'has not been saved on this computer')"))
      << page_text("main");
  screenshot(main, "mcp-code-refused");

  // The person changes the code in the editor; the run saves it first.
  ASSERT_TRUE(click_element("main", main, ".tvl-code-editor .cm-content"));
  keys().tap(XK_End);
  type("; printf ' again'");
  ASSERT_TRUE(click_text("main", main, "Run")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-run-output')?.innerText.trim() === 'deployed again'"))
      << page_text("main");
  stop();
}

}  // namespace
}  // namespace tvl_person
