// The streamed chat against a fake provider on 127.0.0.1 that sends its
// answer in pieces: how lines are cut and read, what reaches the page and
// when, the whole-answer paths, tool rounds and the checks made first.
#include "tavrel_lib/ai/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chat_fixture.h"

namespace tavrel_lib::ai {
namespace {

using testing::CannedAnswer;
using testing::ChatTest;
using testing::kChatPath;
using testing::sse_lines;
using testing::text_chunk;
using nlohmann::json;

// A gzip body that unpacks to one data line ("Hello ") and then breaks.
constexpr char kBrokenGzip[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4a\x49\x2c\x49\xb4\x52\xa8\x56\x4a\xce\xc8\xcf\x4c\x4e\x2d\x56\xb2\x8a\xae\x56\x4a\x49\xcd\x29\x49\x54\xb2\x02\x0a\xe6\xe7\x95\xa4\xe6\x95\x28\x59\x29\x79\xa4\xe6\xe4\xe4\x2b\x28\xd5\xd6\xc6\xd6\x72\x71\x01\x00\x00\x00\xff\xff\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8";
// A gzip whole answer saying "Hello world".
constexpr char kWholeGzip[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x56\x4a\xce\xc8\xcf\x4c\x4e\x2d\x56\xb2\x8a\xae\x56\xca\x4d\x2d\x2e\x4e\x4c\x4f\x55\xb2\xaa\x56\x2a\xca\xcf\x01\xd2\x4a\x89\xc5\xc5\x99\xc5\x25\x89\x79\x25\x4a\x3a\x4a\xc9\xf9\x79\x25\xa9\x40\x96\x95\x92\x47\x6a\x4e\x4e\xbe\x42\x79\x7e\x51\x4e\x8a\x52\x6d\x6d\x6c\x2d\x00\x48\x9a\x27\x40\x46\x00\x00\x00";

std::vector<std::string> payloads_of(const std::vector<std::string>& pieces) {
  SseReader reader;
  std::vector<std::string> out;
  const auto sink = [&](std::string_view p) { out.emplace_back(p); };
  for (const auto& piece : pieces) {
    if (!reader.feed(piece, sink)) break;
  }
  reader.finish(sink);
  return out;
}

TEST(SseReader, LinesHoweverTheyAreCut) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V pieces;
    V want;
  };
  const Case cases[] = {
      {"line feeds", {"data: a\n\ndata: b\n\n"}, {"a", "b"}},
      {"carriage returns", {"data: a\r\n\r\ndata: b\r\n"}, {"a", "b"}},
      {"no blank after the colon", {"data:a\ndata: b\n"}, {"b"}},
      {"a doubled prefix", {"data: data: a\n"}, {"a"}},
      {"other fields", {": comment\nevent: x\nid: 3\ndata: a\n"}, {"a"}},
      {"split across pieces", {"da", "ta: he", "llo\n", "\ndata", ": b\n"}, {"hello", "b"}},
      {"the end marker inside a piece", {"data: a\ndata: [DONE]\ndata: b\n"}, {"a"}},
      {"the end marker split", {"data: a\ndata: [DO", "NE]\ndata: b\n"}, {"a"}},
      {"a last line without a line feed", {"data: a\n", "data: b"}, {"a", "b"}},
      {"one byte at a time", {"d", "a", "t", "a", ":", " ", "x", "\n"}, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(payloads_of(c.pieces), c.want) << c.what;
}

TEST(StreamedAnswer, ToolFragmentsAssembleOnce) {
  StreamedAnswer answer;
  const auto add = [&](const std::string& text) {
    answer.add(*parse_openai_stream_chunk(text), {});
  };
  // Index 2 first: entries 0 and 1 exist empty. The provider resends the
  // whole text so far, then only new pieces.
  add(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c2","function":{"name":"list_groups","arguments":"{\"a\""}}]}}]})");
  add(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"{\"a\":1"}}]}}]})");
  add(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"}"}}]}}]})");
  add(R"({"choices":[{"delta":{"reasoning_content":"hmm"}},{"delta":{"content":"second choice"}}]})");
  ASSERT_EQ(answer.tool_calls.size(), 3u);
  EXPECT_EQ(answer.tool_calls[0], StreamedToolCall{});
  EXPECT_EQ(answer.tool_calls[2], (StreamedToolCall{"c2", "list_groups", R"({"a":1})"}));
  EXPECT_EQ(answer.reasoning, "hmm");
  EXPECT_EQ(answer.content, "");
}

class StreamChat : public ChatTest {};

TEST_F(StreamChat, TextReachesThePageInPiecesAsItArrives) {
  CannedAnswer answer;
  answer.content_type = "text/event-stream";
  answer.gap = std::chrono::milliseconds(30);
  answer.pieces = {"data: " + text_chunk("Hel") + "\r\n\r\n", "data: " + text_chunk("lo"), "\n\n",
                   "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"secret\"}}]}\n\n",
                   "data: [DONE]\n\ndata: " + text_chunk(" never") + "\n\n"};
  provider_.answer(kChatPath, answer);
  auto call = ask("hi");
  call.request_id = "  ";
  ASSERT_TRUE(stream(call).has_value());
  EXPECT_EQ(chunks_, (std::vector<std::string>{"Hel", "lo"}));
  const auto sent = provider_.requests().at(0);
  EXPECT_EQ(sent.header("Accept-Encoding"), "identity");
  EXPECT_EQ(json::parse(sent.body)["stream"], true);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-fake");
  EXPECT_EQ(chat_request_id(std::string_view("  ")), "default");
  EXPECT_EQ(chat_request_id(std::string_view(" r9 ")), "r9");
}

TEST_F(StreamChat, WholeAnswersAndALastLineWithoutLineFeed) {
  struct Case {
    const char* what;
    CannedAnswer answer;
    std::string want;
  };
  CannedAnswer json_body{200, testing::whole_answer("whole text")};
  CannedAnswer unterminated;
  unterminated.pieces = {"data: " + text_chunk("a") + "\n\n", "data: " + text_chunk("b")};
  CannedAnswer not_data{200, "data:" + text_chunk("x") + "\n\n", "text/event-stream"};
  const Case cases[] = {
      {"a JSON 2xx body", json_body, "whole text"},
      {"a final line without a line feed", unterminated, "ab"},
      {"lines that are not data lines", not_data, ""},
  };
  for (const auto& c : cases) {
    chunks_.clear();
    provider_.answer(kChatPath, c.answer);
    const auto done = stream(ask("q"));
    ASSERT_TRUE(done.has_value()) << c.what << ": " << done.error();
    EXPECT_EQ(streamed_text(), c.want) << c.what;
  }
}

TEST_F(StreamChat, AnErrorPageIsCutTo200Characters) {
  const std::string page = "  " + std::string(150, 'x') + std::string(150, 'y') + "  ";
  provider_.answer(kChatPath, {401, page, "text/html"});
  const auto done = stream(ask("q"));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "API returned an error (401 Unauthorized): " + std::string(150, 'x') +
                              std::string(50, 'y'));
  EXPECT_TRUE(chunks_.empty());
}

TEST_F(StreamChat, AnUndecodableStreamIsAskedForWholeAndNotShownTwice) {
  CannedAnswer broken;
  broken.pieces = {std::string(kBrokenGzip, sizeof(kBrokenGzip) - 1)};
  broken.headers = {{"Content-Encoding", "gzip"}};
  CannedAnswer whole{200, std::string(kWholeGzip, sizeof(kWholeGzip) - 1)};
  whole.headers = {{"Content-Encoding", "GZIP"}};
  provider_.answer_in_turn(kChatPath, {broken, whole});
  const auto done = stream(ask("q"));
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(provider_.requests().size(), 2u);
  EXPECT_EQ(json::parse(provider_.requests()[1].body)["stream"], false);
  EXPECT_EQ(chunks_, (std::vector<std::string>{"Hello ", "world"}));
}

TEST_F(StreamChat, ToolRoundsThenTextWithTwoEventsPerCall) {
  const auto made = run_chat_tool(*db_, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_snippet",
                                  json::parse(R"({"description":"Greeting","files":[{"filename":"g.txt","content":"Hi"}]})"));
  ASSERT_FALSE(made.is_error) << made.content;
  CannedAnswer calls;
  // No id: the call is answered under one of the chat's own.
  calls.pieces = {sse_lines({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"list_snippets","arguments":"{"}}]}}]})",
                             R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}]})"})};
  CannedAnswer text;
  text.pieces = {sse_lines({text_chunk("You have "), text_chunk("one snippet.")})};
  provider_.answer_in_turn(kChatPath, {calls, text});
  const auto done = stream(ask("what do I have?", true));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(streamed_text(), "You have one snippet.");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].status, "running");
  EXPECT_EQ(events_[1].status, "ok");
  EXPECT_EQ(events_[1].request_id, "r1");
  EXPECT_EQ(events_[1].name, "list_snippets");
  const auto second = sent_messages(1);
  const auto& assistant = second[second.size() - 2];
  EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], "{}");
  const auto id = assistant["tool_calls"][0]["id"].get<std::string>();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(second.back()["tool_call_id"], id);
  EXPECT_NE(second.back()["content"].get<std::string>().find("Greeting"), std::string::npos);
}

TEST_F(StreamChat, ASixthRoundOfToolsEndsTheCall) {
  CannedAnswer calls;
  calls.pieces = {sse_lines({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"list_groups","arguments":"{}"}}]}}]})"})};
  provider_.answer(kChatPath, calls);
  const auto done = stream(ask("loop", true));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "tool-call limit reached");
  EXPECT_EQ(provider_.requests().size(), 6u);
  // The same call in every round ran once; the rest came from the cache.
  EXPECT_EQ(events_.size(), 2u);

  // With tools off the same answer ends after one request.
  provider_.answer(kChatPath, calls);
  const auto before = provider_.requests().size();
  ASSERT_TRUE(stream(ask("loop", false)).has_value());
  EXPECT_EQ(provider_.requests().size(), before + 1);
  EXPECT_FALSE(json::parse(provider_.requests().back().body).contains("tools"));
}

TEST_F(StreamChat, AContractIsAnsweredWholeAsOneChunk) {
  provider_.answer(kChatPath, {200, testing::whole_answer("```js\nlet a;\n```")});
  auto call = ask("code");
  call.response_format = "single_code_block";
  ASSERT_TRUE(stream(call).has_value());
  EXPECT_EQ(chunks_, (std::vector<std::string>{"```js\nlet a;\n```"}));
  EXPECT_FALSE(json::parse(provider_.requests().at(0).body).contains("stream"));
}

TEST_F(StreamChat, AStoppedChatGivesUpItsRequestAtOnce) {
  CannedAnswer stalled;
  stalled.pieces = {"data: " + text_chunk("first") + "\n\n", "data: " + text_chunk("never") + "\n\n"};
  stalled.gap = std::chrono::seconds(20);
  provider_.answer(kChatPath, stalled);
  std::atomic<bool> stop{false};
  auto env = environment();
  env.cancelled = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto done = ai_chat_stream(env, ask("q"), [&](std::string_view t) { chunks_.emplace_back(t); }, {});
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Request cancelled.");
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(chunks_, (std::vector<std::string>{"first"}));
}

TEST_F(StreamChat, ChecksBeforeAnyRequest) {
  // 128,000 characters of three bytes each pass; one more fails, in both
  // commands, and nothing is sent.
  std::string cjk;
  for (int i = 0; i < 128'000; ++i) cjk += "\u4e2d";
  provider_.answer(kChatPath, {200, testing::whole_answer("ok")});
  CannedAnswer streamed;
  streamed.pieces = {sse_lines({text_chunk("ok")})};
  struct Case {
    const char* what;
    ChatCall call;
    std::optional<std::string> error;
  };
  ChatCall empty = ask("");
  empty.messages.clear();
  ChatCall unknown = ask("q");
  unknown.provider_id = "";
  std::vector<Case> cases = {
      {"empty", empty, "Message list cannot be empty."},
      {"128000 CJK", ask(cjk), std::nullopt},
      {"128001 CJK", ask(cjk + "x"), "A single message cannot exceed 128000 characters."},
      {"128001 ASCII", ask(std::string(128'001, 'a')), "A single message cannot exceed 128000 characters."},
      {"empty provider id", unknown, "No available AI provider was found."},
  };
  for (const auto& c : cases) {
    const auto before = provider_.requests().size();
    provider_.answer(kChatPath, streamed);
    const auto s = stream(c.call);
    EXPECT_EQ(s ? std::nullopt : std::optional(s.error()), c.error) << "stream: " << c.what;
    provider_.answer(kChatPath, {200, testing::whole_answer("ok")});
    const auto w = ai_chat(environment(), c.call);
    EXPECT_EQ(w ? std::nullopt : std::optional(w.error()), c.error) << "whole: " << c.what;
    EXPECT_EQ(provider_.requests().size(), before + (c.error ? 0 : 2)) << c.what;
  }
}

}  // namespace
}  // namespace tavrel_lib::ai
