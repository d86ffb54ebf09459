// The AI chat as a person uses it in the search window: a question about
// their library is answered in pieces after the model looked the library
// up through the program's own tool, and the conversation stays listed
// across a restart until they rename and delete it.
#include <nlohmann/json.hpp>

// The fake provider first: the X11 headers of the person fixture define
// names its HTTP library uses.
#include "fake_provider.h"
#include "ai_pages.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

using nlohmann::json;
using tavrel_lib::ai::testing::CannedAnswer;
using tavrel_lib::ai::testing::FakeProvider;
using tavrel_lib::ai::testing::sse_lines;

std::string text_chunk(const std::string& text) {
  return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

constexpr const char* kLastAnswer =
    "(() => { const a = [...document.querySelectorAll('.tvl-search-ai-messages [data-role=assistant]')].at(-1);"
    " return a ? a.innerText.trim() : null; })()";

class AiChat : public AiPagesTest {
 protected:
  ::Window open_ai_tab() {
    EXPECT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
    EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    const ::Window panel = window("Search");
    EXPECT_NE(panel, 0u) << output();
    EXPECT_TRUE(click_text("search", panel, "AI")) << page_text("search");
    EXPECT_TRUE(page_holds("search", "!!document.querySelector('.tvl-search-ai textarea')")) << page_text("search");
    return panel;
  }
  bool listed(const std::string& title) {
    return page_holds("search",
                      "[...document.querySelectorAll('.tvl-search-ai-conversations li')].some((l) => "
                      "l.innerText.includes(" + json(title).dump() + "))");
  }
};

TEST_F(AiChat, AnAnswerStreamsAfterTheLibraryWasLookedUpAndTheChatIsKept) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  FakeProvider provider;
  ASSERT_TRUE(provider.start());
  CannedAnswer lookup;
  lookup.pieces = {sse_lines({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"list_snippets","arguments":""}}]}}]})",
                              R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}]})"})};
  CannedAnswer reply;
  reply.gap = 1500ms;  // long enough for the page to show the first piece alone
  reply.pieces = {"data: " + text_chunk("You keep ") + "\n\n", "data: " + text_chunk("Weekly report.") + "\n\n",
                  "data: [DONE]\n\n"};
  provider.answer_in_turn("/v1/chat/completions", {lookup, reply});

  // The library and the switch that lets the chat use the program's tools,
  // as the person left them; then the provider added on the settings page.
  start();
  stop();
  {
    auto store = open_store();
    const auto groups = store->get_groups().value();
    ASSERT_FALSE(groups.empty());
    const std::string root = groups.back().key;
    ASSERT_TRUE(store->create_snippet(root, json{{"description", "Weekly report"}, {"files", json::array()}, {"public", false}}.dump())
                    .has_value());
    ASSERT_TRUE(store->update_config([](tvl_models::Config& c) { c.ai_use_mcp_tools = true; }).has_value());
    ASSERT_TRUE(store->flush().has_value());
  }
  start();
  add_provider("local", "sk-person-7", provider.url("/v1"));
  if (HasFailure()) return;
  ::Window panel = open_ai_tab();
  ASSERT_TRUE(click_element("search", panel, ".tvl-search-ai textarea"));
  type("What do I keep", 30ms);
  ASSERT_TRUE(click_text("search", panel, "Send")) << page_text("search");

  // The first piece shows before the second arrives.
  EXPECT_TRUE(page_holds("search", std::string(kLastAnswer) + " === 'You keep'", 20s)) << page_text("search");
  EXPECT_TRUE(page_holds("search", std::string(kLastAnswer) + " === 'You keep Weekly report.'", 20s))
      << page_text("search");
  screenshot(panel, "ai-chat-answer");
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The model asked for the snippets and got the seeded title back.
  const auto sent = json::parse(requests[1].body)["messages"];
  EXPECT_EQ(sent.back()["role"], "tool");
  EXPECT_NE(sent.back()["content"].get<std::string>().find("Weekly report"), std::string::npos);
  ASSERT_TRUE(listed("What do I keep")) << page_text("search");

  // Still there after a restart; renamed, then deleted.
  restart();
  panel = open_ai_tab();
  ASSERT_TRUE(listed("What do I keep")) << page_text("search");
  ASSERT_TRUE(click_element("search", panel, "button[aria-label='Rename: What do I keep']"));
  ASSERT_TRUE(page_holds("search", "document.activeElement && document.activeElement.getAttribute('aria-label') === 'Rename'"));
  chord({XK_Control_L}, XK_a);
  type("Library", 30ms);
  keys().tap(XK_Return);
  ASSERT_TRUE(listed("Library")) << page_text("search");
  screenshot(panel, "ai-chat-renamed");
  ASSERT_TRUE(click_element("search", panel, "button[aria-label='Delete: Library']"));
  EXPECT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-ai-conversations li').length === 0"))
      << page_text("search");
  stop();
  EXPECT_TRUE(open_store()->get_ai_conversations().value().empty());
}

}  // namespace
}  // namespace tvl_person
