// The AI assistant as a person uses it in the main window: they ask, see
// the answer come in pieces and stop it when it is enough, ask again, and
// make a snippet of the code the answer holds, which the library's editor
// then shows. The conversation is kept as far as it went.
#include <nlohmann/json.hpp>

// The fake provider first: the X11 headers of the person fixture define
// names its HTTP library uses.
#include "fake_provider.h"
#include "ai_pages.h"

namespace tvl_person {
namespace {

using nlohmann::json;
using tavrel_lib::ai::testing::CannedAnswer;
using tavrel_lib::ai::testing::FakeProvider;

std::string piece(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// The text of the dialog's last answer, without the buttons beside it.
constexpr const char* kLastAnswer =
    "(() => { const a = [...document.querySelectorAll('.tvl-ai-assistant .tvl-search-ai-messages "
    "[data-role=assistant]')].at(-1); return a && a.firstChild ? a.firstChild.textContent : null; })()";

class AiAssistant : public AiPagesTest {
 protected:
  ::Window open_assistant() {
    const ::Window main = main_window();
    EXPECT_NE(main, 0u) << output();
    EXPECT_TRUE(click_element("main", main, "[data-bar=ai]")) << page_text("main");
    EXPECT_TRUE(page_holds("main", "!!document.querySelector('.tvl-ai-assistant textarea')")) << page_text("main");
    return main;
  }
  bool answer_is(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return page_holds("main", std::string(kLastAnswer) + " === " + json(text).dump(), timeout);
  }
};

TEST_F(AiAssistant, AnAnswerIsStoppedAndTheNextOnesCodeBecomesASnippet) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  FakeProvider provider;
  ASSERT_TRUE(provider.start());
  CannedAnswer poem;
  poem.gap = 3000ms;  // the person stops it while the second piece is on its way
  poem.pieces = {piece("Roses are red"), piece(", violets are blue"), "data: [DONE]\n\n"};
  CannedAnswer code;
  code.pieces = {piece("Here it is:\n```python\nprint('hi')\n```"), "data: [DONE]\n\n"};
  provider.answer_in_turn("/v1/chat/completions", {poem, code});

  // The person's library has a group for the snippet to go into.
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto root = store->create_root_group();
    ASSERT_TRUE(root);
    ASSERT_TRUE(store->create_group("Scripts", *root));
  }
  start();
  add_provider("local", "sk-person-8", provider.url("/v1"));
  if (HasFailure()) return;
  const ::Window main = open_assistant();
  if (HasFailure()) return;
  ASSERT_TRUE(fill_field("main", main, ".tvl-ai-assistant textarea", "Write a poem"));
  keys().tap(XK_Return);

  ASSERT_TRUE(answer_is("Roses are red")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Stop")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "[...document.querySelectorAll('.tvl-ai-assistant button')].some((b) => "
                                 "b.innerText.trim() === 'Send')"))
      << page_text("main");
  // The rest of the answer arrives at the program and is not shown.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(answer_is("Roses are red", 1s)) << page_text("main");
  EXPECT_TRUE(page_holds("main", "[...document.querySelectorAll('.tvl-ai-assistant .tvl-search-ai-conversations li')]"
                                 ".some((l) => l.innerText.includes('Write a poem'))"))
      << page_text("main");
  screenshot(main, "ai-assistant-stopped");

  ASSERT_TRUE(fill_field("main", main, ".tvl-ai-assistant textarea", "Say hi in Python"));
  keys().tap(XK_Return);
  ASSERT_TRUE(answer_is("Here it is:\n```python\nprint('hi')\n```")) << page_text("main");
  screenshot(main, "ai-assistant-code");
  ASSERT_TRUE(click_text("main", main, "Make a snippet of the code")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "!document.querySelector('.tvl-ai-assistant')")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "[...document.querySelectorAll('.cm-content')].some((c) => "
                                 "c.innerText.includes(\"print('hi')\"))"))
      << page_text("main");
  screenshot(main, "ai-assistant-snippet");

  // Both questions went with the conversation so far.
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto sent = json::parse(requests[1].body)["messages"];
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 2]["content"], "Roses are red");
  EXPECT_EQ(sent.back()["content"], "Say hi in Python");

  stop();
  auto store = open_store();
  const auto conversations = store->get_ai_conversations().value();
  ASSERT_EQ(conversations.size(), 1u);
  const auto messages = store->get_ai_conversation_messages(conversations[0].id).value();
  std::vector<std::string> kept;
  for (const auto& m : messages) kept.push_back(m.content);
  EXPECT_EQ(kept, (std::vector<std::string>{"Write a poem", "Roses are red", "Say hi in Python",
                                            "Here it is:\n```python\nprint('hi')\n```"}));
}

}  // namespace
}  // namespace tvl_person
